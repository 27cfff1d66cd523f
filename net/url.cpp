#include "url.h"

#include <array>

#include "url_host.h"

namespace corvella {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> special{"ftp", "file", "http", "https", "ws", "wss"};
  for (auto s : special) {
    if (s == scheme) return true;
  }
  return false;
}

// Where the authority ends: at the first '/', '?', '#' (or '\' for special schemes).
std::size_t authority_end(const std::string& s, std::size_t from, bool special) {
  std::size_t i = from;
  while (i < s.size()) {
    char c = s[i];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++i;
  }
  return i;
}

// The authority of a URL with "//": optional credentials, the host, an optional port.
Expected<ParsedUrl> parse_authority(ParsedUrl url, const std::string& s, std::size_t start) {
  const bool special = is_special(url.scheme);
  const std::size_t end = authority_end(s, start, special);

  // Everything up to the last '@' is credentials, which never fail.
  std::size_t host_start = start;
  const auto at = std::string_view(s).substr(start, end - start).rfind('@');
  if (at != std::string_view::npos) {
    host_start = start + at + 1;
    if (host_start == end) return Failure{"credentials without a host"};
  }

  // A ':' outside square brackets starts the port.
  std::size_t host_end = end;
  bool inside_brackets = false;
  for (std::size_t i = host_start; i < end; ++i) {
    char c = s[i];
    if (c == ':' && !inside_brackets) {
      host_end = i;
      break;
    }
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
  }
  const bool port_written = host_end != end;

  if (host_start == host_end) {
    if (port_written || special) return Failure{"empty host"};
    url.host = std::string();
  } else {
    auto host = url_detail::parse_host(std::string_view(s).substr(host_start, host_end - host_start), !special);
    if (!host) return Failure{host.error()};
    url.host = std::move(host.value());
  }

  if (port_written) {
    std::uint32_t value = 0;
    bool any_digit = false;
    for (std::size_t i = host_end + 1; i < end; ++i) {
      if (!is_digit(s[i])) return Failure{"invalid port number"};
      any_digit = true;
      value = value * 10 + static_cast<std::uint32_t>(s[i] - '0');
      if (value > 65535) return Failure{"port number out of range"};
    }
    if (any_digit && default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

// file: URLs never carry a port; their host is empty unless one is written after "//".
Expected<ParsedUrl> parse_file(ParsedUrl url, const std::string& s, std::size_t start) {
  url.host = std::string();
  auto slash = [&](std::size_t i) { return i < s.size() && (s[i] == '/' || s[i] == '\\'); };
  if (!slash(start) || !slash(start + 1)) return url;

  const std::size_t host_start = start + 2;
  std::size_t end = host_start;
  while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
  const std::string_view buffer = std::string_view(s).substr(host_start, end - host_start);

  // "file://C:/…" names a drive, not a host.
  const bool drive_letter = buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
  if (drive_letter || buffer.empty()) return url;

  auto host = url_detail::parse_host(buffer, false);
  if (!host) return Failure{host.error()};
  if (host.value() != "localhost") url.host = std::move(host.value());
  return url;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Expected<ParsedUrl> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are dropped; tabs and newlines
  // anywhere are ignored. Bytes of multi-byte UTF-8 sequences are never below 0x80,
  // so this works on the bytes directly.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string s;
  s.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  }

  std::size_t colon = 0;
  if (!s.empty() && is_alpha(s[0])) {
    colon = 1;
    while (colon < s.size() && is_scheme_char(s[colon])) ++colon;
  }
  if (colon == 0 || colon >= s.size() || s[colon] != ':') return Failure{"relative URL without a base"};

  ParsedUrl url;
  url.scheme.reserve(colon);
  for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(to_lower(s[i]));

  std::size_t rest = colon + 1;
  if (url.scheme == "file") return parse_file(std::move(url), s, rest);
  if (is_special(url.scheme)) {
    // Any run of '/' and '\' introduces the authority of a special URL.
    while (rest < s.size() && (s[rest] == '/' || s[rest] == '\\')) ++rest;
    return parse_authority(std::move(url), s, rest);
  }
  if (rest + 1 < s.size() && s[rest] == '/' && s[rest + 1] == '/') return parse_authority(std::move(url), s, rest + 2);
  return url;  // a path-only URL: no host, no port
}

}  // namespace corvella
