// Streamed dispatch through the command table: the streamId argument's rule, the
// deltas reaching the caller's sink in order before the answer, and cancel_dispatch
// answering at once while the dispatch streams, whatever else is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_router.h"
#include "command_table.h"
#include "loopback.h"
#include "stream_registry.h"

namespace {

using corvella::CommandContext;
using corvella::CommandRouter;
using corvella::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

// Every async body on a thread of its own, as the runtime's pool would run it.
CommandRouter router() {
  return CommandRouter(corvella::command_table(), [](std::function<void()> task) { std::thread(task).detach(); });
}

Reply wait_for(const CommandRouter& r, const std::string& name, json args, CommandContext context) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  r.call(name, std::move(args), std::move(context), [&](Reply reply) { promise.set_value(std::move(reply)); });
  return future.get();
}

TEST(StreamCommands, StreamIdsAreCheckedLikeEveryOtherArgument) {
  const CommandRouter r = router();
  const json bad_ids[] = {"", std::string(65, 'a'), "a b", "a.b", "\u00e9", 5, true, json::array(), json::object()};
  for (const json& id : bad_ids) {
    SCOPED_TRACE(id.dump());
    for (const char* command : {"dispatch_agent_request", "dispatch_local_request", "cancel_dispatch"}) {
      json args = {{"channel", "ollama"}, {"port", 1}, {"model", "m"}, {"prompt", "p"}, {"streamId", id}};
      Reply reply = wait_for(r, command, args, {});
      EXPECT_EQ(reply.status, Reply::Status::Rejected) << command;
      EXPECT_NE(reply.error.find("`streamId`"), std::string::npos) << reply.error;
      EXPECT_NE(reply.error.find(std::string("`") + command + "`"), std::string::npos) << reply.error;
    }
  }
  Reply missing = wait_for(r, "cancel_dispatch", json::object(), {});
  EXPECT_EQ(missing.status, Reply::Status::Rejected);
  EXPECT_NE(missing.error.find("streamId"), std::string::npos) << missing.error;
  // An id of the right form with nothing under it: false, never an error.
  Reply none = wait_for(r, "cancel_dispatch", {{"streamId", std::string(64, 'z')}}, {});
  ASSERT_EQ(none.status, Reply::Status::Ok) << none.error;
  EXPECT_EQ(none.value, false);
}

struct StreamingStandIn {
  corvella::test::LoopbackServer server;
  corvella::test::Gate release;
  std::atomic<int> left{0};
  std::atomic<int> requests{0};
  StreamingStandIn() {
    server.routes().Post("/api/chat", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_chunked_content_provider("application/x-ndjson", [this](std::size_t, httplib::DataSink& sink) {
        const std::string one = "{\"message\":{\"content\":\"Hel\"},\"done\":false}\n";
        const std::string two = "{\"message\":{\"content\":\"lo\"},\"done\":false}\n";
        const std::string end = "{\"done\":true,\"prompt_eval_count\":3,\"eval_count\":2}\n";
        if (!sink.write(one.data(), one.size())) return false;
        if (!sink.write(two.data(), two.size())) return false;
        release.wait();
        if (!sink.write(end.data(), end.size())) {
          ++left;
          return false;
        }
        sink.done();
        return true;
      });
    });
    server.start();
  }
};

struct Sink {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> deltas;
  CommandContext context() {
    CommandContext c;
    c.stream = [this](const std::string& id, const std::string& delta) {
      std::lock_guard lock(mutex);
      deltas.emplace_back(id, delta);
      cv.notify_all();
    };
    return c;
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return deltas.size() >= n; });
  }
};

TEST(StreamCommands, DeltasReachTheCallerInOrderThenTheAnswer) {
  StreamingStandIn stand_in;
  stand_in.release.open();
  const CommandRouter r = router();
  Sink sink;
  Reply reply = wait_for(r, "dispatch_local_request",
                         {{"channel", "ollama"},
                          {"port", stand_in.server.port()},
                          {"model", "m"},
                          {"prompt", "p"},
                          {"streamId", "call-1"}},
                         sink.context());
  ASSERT_EQ(reply.status, Reply::Status::Ok) << reply.error;
  EXPECT_EQ(reply.value.dump(),
            R"({"channel":"ollama","model":"m","promptTokens":3,"completionTokens":2,"totalTokens":5,"text":"Hello"})");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"call-1", R"({"text":"Hel"})"},
      {"call-1", R"({"text":"lo"})"},
      {"call-1", R"({"usage":{"completionTokens":2,"promptTokens":3}})"},
  };
  EXPECT_EQ(sink.deltas, want);
  EXPECT_EQ(corvella::stream_registry().in_flight(), 0u);
}

