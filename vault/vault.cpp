/*
 * Saves, deletes and reads provider keys through a CredentialStore passed in by the caller, and
 * builds a masked hint for display. Store, delete and read each build the same service and
 * provider entry, then open it before acting on it. The presence check and the hint both go
 * through the read path, so they fail whenever it does.
 */
#include "vault.h"

#include "white_space.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace corvella::vault {

namespace {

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
    // U8_NEXT moves i past one code point and sets c negative on ill-formed input; only the offset
    // matters here.
    U8_NEXT(s, i, length, c);
    (void)c;
  }
  return starts;
}

}  // namespace

std::string mask(std::string_view secret) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  const std::vector<std::int32_t> starts = code_point_starts(secret);
  const std::size_t count = starts.size();
  // Beyond this point there are at least nine starts, so indexing up to 3 and at count - 4 stays
  // in range and prefix and suffix cannot overlap.
  if (count <= 8) return std::string(kBullets);

  // Takes up to three characters, stopping before a hyphen: "sk-12345678" gives "sk-••••5678",
  // while "abcdefghijkl" gives "abc-••••ijkl".
  std::size_t prefix_chars = 0;
  while (prefix_chars < 3 && secret[static_cast<std::size_t>(starts[prefix_chars])] != '-') ++prefix_chars;
  const auto prefix_end = static_cast<std::size_t>(starts[prefix_chars]);
  const auto suffix_begin = static_cast<std::size_t>(starts[count - 4]);

  std::string hint(secret.substr(0, prefix_end));
  // A secret that starts with a hyphen has no prefix, so its hint starts with the bullets.
  if (!hint.empty()) hint += '-';
  hint += kBullets;
  hint += secret.substr(suffix_begin);
  return hint;
}

Expected<Done> store_key(CredentialStore& store, std::string_view provider, std::string_view key) {
  // Trimming comes first, so a key of only white space is rejected before the store is touched.
  const Secret trimmed(trim_white_space(key));
  if (trimmed.empty()) return Failure{"Key is empty"};

  const CredentialEntry entry = entry_for(provider);
  if (auto error = store.open(entry)) return Failure{"keychain unavailable: " + describe(*error)};
  if (auto error = store.set_secret(entry, trimmed.view())) return Failure{"Failed to store key: " + describe(*error)};
  return Done{};
}

Expected<Done> delete_key(CredentialStore& store, std::string_view provider) {
  const CredentialEntry entry = entry_for(provider);
  if (auto error = store.open(entry)) return Failure{"keychain unavailable: " + describe(*error)};
  // A missing entry counts as deleted, so repeating a delete at this step succeeds.
  if (auto error = store.delete_secret(entry); error && error->kind != StoreError::Kind::NoEntry)
    return Failure{"Failed to delete key: " + describe(*error)};
  return Done{};
}

Expected<Secret> read_key(CredentialStore& store, std::string_view provider) {
  const CredentialEntry entry = entry_for(provider);
  if (auto error = store.open(entry)) return Failure{"keychain unavailable: " + describe(*error)};
  SecretRead read = store.get_secret(entry);
  if (read.error) return Failure{"No API key stored for " + std::string(provider)};
  // A member of a local is not moved implicitly, so the move is spelled out.
  return std::move(read.secret);
}

bool has_key(CredentialStore& store, std::string_view provider) { return read_key(store, provider).ok(); }

std::optional<std::string> key_hint(CredentialStore& store, std::string_view provider) {
  auto read = read_key(store, provider);
  if (!read) return std::nullopt;
  return mask(read->view());
}

// The qualifier is needed because the member's name hides the free function.
Expected<Secret> StoreKeys::read_key(const std::string& provider) { return vault::read_key(store_, provider); }

}  // namespace corvella::vault
