// What the HTTP client tests share: a client with the egress policy, made or the test fails.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "loopback.h"

namespace http_client_test {

using corvella::client_with_egress_policy;
using corvella::HttpLimits;
using corvella::HttpRequest;
using corvella::test::Gate;
using corvella::test::Listener;
using corvella::test::LoopbackServer;
using namespace std::chrono_literals;

inline corvella::EgressClient make_client(std::vector<std::uint16_t> custom = {}, HttpLimits limits = {}) {
  auto client = client_with_egress_policy(std::move(custom), limits);
  if (!client) throw std::runtime_error(client.error());
  return std::move(client).value();
}

}  // namespace http_client_test
