// dispatch_local_request through the command router (argument decoding, the table,
// the egress check, a fresh client, JSON out and in) against a bare libcurl POST of
// the same body to the same loopback model server. Every call opens its own
// connection in both cases, as the product does.
//
// Printed ratios: router / raw libcurl, both on the calling thread as the CLI runs
// them (the goal, <= 1.10x; the exit status says whether it was met); router / raw
// libcurl, both handed to the async runtime as the page's bridge runs them; direct
// call / raw libcurl (no router).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "local_dispatch.h"

namespace {

constexpr const char* kAnswer =
    R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"The capital of France is Paris."},"finish_reason":"stop"}],"usage":{"prompt_tokens":14,"completion_tokens":8,"total_tokens":22}})";
constexpr const char* kPrompt = "What is the capital of France? Answer in one sentence.";
constexpr const char* kModel = "llama3";

struct ModelServer {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  ModelServer() {
    server.Post("/v1/chat/completions",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(kAnswer, "application/json"); });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ModelServer() {
    server.stop();
    thread.join();
  }
};

ModelServer& model_server() {
  static ModelServer server;
  return server;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One POST with a fresh easy handle, as a plain libcurl program would send it.
bool raw_request() {
  static const std::string url = "http://localhost:" + std::to_string(model_server().port) + "/v1/chat/completions";
  static const std::string body = nlohmann::json{
      {"max_tokens", 200},
      {"messages", {{{"content", kPrompt}, {"role", "user"}}}},
      {"model", kModel}}.dump();
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  const bool ok = curl_easy_perform(easy) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  benchmark::DoNotOptimize(answer);
  return ok;
}

void BM_RawLibcurl(benchmark::State& state) {
  for (auto _ : state) {
    if (!raw_request()) state.SkipWithError("request failed");
  }
}

void BM_RawLibcurlOnAsyncRuntime(benchmark::State& state) {
  for (auto _ : state) {
    std::promise<bool> done;
    corvella::run_async([&] { done.set_value(raw_request()); });
    if (!done.get_future().get()) state.SkipWithError("request failed");
  }
}

void BM_DispatchLocalRequestDirect(benchmark::State& state) {
  corvella::LocalDispatchRequest request;
  request.channel = "lmstudio";
  request.port = static_cast<std::uint16_t>(model_server().port);
  request.model = kModel;
  request.prompt = kPrompt;
  for (auto _ : state) {
    auto result = corvella::dispatch_local_request(request);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_DispatchLocalRequestViaRouter(benchmark::State& state) {
  static const corvella::CommandRouter router(corvella::command_table(), corvella::run_async);
  const nlohmann::json args = {
      {"channel", "lmstudio"}, {"port", model_server().port}, {"model", kModel}, {"prompt", kPrompt}};
  for (auto _ : state) {
    corvella::CommandContext context;
    auto reply = router.call_and_wait("dispatch_local_request", args, context);
    if (reply.status != corvella::Reply::Status::Ok) state.SkipWithError(reply.error.c_str());
    benchmark::DoNotOptimize(reply);
  }
}

#define CORVELLA_DISPATCH_BENCH(fn) \
  BENCHMARK(fn)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond)
CORVELLA_DISPATCH_BENCH(BM_RawLibcurl);
CORVELLA_DISPATCH_BENCH(BM_RawLibcurlOnAsyncRuntime);
CORVELLA_DISPATCH_BENCH(BM_DispatchLocalRequestDirect);
CORVELLA_DISPATCH_BENCH(BM_DispatchLocalRequestViaRouter);

// Ratios from calls taken in turn (raw, runtime, router, …), so that the load of
// the machine weighs on every kind alike; medians of the per-call times.
struct Ratios {
  double router_vs_raw = 0, router_vs_raw_on_runtime = 0, direct_vs_raw = 0;
};

Ratios interleaved_ratios(int rounds) {
  static const corvella::CommandRouter router(corvella::command_table(), corvella::run_async);
  const nlohmann::json args = {
      {"channel", "lmstudio"}, {"port", model_server().port}, {"model", kModel}, {"prompt", kPrompt}};
  corvella::LocalDispatchRequest request;
  request.channel = "lmstudio";
  request.port = static_cast<std::uint16_t>(model_server().port);
  request.model = kModel;
  request.prompt = kPrompt;

  using Clock = std::chrono::steady_clock;
  std::vector<double> raw, on_runtime, direct, via_router, via_router_async;
  auto time = [](std::vector<double>& into, auto&& call) {
    const auto start = Clock::now();
    call();
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  };
  for (int i = 0; i < rounds; ++i) {
    time(raw, [] { raw_request(); });
    time(on_runtime, [] {
      std::promise<bool> done;
      corvella::run_async([&] { done.set_value(raw_request()); });
      done.get_future().get();
    });
    time(direct, [&] { benchmark::DoNotOptimize(corvella::dispatch_local_request(request)); });
    time(via_router, [&] {
      corvella::CommandContext context;
      benchmark::DoNotOptimize(router.call_and_wait("dispatch_local_request", args, context));
    });
    time(via_router_async, [&] {
      std::promise<corvella::Reply> done;
      router.call("dispatch_local_request", args, {}, [&](corvella::Reply r) { done.set_value(std::move(r)); });
      benchmark::DoNotOptimize(done.get_future().get());
    });
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(via_router) / median(raw), median(via_router_async) / median(on_runtime),
          median(direct) / median(raw)};
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  model_server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Ratios r = interleaved_ratios(3000);
  std::printf("dispatch_local_request via the router / raw libcurl:          %.3fx (goal <= 1.10x)\n", r.router_vs_raw);
  std::printf("  both on the async runtime, as the page's bridge runs them:  %.3fx\n", r.router_vs_raw_on_runtime);
  std::printf("  dispatch_local_request called directly / raw libcurl:       %.3fx\n", r.direct_vs_raw);
  return r.router_vs_raw <= 1.10 ? 0 : 1;
}
