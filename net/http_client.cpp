/*
 * Sends HTTP requests through libcurl and follows redirects itself, one pass of the loop in `send`
 * per address. Each pass compares its own reading of the address with libcurl's, sets the options
 * afresh and lets `perform` run the transfer. Meanwhile libcurl hands header lines and body pieces
 * to two callbacks that fill one `Sink`; a callback that returns 0 ends the transfer, and flags in
 * the sink tell `send` why. A redirect rewrites the working copy of the request for the next pass.
 * A `CancelSignal` is attached to the multi handle only while a transfer runs.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>

#include "egress_policy.h"
#include "url.h"

namespace corvella {

namespace {

// The first address counts: 5 redirects followed, the 6th redirect response returned.
constexpr int kMaxAddresses = 6;

// The function-local static runs the initialisation once, even when several threads make their
// first client together. It has to come before any easy or multi handle is created.
void global_init_once() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The characters HTTP allows in a token. Colon, space, control characters and the empty string
// fail, so neither a header name nor a method can run into what follows it on the line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool splits_header(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whole multiples are shortened, the rest stays exact: 16777216 gives "16 MiB", 1500000 gives
// "1500000 bytes".
std::string mib(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Other 3xx answers, such as 300 and 304, go back to the caller as ordinary responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The header lines carry keys: each is wiped before libcurl frees it.
struct SlistDeleter {
  void operator()(curl_slist* l) const {
    for (curl_slist* node = l; node; node = node->next) {
      // The length is taken before the fill, since the text has no measurable length once it is
      // zeroed. The volatile pointer keeps the compiler from dropping writes to memory that is
      // about to be freed.
      std::string_view line(node->data);
      std::fill_n(static_cast<volatile char*>(node->data), line.size(), '\0');
    }
    curl_slist_free_all(l);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Owns a string that libcurl allocates through `&text`. Fill it at most once: a second fill would
// lose the first pointer.
struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

// What the callbacks collect for one hop.
struct Sink {
  HttpResponse response;
  std::size_t max_body = 0;
  bool too_large = false;
  std::optional<std::size_t> wanted;                              // read only this much, then leave
  bool left_early = false;                                        // the transfer was ended on purpose
  bool interim = false;                                           // the response being read is a 1xx
  long status = 0;                                                // of the response being read, from its status line
  const std::function<bool(std::string_view)>* reader = nullptr;  // streamed reading
  std::size_t streamed = 0;                                       // bytes handed to the reader
  bool reader_stopped = false;
  const CancelSignal* cancel = nullptr;
};

// Returning anything but `length` makes libcurl end the transfer with CURLE_WRITE_ERROR, so each
// early exit other than a cancel sets a flag first. A reader takes a 2xx body before `wanted` is
// looked at.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t length = size * count;
  if (sink->cancel && sink->cancel->cancelled()) return 0;
  // Bodies of redirects and error answers fail this test and are collected below, so the reader
  // gets no bytes of an intermediate hop.
  if (sink->reader && *sink->reader && sink->status >= 200 && sink->status <= 299) {
    // Tested before the piece is handed over, so the reader never receives bytes beyond the limit.
    if (sink->streamed + length > sink->max_body) {
      sink->too_large = true;
      return 0;
    }
    sink->streamed += length;
    if (!(*sink->reader)(std::string_view(data, length))) {
      sink->reader_stopped = true;
      return 0;
    }
    return length;
  }
  if (sink->wanted) {
    // Cannot wrap around, because the body never grows past `*wanted`. With 100 wanted and 90
    // held, a piece of 25 has room for 10: those are kept and the transfer ends. A piece that
    // exactly fills the room does not end it; only a further byte proves that the body was cut.
    const std::size_t room = *sink->wanted - sink->response.body.size();
    if (length <= room) {
      sink->response.body.append(data, length);
      return length;
    }
    sink->response.body.append(data, room);
    sink->response.body_cut = true;
    sink->left_early = true;
    return 0;  // libcurl stops with a write error, which is no error here
  }
  if (sink->response.body.size() + length > sink->max_body) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->response.body.append(data, length);
  return length;
}

// Receives one header line per call, status lines and the closing blank line included. It keeps
// `status` and `interim` current, which `on_body` and the early exit below depend on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto& headers = sink->response.headers;
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new response begins (after a 1xx)
    const auto space = line.find(' ');
    sink->interim = space != std::string_view::npos && line.substr(space + 1, 1) == "1";
    sink->status = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      // Reads three digits: "204" goes 2, 20, 204. A non-digit puts the value at -1000, and
      // further digits keep it negative, so a malformed status cannot land in the 2xx range that
      // opens the reader.
      for (char digit : line.substr(space + 1, 3))
        sink->status = digit >= '0' && digit <= '9' ? sink->status * 10 + (digit - '0') : -1000;
    }
  } else if (line.empty() && !sink->interim && sink->wanted == std::size_t{0}) {
    // The status and headers are all this request reads: leave before any body.
    sink->left_early = true;
    // Ends the transfer as a write error, which `send` accepts because of `left_early`. The blank
    // line after a 1xx is excluded above, as the real status is still to come.
    return 0;
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty()) headers.back().second.append(" ").append(line.substr(line.find_first_not_of(" \t")));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // The full length, line ending included: returning the trimmed length would make libcurl abort.
  return length;
}

// localhost (and its subdomains, which resolve to the loopback as well), 127.0.0.0/8
// and ::1, as the URL Standard serializes them.
bool is_loopback(const std::optional<std::string>& host) {
  if (!host) return false;
  const std::string& h = *host;
  constexpr std::string_view kLocal = "localhost";
  if (h == kLocal) return true;
  // The size test demands at least one character before the dot, so ".localhost" alone does not
  // match.
  if (h.size() > kLocal.size() + 1 && h.ends_with(".localhost")) return true;
  if (h == "[::1]") return true;
  // Three dots and nothing but digits rule out a domain name that merely starts with "127.".
  return h.rfind("127.", 0) == 0 && std::count(h.begin(), h.end(), '.') == 3 &&
         h.find_first_not_of("0123456789.") == std::string::npos;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host &&
         a.port.value_or(default_port(a.scheme).value_or(0)) == b.port.value_or(default_port(b.scheme).value_or(0));
}

// Headers that describe a body; they have to go with it when a redirect turns the request into a
// GET.
bool is_body_header(std::string_view name) {
  for (std::string_view n :
       {"content-type", "content-length", "content-encoding", "content-language", "content-location"}) {
    if (iequals(name, n)) return true;
  }
  return false;
}

bool is_credential_header(const HttpHeader& h) {
  return h.sensitive || iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
         iequals(h.name, "proxy-authorization");
}

// Builds the whole list or fails before anything is sent. The list must outlive the transfer,
// because libcurl keeps the pointer and does not copy the lines.
Expected<Slist> header_list(const HttpRequest& request, bool sends_body) {
  Slist owner;
  auto add = [&](const Secret& line) {
    // Appending copies the line and returns the head, which stays the same after the first call.
    // Only that first head is stored: resetting the owner to the pointer it already holds would
    // free the list. On failure the owner still frees what was built.
    curl_slist* head = curl_slist_append(owner.get(), line.c_str());
    if (head && !owner) owner.reset(head);
    return head != nullptr;
  };
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return Failure{"a request header has an invalid name"};
    if (splits_header(h.value.view()))
      return Failure{"the value of request header " + h.name + " contains a line break"};
    // "Name;" is how libcurl is told to send a header with an empty value; "Name:" would remove
    // the header instead.
    const Secret line =
        h.value.empty() ? Secret::joined({h.name, ";"}) : Secret::joined({h.name, ": ", h.value.view()});
    if (!add(line)) return Failure{"out of memory"};
  }
  if (splits_header(request.content_type)) return Failure{"the content type contains a line break"};
  if (!request.content_type.empty()) {
    if (!add(Secret::joined({"Content-Type: ", request.content_type}))) return Failure{"out of memory"};
  } else if (sends_body) {
    // A name with a bare colon stops libcurl from adding its own default for that header.
    if (!add("Content-Type:")) return Failure{"out of memory"};  // no guessed form encoding
  }
  if (!add("Expect:")) return Failure{"out of memory"};  // send bodies at once, no 100-continue round trip
  return owner;
}

}  // namespace

// The wakeup happens under the lock, so `detach` cannot finish in between and the handle stays
// alive during the call. The flag is never cleared: a cancelled signal refuses each later transfer
// too.
void CancelSignal::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool CancelSignal::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// Test and store share one lock, so no cancel falls between them: an earlier one is seen here, a
// later one finds the handle to wake.
bool CancelSignal::attach(void* multi_handle) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  multi_ = multi_handle;
  return true;
}

// Once this returns, `cancel` no longer touches the multi handle.
void CancelSignal::detach() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

bool header_can_carry(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, bytes above ASCII would be negative where char is signed, and would be
    // taken for control characters.
    auto byte = static_cast<unsigned char>(ch);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// The pointer leads into `headers`, so it lasts only as long as the response lives and its headers
// stay unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return &v;
  }
  return nullptr;
}

struct EgressClient::Handle {
  struct Deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  std::unique_ptr<CURL, Deleter> easy;
  // Drives the transfer, so that a cancel can wake it at once; keeps the connections.
  std::unique_ptr<CURLM, MultiDeleter> multi;
  bool fresh = true;  // no options set yet
};

namespace {

// curl_easy_perform's loop, run here so that a cancel wakes the wait at once. A
// cancelled transfer is taken off the handle, which closes its connection.
CURLcode perform(CURLM* multi, CURL* easy, CancelSignal* cancel, bool& cancelled) {
  cancelled = false;
  // Refused when the signal was cancelled beforehand: the transfer is not even added, so nothing
  // connects.
  if (cancel && !cancel->attach(multi)) {
    cancelled = true;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    if (cancel) cancel->detach();
    return CURLE_OUT_OF_MEMORY;
  }
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    // Checked between the work and the wait. A cancel that arrives just after this test is not
    // lost, since a wakeup makes the next poll return at once.
    if (cancel && cancel->cancelled()) {
      cancelled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (mc != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    // Returns early on socket activity, a libcurl timer or a wakeup; 1000 ms is only the longest
    // single wait.
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // Taken off on each path that added it, so that the next hop can reset the easy handle and add
  // it again.
  curl_multi_remove_handle(multi, easy);
  if (cancel) {
    cancel->detach();
    // Catches a cancel that came after the last check in the loop. A transfer that had already
    // finished well keeps its result; any other outcome is reported as cancelled.
    if (cancel->cancelled()) cancelled = result != CURLE_OK || cancelled;
  }
  return result;
}

}  // namespace

EgressClient::EgressClient(std::unique_ptr<Handle> handle, std::vector<std::uint16_t> custom_ports, HttpLimits limits)
    : handle_(std::move(handle)), custom_ports_(std::move(custom_ports)), limits_(limits) {}
// Defaulted here and not in the header, because `Handle` is a complete type only in this file and
// its deletion needs that.
EgressClient::EgressClient(EgressClient&&) noexcept = default;
EgressClient& EgressClient::operator=(EgressClient&&) noexcept = default;
EgressClient::~EgressClient() = default;

Expected<EgressClient> client_with_egress_policy(std::vector<std::uint16_t> custom_ports, HttpLimits limits) {
  global_init_once();
  auto handle = std::make_unique<EgressClient::Handle>();
  handle->easy.reset(curl_easy_init());
  handle->multi.reset(curl_multi_init());
  if (!handle->easy || !handle->multi) return Failure{"could not create the HTTP client"};
  return EgressClient(std::move(handle), std::move(custom_ports), limits);
}

// Works on a copy of the request, which redirects modify, so the caller's stays as it was.
// `failed_while_redirecting_` can also be true after a redirected success; it has meaning only
// after a failure.
Expected<HttpResponse> EgressClient::send(const HttpRequest& original) {
  failed_while_redirecting_ = false;
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole chain: with 120 s in total and 30 s spent on the first hop, the
  // second gets at most 90 s.
  const auto deadline = Clock::now() + limits_.total;
  const std::string timed_out = "Operation timed out after " + std::to_string(limits_.total.count()) + " milliseconds";
  if (!is_token(original.method)) return Failure{"invalid request method"};

  HttpRequest request = original;
  for (int visited = 1;; ++visited) {
    // Any failure from here on belongs to the hop being made.
    failed_while_redirecting_ = visited > 1;
    // The address libcurl uses is the one whose scheme and port were judged.
    if (request.url.find('\0') != std::string::npos) return Failure{"Unparseable URL: NUL byte in the address"};
    auto where = parse_url(request.url);
    if (!where) return Failure{"Unparseable URL: " + where.error()};
    CurlUrl url(curl_url());
    if (!url) return Failure{"out of memory"};
    // `c_str()` ends at the first NUL; the test above has ruled one out, so libcurl reads the same
    // text as `parse_url`.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
      return Failure{std::string("the HTTP client cannot use the address: ") + curl_url_strerror(rc)};
    }
    CurlString scheme, port;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0);
    curl_url_get(url.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT);
    const auto expected_port = where->port.value_or(default_port(where->scheme).value_or(0));
    if (!scheme.text || !port.text || where->scheme != scheme.text || std::to_string(expected_port) != port.text) {
      return Failure{"the HTTP client reads the address differently from the URL Standard"};
    }

    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit at all. The cast truncates,
    // so less than a millisecond left counts as timed out.
    if (remaining.count() <= 0) return Failure{timed_out};

    // POST, PUT and PATCH count even with an empty body, which then goes out with length 0.
    const bool sends_body =
        !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    auto headers = header_list(request, sends_body);
    if (!headers) return Failure{headers.error()};

    CURL* easy = handle_->easy.get();
    // The reset also clears the pointers to the former hop's locals, such as its sink, error
    // buffer and header list. Each option therefore has to be set again below.
    if (!handle_->fresh) curl_easy_reset(easy);  // keeps the connection cache, drops every option
    handle_->fresh = false;
    std::array<char, CURL_ERROR_SIZE> error{};
    Sink sink;
    sink.max_body = limits_.max_body_bytes;
    sink.wanted = request.read_body_up_to;
    curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Servers on this machine are never reached through a configured proxy; every other
    // address follows the user's proxy settings (http_proxy, no_proxy, ...) as libcurl reads them.
    if (is_loopback(where->host)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
    // Comes first, so a HEAD sends no body even if the request holds one. NOBODY also tells
    // libcurl not to wait for a body in the answer.
    if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      // The explicit size lets a body contain NUL bytes. libcurl does not copy POSTFIELDS, so
      // `request.body` must stay untouched until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      // POSTFIELDS implies POST; this replaces only the method word and leaves the sending of the
      // body as it is.
      if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    sink.reader = request.on_body ? &request.on_body : nullptr;
    sink.cancel = request.cancel.get();
    bool cancelled = false;
    const CURLcode rc = perform(handle_->multi.get(), easy, request.cancel.get(), cancelled);
    // Tested before `rc`, because a cancelled transfer also carries an error code and would
    // otherwise be reported as an ordinary failure.
    if (cancelled) return Failure{std::string(kRequestCancelled)};
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.left_early)) {
      // The sink's flags go first: to libcurl both cases are the same write error, and its text
      // could not tell them apart.
      if (sink.reader_stopped) return Failure{"the reader of the answer stopped it"};
      if (sink.too_large) return Failure{"the response body is larger than " + mib(limits_.max_body_bytes)};
      return Failure{error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(rc))};
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &sink.response.status);
    // The text will belong to the easy handle or to `resolved`, so it is copied into `next` before
    // the next pass resets the one and this pass frees the other.
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // A transfer left early has no redirect address from libcurl: resolve the Location
    // header against this hop's address as libcurl would.
    CurlString resolved;
    if (!location && sink.left_early && is_redirect(sink.response.status)) {
      if (const std::string* header = sink.response.header("location")) {
        CurlUrl next_url(curl_url_dup(url.get()));
        if (next_url && curl_url_set(next_url.get(), CURLUPART_URL, header->c_str(), 0) == CURLUE_OK &&
            curl_url_get(next_url.get(), CURLUPART_URL, &resolved.text, 0) == CURLUE_OK)
          location = resolved.text;
      }
    }
    if (!is_redirect(sink.response.status) || !location || visited >= kMaxAddresses) return std::move(sink.response);

    // Judge the next hop before anything is sent to it; the redirect's own bytes go.
    std::string next = location;
    if (auto reason = check_url(next, custom_ports_)) {
      // Needed for a refusal right after the first address, where the top of the loop had set this
      // to false.
      failed_while_redirecting_ = true;
      return Failure{std::string(kBlockedOnRedirectPrefix) + *reason};
    }

    const long status = sink.response.status;
    // A POST answered by 301 becomes a GET, while a PUT stays a PUT; a DELETE answered by 303
    // becomes a GET. 307 and 308 keep method and body.
    const bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                        (status == 303 && request.method != "GET" && request.method != "HEAD");
    if (to_get) {
      request.method = "GET";
      request.body.clear();
      request.content_type.clear();
      std::erase_if(request.headers, [](const HttpHeader& h) { return is_body_header(h.name); });
    }
    auto next_where = parse_url(next);
    // Dropped from the working copy for good: a later hop back to the first origin does not
    // restore them. If `next` does not parse, the headers stay, but the next pass fails on the
    // same parse before sending.
    if (next_where && !same_origin(*where, *next_where)) std::erase_if(request.headers, is_credential_header);
    request.url = std::move(next);
  }
}

}  // namespace corvella
