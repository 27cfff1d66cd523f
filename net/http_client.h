// The HTTP client behind every outgoing host request (libcurl underneath).
//
//   auto client = client_with_egress_policy(custom_ports);
//   if (!client) return Failure{client.error()};
//   auto response = client->send({.method = "POST", .url = url, .body = json, .content_type = "application/json"});
//   if (!response) ... response.error() is the client's description of the failure
//   response->status, response->body, response->header("content-type")
//
// What the client guarantees:
// - Every request ends after a total time limit (120 s unless the caller injects
//   another), from sending until the body is read, redirects included.
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed by the client
//   itself, never by libcurl: each next address is checked with `check_url` and the
//   client's custom ports before anything is sent to it. A refused hop fails the
//   request with "Blocked by Zeri Durevava on redirect: " + reason; the redirect's
//   body is dropped. At most 5 redirects are followed: the 6th redirect response is
//   returned as the result.
// - The first address is NOT judged by the policy here: callers check it with
//   `check_url` first, so each words its own refusal.
// - libcurl only ever sees an address whose scheme and port it reads exactly as the
//   URL Standard does, and only http/https.
// - A response body larger than the limit (16 MiB unless injected) fails the request,
//   unless the request reads only a part of it (`read_body_up_to`): then the transfer
//   ends once that part has arrived, whatever the size the server meant to send.
// - A header name or value that could split the request (CR, LF, NUL) fails the
//   request before anything is sent. Error texts never contain header values.
// - On a redirect to another origin, Authorization, Cookie, Proxy-Authorization and
//   every header marked `sensitive` are dropped. 301/302 turn a POST into a GET and
//   303 turns anything but HEAD into a GET, without body (as browsers do).
//
// - Streamed reading (`on_body`): the body of a 2xx final answer goes to the
//   caller piece by piece as it arrives, and is not kept; the body limit still counts
//   every byte. A transfer the connection cuts short fails as any other would.
// - Cancelling (`cancel`): `CancelSignal::cancel()` from any thread ends the transfer
//   at once (the connection is closed, whatever it waits on) and `send` fails with
//   `kRequestCancelled`; cancelled before `send`, nothing is connected at all.
//
// One client per command call; a client is not shared between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected.h"
#include "secret.h"

namespace corvella {

struct HttpHeader {
  std::string name;
  Secret value;            // wiped when the header goes: keys travel here
  bool sensitive = false;  // dropped on a redirect to another origin (keys, signatures)
};

// Whether a header value can travel: visible characters, spaces, tabs and bytes above
// ASCII; any other control character cannot (CR or LF would split the request).
bool header_can_carry(std::string_view value);

// The failure of a cancelled `send`.
inline constexpr std::string_view kRequestCancelled = "Request cancelled";

// Ends a transfer from another thread. Shared by whoever may cancel and the request.
class CancelSignal {
 public:
  // Marks the request cancelled and wakes its transfer, wherever it waits. Any thread.
  void cancel();
  bool cancelled() const;

  // For the client: the transfer to wake while it runs. False when already cancelled.
  bool attach(void* multi_handle);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  void* multi_ = nullptr;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;          // sent as is; empty sends no body for GET/HEAD
  std::string content_type;  // the Content-Type header when not empty
  // Unset: the whole answer body is read, up to the client's limit. Set: at most that
  // many bytes of it, and the connection is left as soon as they have arrived;
  // `HttpResponse::body_cut` tells whether more was coming. 0 reads none: the client
  // leaves once the status and headers are in (where the status says all). No body
  // size fails such a request.
  std::optional<std::size_t> read_body_up_to;
  // Set: the body of a 2xx final answer goes here as it arrives, in order, instead of
  // into `HttpResponse::body` (other answers are kept as usual). Returning false ends
  // the transfer and `send` fails; the reader knows why.
  std::function<bool(std::string_view)> on_body;
  // Set: cancelling it ends this request at once (see above).
  std::shared_ptr<CancelSignal> cancel;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in arrival order
  std::string body;
  bool body_cut = false;  // the request's `read_body_up_to` left part of the body unread

  // The first header of that name (ASCII case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

struct HttpLimits {
  std::chrono::milliseconds total{std::chrono::seconds(120)};
  std::size_t max_body_bytes = 16 * 1024 * 1024;
};

class EgressClient {
 public:
  EgressClient(EgressClient&&) noexcept;
  EgressClient& operator=(EgressClient&&) noexcept;
  ~EgressClient();

  // The response (any status), or the client's description of why there is none.
  Expected<HttpResponse> send(const HttpRequest& request);

  // Whether the last failed `send` failed while following a redirect (a hop refused
  // by the policy, or one that could not be reached or read) rather than on the
  // first address: some callers word the two differently.
  bool failed_while_redirecting() const { return failed_while_redirecting_; }

 private:
  friend Expected<EgressClient> client_with_egress_policy(std::vector<std::uint16_t>, HttpLimits);
  struct Handle;
  EgressClient(std::unique_ptr<Handle> handle, std::vector<std::uint16_t> custom_ports, HttpLimits limits);

  std::unique_ptr<Handle> handle_;
  std::vector<std::uint16_t> custom_ports_;
  HttpLimits limits_;
  bool failed_while_redirecting_ = false;
};

// A client whose redirect hops pass `check_url` with `custom_ports`, or the reason
// it could not be made.
Expected<EgressClient> client_with_egress_policy(std::vector<std::uint16_t> custom_ports, HttpLimits limits = {});

}  // namespace corvella
