/*
 * Turns two launch settings into an optional service record and writes that record into the page's
 * HTML. hosted_service checks the address as raw text, then parsed, then as a rebuilt origin, and
 * gives nothing at the first failed check. with_hosted_service edits the page only after every
 * position it needs is found, so the page is either changed in both places or returned untouched.
 */
#include "hosted_service.h"

#include <algorithm>
#include <cstdlib>

#include "url.h"

namespace corvella {

namespace {

// Characters a URL may carry as written (RFC 3986's unreserved and reserved sets and
// '%'), minus the quote: nothing that could end an attribute or a policy token.
bool clean_url_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~:/?#[]@!$&()*+,;=%").find(c) != std::string_view::npos;
  });
}

// Narrower than the check on the whole URL, which lets ';' through: in the policy a ';' would end
// the connect-src directive. Brackets stay for IPv6 hosts.
bool clean_origin(std::string_view origin) {
  return std::all_of(origin.begin(), origin.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-.:/[]").find(c) != std::string_view::npos;
  });
}

// The key is only checked for being non-empty, so this escaping is what keeps a quote in it from
// closing the content attribute.
std::string attribute_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A host on this machine, as the URL parser serializes it: "localhost", 127.0.0.0/8 in
// dotted form, or [::1].
bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The prefix alone is not enough: "127.example" also starts with it, and is turned down at its
  // first letter.
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// An unset variable reads as empty, which hosted_service treats as not configured.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::optional<HostedService> hosted_service(std::string_view url, std::string_view key) {
  if (key.empty() || !clean_url_text(url)) return std::nullopt;
  auto parsed = parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  // Passwords and session tokens go to this address: plain http only to this machine.
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback_host(*parsed->host))) return std::nullopt;
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  if (!clean_origin(origin)) return std::nullopt;
  return HostedService{std::string(url), std::string(key), std::move(origin)};
}

std::optional<HostedService> hosted_service_from_environment() {
  return hosted_service(environment("CORVELLA_SUPABASE_URL"), environment("CORVELLA_SUPABASE_KEY"));
}

std::string with_hosted_service(std::string html, const std::optional<HostedService>& service) {
  if (!service) return html;
  const auto policy = html.find("http-equiv=\"Content-Security-Policy\"");
  if (policy == std::string::npos) return html;
  const auto tag_end = html.find('>', policy);
  const auto directive = html.find("connect-src ", policy);
  // The search may run past the policy's own tag; a match beyond its '>' is other page text and
  // must not be edited.
  if (directive == std::string::npos || directive > tag_end) return html;
  // The directive ends at ';' or, when it is the policy's last one, at the quote that closes the
  // attribute.
  const auto directive_end = html.find_first_of(";\"", directive);
  if (directive_end == std::string::npos || directive_end > tag_end) return html;
  const auto head_end = html.find("</head>");
  if (head_end == std::string::npos || head_end < tag_end) return html;

  const std::string metas = "<meta name=\"" + std::string(kHostedUrlMeta) + "\" content=\"" +
                            attribute_escaped(service->url) + "\" />\n    <meta name=\"" + std::string(kHostedKeyMeta) +
                            "\" content=\"" + attribute_escaped(service->key) + "\" />\n  ";
  // The later position goes first: inserting at directive_end would shift the text behind it and
  // leave head_end pointing at the wrong place.
  html.insert(head_end, metas);
  html.insert(directive_end, " " + service->origin);
  return html;
}

}  // namespace corvella
