#include "model_list.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "json_reader.h"

namespace corvella {

namespace {

using nlohmann::json;

// Deeper listings are refused as not JSON: nobody's model server nests that far.
constexpr std::size_t kMaxDepth = 256;

// What a value in the listing is to us, decided by the keys and indices above it.
enum class Role { Root, Other, Models, Data, ModelEntry, DataEntry, Name };

class ListingReader final : public JsonReader {
 public:
  std::optional<std::vector<std::string>> models;  // set while the last "models" is a list
  std::optional<std::vector<std::string>> data;    // the same for "data"

  bool string(string_t& value) override {
    if (begin_value() == Role::Name) entry_name_ = std::move(value);
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    frame.child = Role::Other;
    if (frame.role == Role::Root && name == "models") frame.child = Role::Models;
    if (frame.role == Role::Root && name == "data") frame.child = Role::Data;
    if (frame.role == Role::ModelEntry && name == "name") frame.child = Role::Name;
    if (frame.role == Role::DataEntry && name == "id") frame.child = Role::Name;
    return true;
  }

 private:
  struct Frame {
    Role role;
    bool array;
    Role child = Role::Other;  // role of the value after the last key (objects)
  };

  // A value begins: find its role and forget what an earlier value of the same place
  // gave, so that the last of repeated keys counts.
  Role begin_value() {
    if (stack_.empty()) return Role::Root;
    const Frame& parent = stack_.back();
    Role role = parent.child;
    if (parent.array) {
      role = parent.role == Role::Models ? Role::ModelEntry : parent.role == Role::Data ? Role::DataEntry : Role::Other;
    }
    if (role == Role::Models) models.reset();
    if (role == Role::Data) data.reset();
    if (role == Role::Name) entry_name_.reset();
    return role;
  }

  bool scalar() override {
    begin_value();
    return true;
  }

  bool open(bool array) override {
    Role role = begin_value();
    if (stack_.size() >= kMaxDepth) return false;
    // The lists matter only as arrays, the root and the entries only as objects, a
    // name only as a string.
    const bool lists = role == Role::Models || role == Role::Data;
    if (array != lists || role == Role::Name) role = Role::Other;
    if (role == Role::Models) models.emplace();
    if (role == Role::Data) data.emplace();
    if (role == Role::ModelEntry || role == Role::DataEntry) entry_name_.reset();
    stack_.push_back({role, array});
    return true;
  }

  // An entry that ends with a name adds it to its list (entries are objects: an array
  // in an entry's place has the role Other).
  bool close() override {
    const Role role = stack_.back().role;
    stack_.pop_back();
    if (role == Role::ModelEntry && entry_name_ && models) models->push_back(std::move(*entry_name_));
    if (role == Role::DataEntry && entry_name_ && data) data->push_back(std::move(*entry_name_));
    return true;
  }

  std::vector<Frame> stack_;
  std::optional<std::string> entry_name_;
};

}  // namespace

std::vector<std::string> read_model_names(const std::string& body) {
  ListingReader reader;
  if (!reader.read(body)) return {};
  if (reader.models) return std::move(*reader.models);
  if (reader.data) return std::move(*reader.data);
  return {};
}

}  // namespace corvella
