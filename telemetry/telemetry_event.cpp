#include "telemetry_event.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "json_reader.h"
#include "json_text.h"

namespace corvella {

namespace {

using nlohmann::json;

enum Field : std::size_t {
  kId,
  kCreatedAt,
  kSessionId,
  kModel,
  kEventType,
  kTokensConsumed,
  kCostUsd,
  kRftLevel,
  kWandbMode,
  kMetadata,
  kFieldCount,
  kOther = kFieldCount,
};

constexpr std::array<std::string_view, kFieldCount> kNames{"id",         "created_at",      "session_id", "model",
                                                           "event_type", "tokens_consumed", "cost_usd",   "rft_level",
                                                           "wandb_mode", "metadata"};

Field field_of(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (kNames[i] == name) return static_cast<Field>(i);
  return kOther;
}

bool is_text_field(Field f) {
  return f == kId || f == kCreatedAt || f == kSessionId || f == kModel || f == kEventType || f == kWandbMode;
}

std::string& text_field(TelemetryEvent& e, Field f) {
  switch (f) {
    case kId:
      return e.id;
    case kCreatedAt:
      return e.created_at;
    case kSessionId:
      return e.session_id;
    case kModel:
      return e.model;
    case kEventType:
      return e.event_type;
    default:
      return e.wandb_mode;
  }
}

const std::string& text_field(const TelemetryEvent& e, Field f) {
  return text_field(const_cast<TelemetryEvent&>(e), f);
}

double& float_field(TelemetryEvent& e, Field f) { return f == kTokensConsumed ? e.tokens_consumed : e.cost_usd; }

std::string type_text(Field f) {
  if (is_text_field(f)) return "a string";
  if (f == kRftLevel) return "an unsigned 32-bit integer";
  return "a finite number";
}

// Nesting of a value: 0 for a scalar, 1 for a flat array or object. Walks with its
// own stack so a deep value cannot exhaust the thread's.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, d] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    if (deepest > kMaxMetadataDepth) return deepest;
    for (const auto& child : *v) pending.emplace_back(&child, d + 1);
  }
  return deepest;
}

std::string too_deep_text() {
  return "field `metadata` is nested more than " + std::to_string(kMaxMetadataDepth) + " levels deep";
}

// Reads one line as it streams past: the nine fields are taken as they come (of
// repeated members the last counts, as when the line is read into a document), and
// metadata is built only when the caller wants it.
class LineReader final : public JsonReader {
 public:
  explicit LineReader(bool keep_metadata) : keep_metadata_(keep_metadata) {}

  TelemetryEvent event;
  std::array<bool, kFieldCount> valid{};  // per field, after its last occurrence
  std::array<bool, kFieldCount> seen{};
  bool root_is_object = false;

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override {
    if (required_member()) {
      begin_member();
      if (current_ == kTokensConsumed || current_ == kCostUsd) {
        float_field(event, current_) = static_cast<double>(v);
        valid[current_] = true;
      }
      return true;
    }
    return value(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (required_member()) {
      begin_member();
      if (current_ == kTokensConsumed || current_ == kCostUsd) {
        float_field(event, current_) = static_cast<double>(v);
        valid[current_] = true;
      } else if (current_ == kRftLevel && v <= std::numeric_limits<std::uint32_t>::max()) {
        event.rft_level = static_cast<std::uint32_t>(v);
        valid[current_] = true;
      }
      return true;
    }
    return value(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (required_member()) {
      begin_member();
      if ((current_ == kTokensConsumed || current_ == kCostUsd) && std::isfinite(v)) {
        float_field(event, current_) = v;
        valid[current_] = true;
      }
      return true;
    }
    return value(json(v));
  }
  bool string(string_t& v) override {
    if (required_member()) {
      begin_member();
      if (is_text_field(current_)) {
        text_field(event, current_) = std::move(v);
        valid[current_] = true;
      }
      return true;
    }
    return value(json(std::move(v)));
  }
  bool binary(binary_t&) override { return false; }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      current_ = field_of(name);
    } else if (building()) {
      key_ = std::move(name);
    }
    return true;
  }

 private:
  bool top_level() const { return depth_ == 1; }
  // A scalar that is the value of a top-level member other than metadata.
  bool required_member() const { return depth_ == 1 && current_ != kMetadata; }
  bool in_metadata() const { return depth_ >= 2 && current_ == kMetadata; }
  bool building() const { return keep_metadata_ && in_metadata() && metadata_ok_; }

