// The commands that send a stored secret read it from the credential store in their
// context, at the moment of the request: a store in memory here, the platform's in
// the app and the CLI (whose own tests use a real keyring).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "fake_credential_store.h"
#include "loopback.h"
#include "wandb_stream.h"

namespace corvella {
namespace {

using nlohmann::json;

const json kEvent =
    json::parse(R"({"id":"evt_1765792801000_b2","created_at":"2026-12-15T10:00:01.000Z","session_id":"sess_1",)"
                R"("model":"claude","event_type":"injection_blocked","tokens_consumed":0,"cost_usd":0,"rft_level":2,)"
                R"("wandb_mode":"LIVE","metadata":{"source":"composer","findings":["zero_width"]}})");

// Every request's Authorization header, whatever its path; each answer is a failure,
// which ends the command after its first request.
struct Collector {
  test::LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> authorizations;
  Collector() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      authorizations.push_back(req.get_header_value("Authorization"));
      res.status = 500;
    };
    server.routes().Get(".*", record);
    server.routes().Post(".*", record);
    server.start();
  }
};

TEST(CommandCredentials, KeysComeFromTheStoreInTheContext) {
  Collector collector;
  const std::string base = collector.server.url("");
  ::setenv("CORVELLA_OPENAI_BASE_URL", base.c_str(), 1);
  ::setenv("CORVELLA_WANDB_API_BASE_URL", base.c_str(), 1);
  ::setenv("CORVELLA_WANDB_TRACE_BASE_URL", base.c_str(), 1);
  const CommandRouter router(command_table(), run_async);

  struct Row {
    std::string command;
    json args;
    std::string provider, key, authorization;
  };
  const std::vector<Row> rows = {
      {"dispatch_agent_request",
       {{"channel", "dream"}, {"prompt", "hi"}},
       "openai",
       "sk-from-context",
       "Bearer sk-from-context"},
      {"stream_to_wandb",
       {{"events", {kEvent}}, {"sessionId", "sess_1"}},
       "wandb",
       "wandb-from-context",
       std::string(basic_auth("wandb-from-context").view())},
      {"post_siem_event",
       {{"url", collector.server.url("/hook")}, {"event", kEvent}},
       "siem_webhook",
       "Splunk from-context",
       "Splunk from-context"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    collector.authorizations.clear();

    // Without a store nothing is sent.
    Reply none = router.call_and_wait(row.command, row.args, CommandContext{});
    EXPECT_EQ(none.status, Reply::Status::Failed);
    EXPECT_EQ(none.error, "keychain unavailable: no credential store");
    EXPECT_TRUE(collector.authorizations.empty());

    test::FakeCredentialStore store;
    store.keys[row.provider] = row.key;
    CommandContext context;
    context.credentials = &store;
    Reply reply = router.call_and_wait(row.command, row.args, context);
    EXPECT_EQ(reply.status, Reply::Status::Failed);  // the collector's 500
    EXPECT_EQ(store.reads, 1);
    std::lock_guard lock(collector.mutex);
    ASSERT_FALSE(collector.authorizations.empty());
    EXPECT_EQ(collector.authorizations.front(), row.authorization);
  }
}

}  // namespace
}  // namespace corvella
