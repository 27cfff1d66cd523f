/*
 * Builds store failures and turns them into text. Each factory sets a kind and only the fields
 * that kind uses, and `describe` later picks its sentence by that kind, reading the same fields
 * back.
 */
#include "credential_store.h"

namespace corvella::vault {

// The braces fill kind, text, name, limit, count in declaration order; swapping the last two in
// the struct would still compile but mix up their numbers.
StoreError StoreError::platform_failure(std::string platform_text) {
  return {Kind::PlatformFailure, std::move(platform_text), {}, 0, 0};
}
StoreError StoreError::no_storage_access(std::string platform_text) {
  return {Kind::NoStorageAccess, std::move(platform_text), {}, 0, 0};
}
StoreError StoreError::no_entry() { return {Kind::NoEntry, {}, {}, 0, 0}; }
StoreError StoreError::bad_encoding() { return {Kind::BadEncoding, {}, {}, 0, 0}; }
StoreError StoreError::too_long(std::string name, std::size_t limit) {
  return {Kind::TooLong, {}, std::move(name), limit, 0};
}
StoreError StoreError::invalid(std::string name, std::string reason) {
  return {Kind::Invalid, std::move(reason), std::move(name), 0, 0};
}
// The count goes last, after a zero limit: (2, "a, b") reads "Entry is matched by 2 credentials:
// a, b".
StoreError StoreError::ambiguous(std::size_t count, std::string list) {
  return {Kind::Ambiguous, std::move(list), {}, 0, count};
}

std::string describe(const StoreError& error) {
  using Kind = StoreError::Kind;
  switch (error.kind) {
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + error.text;
    case Kind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + error.text;
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::TooLong:
      return "Attribute '" + error.name + "' is longer than platform limit of " + std::to_string(error.limit) +
             " chars";
    case Kind::Invalid:
      return "Attribute " + error.name + " is invalid: " + error.text;
    case Kind::Ambiguous:
      return "Entry is matched by " + std::to_string(error.count) + " credentials: " + error.text;
  }
  // Reached only by a kind outside the enumerators; without it the function would end with no
  // return value.
  return "Platform secure storage failure: " + error.text;
}

}  // namespace corvella::vault