  // A top-level member's value begins: forget what an earlier member of that name gave.
  void begin_member() {
    if (current_ == kOther) return;
    seen[current_] = true;
    valid[current_] = false;
    if (current_ == kMetadata) {
      event.metadata.reset();
      metadata_ok_ = true;
      stack_.clear();
    }
  }

  // Places a finished value (scalar) inside the metadata being built.
  void place(json value) {
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      parent[key_] = std::move(value);
    }
  }

  // A scalar the reader does not take as a field.
  bool value(json item) {
    if (depth_ == 0) return true;  // a root that is not an object: rejected at the end
    if (top_level()) {
      begin_member();
      if (current_ == kMetadata) {
        valid[kMetadata] = true;
        if (!item.is_null()) event.metadata = std::move(item);
      }
      return true;
    }
    if (building()) place(std::move(item));
    return true;
  }

  bool open(bool array) override {
    json container = array ? json::array() : json::object();
    ++depth_;
    if (depth_ == 1) {
      root_is_object = container.is_object();
      return true;
    }
    if (depth_ == 2) {
      begin_member();
      if (current_ != kMetadata) return true;
      valid[kMetadata] = true;
      if (keep_metadata_) {
        event.metadata = std::move(container);
        stack_.push_back(&*event.metadata);
      }
      return true;
    }
    if (!in_metadata()) return true;
    if (depth_ - 1 > kMaxMetadataDepth) {
      metadata_ok_ = false;
      valid[kMetadata] = false;
      event.metadata.reset();
      stack_.clear();
    }
    if (!building()) return true;
    json& parent = *stack_.back();
    json* child;
    if (parent.is_array()) {
      parent.push_back(std::move(container));
      child = &parent.back();
    } else {
      child = &(parent[key_] = std::move(container));
    }
    stack_.push_back(child);
    return true;
  }

  bool close() override {
    if (building() && !stack_.empty()) stack_.pop_back();
    --depth_;
    return true;
  }

  bool keep_metadata_;
  std::size_t depth_ = 0;  // 1 inside the root object
  Field current_ = kOther;
  bool metadata_ok_ = true;
  std::string key_;
  std::vector<json*> stack_;
};

std::optional<TelemetryEvent> read_line(std::string_view line, bool keep_metadata) {
  LineReader reader(keep_metadata);
  if (!reader.read(line)) return std::nullopt;
  if (!reader.root_is_object) return std::nullopt;
  for (std::size_t f = 0; f < kMetadata; ++f)
    if (!reader.valid[f]) return std::nullopt;
  if (reader.seen[kMetadata] && !reader.valid[kMetadata]) return std::nullopt;
  return std::move(reader.event);
}

// simdjson's on-demand reader gives a quick yes for the lines this program writes.
// Anything it is not sure of (escapes, control characters, repeated members, deep or
// odd values, any error) goes to the full reader, so the verdict is always the
// full reader's.
namespace quick {

namespace od = simdjson::ondemand;

constexpr std::size_t kMaxDepth = 64;  // deeper values go to the full reader

bool plain(std::string_view line) {
  // No early exit: the loop runs on the vector units, and lines are mostly plain.
  unsigned char odd = 0;
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    odd |= static_cast<unsigned char>(b < 0x20) | static_cast<unsigned char>(b == '\\');
  }
  return odd == 0;
}

// Reads a whole value, so that its syntax is checked to the last byte.
bool walk(od::value value, std::size_t depth) {
  if (depth > kMaxDepth) return false;
  od::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object)) return false;
      for (auto field : object) {
        std::string_view key;
        od::value child;
        if (field.unescaped_key().get(key) || field.value().get(child)) return false;
        if (!walk(child, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array)) return false;
      for (auto element : array) {
        od::value child;
        if (element.get(child) || !walk(child, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::number: {
      od::number number;
      return !value.get_number().get(number);
    }
    case od::json_type::string: {
      std::string_view text;
      return !value.get_string().get(text);
    }
    case od::json_type::boolean: {
      bool b;
      return !value.get_bool().get(b);
    }
    case od::json_type::null: {
      bool is_null = false;
      return !value.is_null().get(is_null) && is_null;
    }
  }
  return false;
}

// True only when the line certainly is a readable event.
bool certainly_readable(od::parser& parser, std::string_view line, std::size_t readable_after) {
  if (readable_after < simdjson::SIMDJSON_PADDING || !plain(line)) return false;
  od::document doc;
  if (parser.iterate(line.data(), line.size(), line.size() + readable_after).get(doc)) return false;
  od::object root;
  if (doc.get_object().get(root)) return false;
  std::array<bool, kFieldCount> seen{};
  for (auto member : root) {
    std::string_view key;
    od::value value;
    if (member.unescaped_key().get(key) || member.value().get(value)) return false;
    const Field f = field_of(key);
    if (f != kOther) {
      if (seen[f]) return false;  // the last of repeated members counts: full reader
      seen[f] = true;
    }
    if (is_text_field(f)) {
      std::string_view text;
      if (value.get_string().get(text)) return false;
    } else if (f == kTokensConsumed || f == kCostUsd) {
      double d;
      if (value.get_double().get(d) || !std::isfinite(d)) return false;
    } else if (f == kRftLevel) {
      std::uint64_t u;
      if (value.get_uint64().get(u) || u > std::numeric_limits<std::uint32_t>::max()) return false;
    } else if (!walk(value, 1)) {
      return false;
    }
  }
  // Nothing may follow the object: past the end the document has no location.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return false;
  for (std::size_t f = 0; f < kMetadata; ++f)
    if (!seen[f]) return false;
  return true;
}

}  // namespace quick

}  // namespace

