// What the cloud dispatch tests share: one loopback server standing in for every
// provider, and a fixture that sends through it with keys from an in-memory KeyReader.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent_dispatch.h"
#include "fake_credential_store.h"
#include "loopback.h"

namespace agent_dispatch_test {

using corvella::AgentRequest;
using corvella::CloudSettings;
using corvella::DispatchResult;
using corvella::Expected;
using corvella::Failure;
using corvella::test::Listener;
using corvella::test::LoopbackServer;

inline const std::string kKey = "sk-test-0123456789abcdef";

using MapKeys = corvella::test::FakeKeys;

// One loopback server standing in for all three providers; it records every request
// and answers with what the test sets.
struct FakeProvider {
  LoopbackServer server;
  std::vector<httplib::Request> seen;
  std::mutex mutex;
  int status = 200;
  std::string answer =
      R"({"choices":[{"message":{"content":"ok"}}],"usage":{"prompt_tokens":1,"completion_tokens":2}})";

  FakeProvider() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(req);
      }
      res.status = status;
      res.set_content(answer, "application/json");
    };
    server.routes().Post(".*", handler);
    server.routes().Get(".*", handler);
    server.start();
  }

  CloudSettings settings() const { return {server.url("/openai"), server.url("/anthropic"), server.url("/xai")}; }
  httplib::Request last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? httplib::Request{} : seen.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class AgentDispatch : public ::testing::Test {
 protected:
  void SetUp() override { keys.keys = {{"openai", kKey}, {"anthropic", kKey}, {"grok", kKey}}; }

  Expected<DispatchResult> send(AgentRequest request) {
    return corvella::dispatch_agent_request(request, keys, provider.settings());
  }
  static AgentRequest request(std::string channel, std::string prompt = "Hello") {
    AgentRequest r;
    r.channel = std::move(channel);
    r.prompt = std::move(prompt);
    return r;
  }

  FakeProvider provider;
  MapKeys keys;
};

}  // namespace agent_dispatch_test
