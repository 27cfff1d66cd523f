// A 16 MiB cloud answer of flat objects against the same body through local dispatch.
// Both go through the real client to a loopback server and the one answer reader;
// the figures are the median of several calls each, the two kinds alternating. Goal:
// the cloud read within 1.5x of the local one (the exit status says whether it was met).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent_dispatch.h"
#include "local_dispatch.h"

namespace {

constexpr std::size_t kCap = 16 * 1024 * 1024;
constexpr int kRounds = 5;

std::string flat_answer() {
  const std::string head = R"({"choices":[{"message":{"content":"ok"}})";
  const std::string tail = R"(],"usage":{"prompt_tokens":1,"completion_tokens":1}})";
  std::string body = head;
  while (body.size() + 3 + tail.size() <= kCap) body += ",{}";
  return body + tail;
}

struct FixedKey final : corvella::KeyReader {
  corvella::Expected<corvella::Secret> read_key(const std::string&) override { return corvella::Secret("bench-key"); }
};

template <typename F>
double seconds(F call) {
  const auto start = std::chrono::steady_clock::now();
  if (!call()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string body = flat_answer();
  httplib::Server server;
  server.Post("/v1/chat/completions",
              [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  corvella::CloudSettings settings;
  settings.openai_base_url = "http://127.0.0.1:" + std::to_string(port);
  FixedKey keys;
  const auto cloud_call = [&] {
    auto r = corvella::dispatch_agent_request({.channel = "dream", .prompt = "hi"}, keys, settings);
    return r.ok() && r->text == "ok";
  };
  const auto local_call = [&] {
    auto r = corvella::dispatch_local_request(
        {.channel = "lmstudio", .port = static_cast<std::uint16_t>(port), .model = "m", .prompt = "hi"});
    return r.ok() && r->text == "ok";
  };
  // Alternating, so a busy moment of the machine falls on both alike, after one call of
  // each that is not counted: the first calls also pay for the process's first use of
  // that much memory.
  std::vector<double> cloud_times, local_times;
  bool failed = !cloud_call() || !local_call();
  for (int i = 0; i < kRounds && !failed; ++i) {
    cloud_times.push_back(seconds(cloud_call));
    local_times.push_back(seconds(local_call));
    failed = cloud_times.back() < 0 || local_times.back() < 0;
  }
  server.stop();
  thread.join();

  if (failed) {
    std::printf("a dispatch of the 16 MiB answer failed\n");
    return 1;
  }
  const double cloud = median(cloud_times);
  const double local = median(local_times);
  const double ratio = cloud / local;
  std::printf("16 MiB flat answer (%zu bytes), median of %d alternating calls each:\n", body.size(), kRounds);
  std::printf("  cloud dispatch  %8.3f s\n  local dispatch  %8.3f s\n  cloud / local   %8.2fx (goal <= 1.50x)\n", cloud,
              local, ratio);
  return ratio <= 1.5 ? 0 : 1;
}