Expected<TelemetryEvent> event_from_json(const json& value) {
  if (!value.is_object()) return Failure{"not an object"};
  TelemetryEvent event;
  for (std::size_t i = 0; i < kMetadata; ++i) {
    const Field f = static_cast<Field>(i);
    auto it = value.find(kNames[f]);
    if (it == value.end()) return Failure{"missing field `" + std::string(kNames[f]) + "`"};
    const json& v = *it;
    bool ok = false;
    if (is_text_field(f)) {
      if ((ok = v.is_string())) text_field(event, f) = v.get<std::string>();
    } else if (f == kRftLevel) {
      if ((ok = v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()))
        event.rft_level = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    } else if (v.is_number()) {
      const double d = v.get<double>();
      if ((ok = std::isfinite(d))) float_field(event, f) = d;
    }
    if (!ok) return Failure{"field `" + std::string(kNames[f]) + "` must be " + type_text(f)};
  }
  auto metadata = value.find("metadata");
  if (metadata != value.end() && !metadata->is_null()) {
    if (depth_of(*metadata) > kMaxMetadataDepth) return Failure{too_deep_text()};
    event.metadata = *metadata;
  }
  return event;
}

std::optional<TelemetryEvent> event_from_line(std::string_view line, MetadataReading metadata) {
  return read_line(line, metadata == MetadataReading::Keep);
}

bool whole_text_is_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

struct EventLineCheck::Parser {
  simdjson::ondemand::parser parser;
};

EventLineCheck::EventLineCheck() : parser_(std::make_unique<Parser>()) {}
EventLineCheck::~EventLineCheck() = default;

bool EventLineCheck::readable(std::string_view line, std::size_t readable_after) {
  static_assert(kPadding == simdjson::SIMDJSON_PADDING);
  if (quick::certainly_readable(parser_->parser, line, readable_after)) return true;
  return read_line(line, false).has_value();
}

nlohmann::ordered_json to_ordered_json(const TelemetryEvent& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = e.id;
  out["created_at"] = e.created_at;
  out["session_id"] = e.session_id;
  out["model"] = e.model;
  out["event_type"] = e.event_type;
  out["tokens_consumed"] = e.tokens_consumed;
  out["cost_usd"] = e.cost_usd;
  out["rft_level"] = e.rft_level;
  out["wandb_mode"] = e.wandb_mode;
  if (e.metadata && !e.metadata->is_null()) out["metadata"] = nlohmann::ordered_json(*e.metadata);
  return out;
}

json to_sorted_json(const TelemetryEvent& e) {
  json out = json::object();
  for (std::size_t i = 0; i < kMetadata; ++i) {
    const Field f = static_cast<Field>(i);
    if (is_text_field(f)) out[kNames[f]] = text_field(e, f);
  }
  out["tokens_consumed"] = e.tokens_consumed;
  out["cost_usd"] = e.cost_usd;
  out["rft_level"] = e.rft_level;
  if (e.metadata && !e.metadata->is_null()) out["metadata"] = *e.metadata;
  return out;
}

std::string event_text(const TelemetryEvent& e) {
  // Strings that are not UTF-8 can only come from code, never from a reader: they are
  // written with replacement characters rather than failing the whole write.
  return compact_json(to_ordered_json(e));
}

nlohmann::ordered_json to_ordered_json(const TelemetryPage& page) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rows"] = nlohmann::ordered_json::array();
  for (const auto& row : page.rows) out["rows"].push_back(to_ordered_json(row));
  out["total"] = page.total;
  return out;
}

}  // namespace corvella
