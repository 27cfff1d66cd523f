// Streamed answers against a loopback stand-in, through the real client and reader:
// - bytes per second of a 16 MiB streamed answer (server-sent events) against the same
//   number of bytes read whole by the unstreamed reader (goal: at least 0.8x);
// - the time from the stand-in's first byte to the first delta at the callback;
// - the time from a cancel to the call's end while the stand-in sends nothing.
// Medians of several calls; the exit status says whether the goal was met.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "local_dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kCap = 16 * 1024 * 1024;
constexpr int kRounds = 5;
constexpr int kLatencyRounds = 200;

// Just under the body limit: the unstreamed answer's content string.
std::string whole_answer(std::size_t text_bytes) {
  return R"({"choices":[{"message":{"content":")" + std::string(text_bytes, 'a') +
         R"("}}],"usage":{"prompt_tokens":1,"completion_tokens":1}})";
}

// Events of `piece` bytes of text each, as many as fit under the limit.
std::string streamed_answer(std::size_t piece, std::size_t* text_bytes) {
  const std::string event =
      R"(data: {"choices":[{"index":0,"delta":{"content":")" + std::string(piece, 'a') + "\"}}]}\n\n";
  const std::string end =
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1}}\n\ndata: [DONE]\n\n";
  std::string body;
  body.reserve(kCap);
  *text_bytes = 0;
  while (body.size() + event.size() + end.size() <= kCap) {
    body += event;
    *text_bytes += piece;
  }
  return body + end;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  std::string body;                      // what the stand-in sends
  std::atomic<bool> stall{false};        // after the first event, send nothing more
  std::atomic<long long> first_byte{0};  // when the stand-in wrote its first byte (ns since epoch of Clock)
  std::atomic<bool> stop_stall{false};
  auto stream = [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      if (stall) {
        const std::string first = body.substr(0, body.find("\n\n") + 2);
        first_byte = Clock::now().time_since_epoch().count();
        if (!sink.write(first.data(), first.size())) return false;
        while (!stop_stall) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (!sink.write(": ping\n\n", 8)) return false;
        }
        return false;
      }
      first_byte = Clock::now().time_since_epoch().count();
      // 64 KiB writes, as a provider's server would flush them.
      for (std::size_t i = 0; i < body.size(); i += 64 * 1024)
        if (!sink.write(body.data() + i, std::min<std::size_t>(64 * 1024, body.size() - i))) return false;
      sink.done();
      return true;
    });
  };
  std::string whole;
  httplib::Server whole_server;
  whole_server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(whole, "application/json");
  });
  const int whole_port = whole_server.bind_to_any_port("127.0.0.1");
  std::thread whole_thread([&] { whole_server.listen_after_bind(); });
  httplib::Server stream_server;
  stream_server.Post("/v1/chat/completions", stream);
  const int stream_port = stream_server.bind_to_any_port("127.0.0.1");
  std::thread stream_thread([&] { stream_server.listen_after_bind(); });
  while (!whole_server.is_running() || !stream_server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto request = [](int p) {
    corvella::LocalDispatchRequest r;
    r.channel = "lmstudio";
    r.port = static_cast<std::uint16_t>(p);
    r.model = "m";
    r.prompt = "hi";
    return r;
  };

  bool met = true;
  std::printf("16 MiB answer, median of %d calls each:\n", kRounds);
  for (std::size_t piece : {std::size_t{4096}, std::size_t{256}, std::size_t{16}}) {
    std::size_t text_bytes = 0;
    body = streamed_answer(piece, &text_bytes);
    whole = whole_answer(body.size() - (whole_answer(0).size()));
    std::vector<double> streamed_s, whole_s;
    bool ok = true;
    for (int i = 0; i < kRounds && ok; ++i) {
      std::size_t deltas = 0;
      auto r = request(stream_port);
      r.stream = corvella::StreamHooks{[&](const corvella::StreamDelta&) { ++deltas; }, nullptr};
      auto start = Clock::now();
      auto streamed = corvella::dispatch_local_request(r);
      streamed_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      auto read_whole = corvella::dispatch_local_request(request(whole_port));
      whole_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      ok = streamed.ok() && streamed->text.size() == text_bytes && read_whole.ok() &&
           read_whole->text.size() == whole.size() - whole_answer(0).size();
      if (!ok)
        std::printf("  a call failed: %s / %s\n", streamed.ok() ? "ok" : streamed.error().c_str(),
                    read_whole.ok() ? "ok" : read_whole.error().c_str());
    }
    if (!ok) return 1;
    const double s = median(streamed_s), w = median(whole_s);
    const double mib = 1024.0 * 1024.0;
    const auto body_bytes = static_cast<double>(body.size()), whole_bytes = static_cast<double>(whole.size());
    const double ratio = (body_bytes / s) / (whole_bytes / w);
    std::printf("  %5zu-byte events (%zu bytes): streamed %7.1f MiB/s, unstreamed %7.1f MiB/s, ratio %.2fx%s\n", piece,
                body.size(), body_bytes / s / mib, whole_bytes / w / mib, ratio,
                piece >= 256 ? " (goal >= 0.80x)" : " (token-sized events, shown for scale)");
    if (piece >= 256 && ratio < 0.8) met = false;
  }

  // First byte to first delta, and cancel to the call's end.
  std::size_t ignored = 0;
  body = streamed_answer(16, &ignored);
  stall = true;
  std::vector<double> first_delta_ms, cancel_ms;
  for (int i = 0; i < kLatencyRounds; ++i) {
    stop_stall = false;
    auto signal = std::make_shared<corvella::CancelSignal>();
    std::atomic<long long> first_delta{0};
    auto r = request(stream_port);
    r.stream = corvella::StreamHooks{[&](const corvella::StreamDelta&) {
                                       if (!first_delta) first_delta = Clock::now().time_since_epoch().count();
                                     },
                                     signal};
    std::thread call([&] { (void)corvella::dispatch_local_request(r); });
    while (!first_delta) std::this_thread::sleep_for(std::chrono::microseconds(200));
    first_delta_ms.push_back(static_cast<double>(first_delta - first_byte) / 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the client now waits on a silent socket
    const auto cancelled_at = Clock::now();
    signal->cancel();
    call.join();
    cancel_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - cancelled_at).count());
    stop_stall = true;
  }
  std::printf("stand-in's first byte to the first delta, %d calls: median %.3f ms, p95 %.3f ms\n", kLatencyRounds,
              median(first_delta_ms), percentile(first_delta_ms, 0.95));
  std::printf("cancel to the call's end on a silent stream, %d calls: median %.3f ms, p95 %.3f ms\n", kLatencyRounds,
              median(cancel_ms), percentile(cancel_ms, 0.95));

  for (httplib::Server* s : {&whole_server, &stream_server}) s->stop();
  whole_thread.join();
  stream_thread.join();
  return met ? 0 : 1;
}
