#include "vault.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace corvella::vault {

namespace {

// Overwrites a temporary copy of a secret before its memory is given back.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

struct Wiped {
  std::string& secret;
  ~Wiped() { wipe(secret); }
};

CredentialEntry entry_for(std::string_view provider) {
  return CredentialEntry{std::string(kService), std::string(provider)};
}

// Offsets at which each code point of `text` starts; ill-formed bytes count as one
// character each.
std::vector<std::int32_t> code_point_starts(std::string_view text) {
  std::vector<std::int32_t> starts;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    starts.push_back(i);
    UChar32 c;
    U8_NEXT(s, i, length, c);
    (void)c;
  }
  return starts;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());

  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string mask(std::string_view secret) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  const std::vector<std::int32_t> starts = code_point_starts(secret);
  const std::size_t count = starts.size();
  if (count <= 8) return std::string(kBullets);

  std::size_t prefix_chars = 0;
  while (prefix_chars < 3 && secret[static_cast<std::size_t>(starts[prefix_chars])] != '-') ++prefix_chars;
  const auto prefix_end = static_cast<std::size_t>(starts[prefix_chars]);
  const auto suffix_begin = static_cast<std::size_t>(starts[count - 4]);

  std::string hint(secret.substr(0, prefix_end));
  if (!hint.empty()) hint += '-';
  hint += kBullets;
  hint += secret.substr(suffix_begin);
  return hint;
}

VaultFailure store_key(CredentialStore& store, std::string_view provider, std::string_view key) {
  std::string trimmed = trim_unicode_whitespace(key);
  Wiped guard{trimmed};
  if (trimmed.empty()) return "Key is empty";

  const CredentialEntry entry = entry_for(provider);
  if (auto error = store.open(entry)) return "keychain unavailable: " + describe(*error);
  if (auto error = store.set_secret(entry, trimmed)) return "Failed to store key: " + describe(*error);
  return std::nullopt;
}

VaultFailure delete_key(CredentialStore& store, std::string_view provider) {
  const CredentialEntry entry = entry_for(provider);
  if (auto error = store.open(entry)) return "keychain unavailable: " + describe(*error);
  if (auto error = store.delete_secret(entry); error && error->kind != StoreError::Kind::NoEntry)
    return "Failed to delete key: " + describe(*error);
  return std::nullopt;
}

KeyRead read_key(CredentialStore& store, std::string_view provider) {
  const CredentialEntry entry = entry_for(provider);
  if (auto error = store.open(entry)) return {std::nullopt, "keychain unavailable: " + describe(*error)};
  std::string secret;
  if (store.get_secret(entry, secret)) {
    wipe(secret);
    return {std::nullopt, "No API key stored for " + std::string(provider)};
  }
  return {std::move(secret), {}};
}

bool has_key(CredentialStore& store, std::string_view provider) {
  KeyRead read = read_key(store, provider);
  if (!read.key) return false;
  wipe(*read.key);
  return true;
}

std::optional<std::string> key_hint(CredentialStore& store, std::string_view provider) {
  KeyRead read = read_key(store, provider);
  if (!read.key) return std::nullopt;
  Wiped guard{*read.key};
  return mask(*read.key);
}

}  // namespace corvella::vault