TEST(StreamCommands, CancelDispatchEndsAStreamAtOnceEvenWithEveryWorkerBusy) {
  StreamingStandIn stand_in;
  corvella::test::OpenOnExit open{stand_in.release};
  // One worker only, and the stream holds it: cancel_dispatch runs on the caller's
  // thread and still answers.
  std::mutex queue_mutex;
  std::vector<std::function<void()>> queued;
  std::thread worker;
  const CommandRouter r(corvella::command_table(), [&](std::function<void()> task) {
    std::lock_guard lock(queue_mutex);
    if (!worker.joinable())
      worker = std::thread(task);
    else
      queued.push_back(std::move(task));
  });
  Sink sink;
  std::promise<Reply> answer;
  r.call("dispatch_local_request",
         {{"channel", "ollama"}, {"port", stand_in.server.port()}, {"model", "m"}, {"prompt", "p"}, {"streamId", "s"}},
         sink.context(), [&](Reply reply) { answer.set_value(std::move(reply)); });
  sink.wait_for(2);  // mid-stream
  Reply cancel = r.call_and_wait("cancel_dispatch", {{"streamId", "s"}}, {});
  ASSERT_EQ(cancel.status, Reply::Status::Ok) << cancel.error;
  EXPECT_EQ(cancel.value, true);
  Reply reply = answer.get_future().get();
  EXPECT_EQ(reply.status, Reply::Status::Failed);
  EXPECT_EQ(reply.error, "Request cancelled");
  worker.join();
  EXPECT_TRUE(queued.empty());
  // After the end there is nothing under the id.
  Reply again = r.call_and_wait("cancel_dispatch", {{"streamId", "s"}}, {});
  EXPECT_EQ(again.value, false);
  EXPECT_EQ(corvella::stream_registry().in_flight(), 0u);
}

TEST(StreamCommands, ACallStillQueuedForAWorkerCanBeCancelled) {
  StreamingStandIn stand_in;
  stand_in.release.open();
  // Every worker busy: async bodies wait here until the test runs them.
  std::vector<std::function<void()>> queued;
  const CommandRouter r(corvella::command_table(),
                        [&](std::function<void()> task) { queued.push_back(std::move(task)); });
  const json call = {{"channel", "ollama"}, {"port", stand_in.server.port()}, {"model", "m"}, {"prompt", "p"}};
  std::vector<Reply> replies;
  auto keep = [&](Reply reply) { replies.push_back(std::move(reply)); };

  json cancelled = call;
  cancelled["streamId"] = "queued";
  r.call("dispatch_local_request", cancelled, {}, keep);
  // A queued call whose arguments the body refuses, and one the pool drops unrun.
  r.call("dispatch_local_request", {{"channel", "ollama"}, {"streamId", "refused"}}, {}, keep);
  json dropped = call;
  dropped["streamId"] = "dropped";
  r.call("dispatch_local_request", dropped, {}, keep);
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(corvella::stream_registry().in_flight(), 3u);

  Reply cancel = r.call_and_wait("cancel_dispatch", {{"streamId", "queued"}}, {});
  EXPECT_EQ(cancel.value, true);
  queued[0]();
  queued[1]();
  queued.pop_back();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, Reply::Status::Failed);
  EXPECT_EQ(replies[0].error, "Request cancelled");
  EXPECT_EQ(replies[1].status, Reply::Status::Rejected);
  EXPECT_EQ(stand_in.requests, 0);  // the cancelled call never connected
  EXPECT_EQ(corvella::stream_registry().in_flight(), 0u);

  // The ids are free again: a later call under one of them runs to its end.
  r.call("dispatch_local_request", cancelled, {}, keep);
  queued.back()();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2].status, Reply::Status::Ok) << replies[2].error;
}

TEST(StreamCommands, OneStreamPerIdAtATime) {
  StreamingStandIn stand_in;
  corvella::test::OpenOnExit open{stand_in.release};
  const CommandRouter r = router();
  Sink sink;
  std::promise<Reply> first;
  json args = {
      {"channel", "ollama"}, {"port", stand_in.server.port()}, {"model", "m"}, {"prompt", "p"}, {"streamId", "dup"}};
  r.call("dispatch_local_request", args, sink.context(), [&](Reply reply) { first.set_value(std::move(reply)); });
  sink.wait_for(2);
  Reply second = wait_for(r, "dispatch_local_request", args, sink.context());
  EXPECT_EQ(second.status, Reply::Status::Failed);
  EXPECT_EQ(second.error, "A request is already streaming under the id dup");
  stand_in.release.open();
  Reply done = first.get_future().get();
  EXPECT_EQ(done.status, Reply::Status::Ok) << done.error;
  EXPECT_EQ(corvella::stream_registry().in_flight(), 0u);
}

}  // namespace
