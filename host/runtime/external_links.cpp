/*
 * Compares the start of an address with a fixed prefix list, case-sensitively: "tel:5" matches,
 * "TEL:5" does not.
 */
#include "external_links.h"

#include <algorithm>

namespace corvella {

bool is_external_link(std::string_view url) {
  return std::any_of(kExternalLinkPrefixes.begin(), kExternalLinkPrefixes.end(),
                     [url](std::string_view prefix) { return url.starts_with(prefix); });
}

}  // namespace corvella
