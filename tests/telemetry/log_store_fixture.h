// What the log store tests share: a fixture with a data folder of its own in a
// temporary folder, and quick ways to append and read back.
#pragma once

#include "log_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "telemetry_test_util.h"

namespace corvella::log_store_test {

namespace fs = std::filesystem;
using test::make_event;
using test::slurp;
using test::spit;

class LogStore : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_.path() / "data" / "com.corvella.mini"; }
  DataFolder data() const { return folder(); }
  fs::path log() const { return folder() / "telemetry.jsonl"; }

  void append(const std::vector<TelemetryEvent>& events) {
    auto done = append_telemetry(data(), events);
    ASSERT_TRUE(done) << done.error();
  }

  std::vector<std::string> ids(const TelemetryQuery& query, std::uint64_t* total = nullptr) {
    auto page = read_telemetry(data(), query);
    EXPECT_TRUE(page) << (page ? "" : page.error());
    std::vector<std::string> out;
    if (!page) return out;
    for (const auto& row : page->rows) out.push_back(row.id);
    if (total) *total = page->total;
    return out;
  }

  test::TempFolder temp_;
};

}  // namespace corvella::log_store_test
