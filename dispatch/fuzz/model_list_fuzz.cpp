// libFuzzer target for the model listing of a local runtime: the streaming reader
// against the documented rules applied to the parsed document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_reference.h"
#include "model_list.h"

namespace {

using corvella::fuzz::member;
using nlohmann::json;

// The names of the list `key` ("models" or "data"), taking `field` of each object;
// nothing when it is not a list.
std::optional<std::vector<std::string>> names_in(const json& doc, const char* key, const char* field) {
  const json* list = member(&doc, key);
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : *list) {
    const json* name = member(&entry, field);
    if (name && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::vector<std::string> reference(const std::string& body) {
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || corvella::fuzz::depth_of(doc) > 256) return {};
  if (auto models = names_in(doc, "models", "name")) return *models;
  if (auto data = names_in(doc, "data", "id")) return *data;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  corvella::fuzz::require(corvella::read_model_names(body) == reference(body));
  return 0;
}
