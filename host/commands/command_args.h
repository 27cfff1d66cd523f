// Argument decoding for host commands: camel-case keys of one JSON object. A missing
// required key or a value of the wrong type raises BridgeRejection naming the
// command and the key.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvella {

class BridgeRejection : public std::runtime_error {
 public:
  explicit BridgeRejection(const std::string& message) : std::runtime_error(message) {}
};

// Arguments nested deeper than this are refused before they are decoded: nothing the
// interface sends comes near it, and deeper documents could exhaust the stack.
inline constexpr std::size_t kMaxArgumentDepth = 256;

// The arguments of `command` read from JSON text: an object, or null for none.
// Raises BridgeRejection for text that is not JSON or is nested deeper than the limit.
nlohmann::json parse_args(std::string_view command, std::string_view text);

class Args {
 public:
  Args(std::string command, nlohmann::json object);

  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::uint16_t port(std::string_view key) const;
  std::vector<std::uint16_t> ports(std::string_view key) const;
  std::optional<std::vector<std::uint16_t>> optional_ports(std::string_view key) const;
  // 1 to 64 characters from [A-Za-z0-9_-]; optional.
  std::optional<std::string> optional_stream_id(std::string_view key) const;
  // The value as it came (for structured arguments such as events); required.
  const nlohmann::json& value(std::string_view key) const;
  const nlohmann::json* optional_value(std::string_view key) const;  // null when absent or null

  const std::string& command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const;  // null when absent or JSON null
  const nlohmann::json& require(std::string_view key) const;
  [[noreturn]] void reject(std::string_view key, std::string_view expected) const;
  std::uint64_t unsigned_in_range(const nlohmann::json& v, std::string_view key, std::uint64_t max,
                                  std::string_view expected) const;

  std::string command_;
  nlohmann::json object_;
};

}  // namespace corvella
