// The hosted account service the page talks to: its address and publishable key are
// launch settings (CORVELLA_SUPABASE_URL, CORVELLA_SUPABASE_KEY) handed to the page in
// two meta tags of index.html, and its origin is the one addition to the content
// policy's connect-src. Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvella {

inline constexpr std::string_view kHostedUrlMeta = "corvella-supabase-url";
inline constexpr std::string_view kHostedKeyMeta = "corvella-supabase-key";

struct HostedService {
  std::string url;     // as the user gave it
  std::string key;     // the publishable key
  std::string origin;  // scheme://host[:port]
};

// The service when both values are set and the address is a clean http or https URL;
// anything else means "not configured".
std::optional<HostedService> hosted_service(std::string_view url, std::string_view key);
std::optional<HostedService> hosted_service_from_environment();

// index.html as served: with a service, its origin joins the policy's connect-src and
// the two meta tags carry the address and the key (attribute-escaped). Without one,
// or when the page has no policy with a connect-src, the page is left as it is.
std::string with_hosted_service(std::string html, const std::optional<HostedService>& service);

}  // namespace corvella
