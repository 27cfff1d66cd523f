// The log store on real files in temporary folders: append, read, delete, clear, the
// log's place and the failures of each command.
#include "log_store_fixture.h"

namespace corvella {
namespace {

using namespace log_store_test;

TEST_F(LogStore, EmptyAppendTouchesNothing) {
  ASSERT_TRUE(append_telemetry(data(), {}));
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LogStore, AppendCreatesFolderAndWritesOneLinePerEvent) {
  append({make_event("a"), make_event("b", "claude")});
  append({make_event("c")});
  const std::string text = slurp(log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            R"({"id":"a","created_at":"2026-12-15T10:00:00Z","session_id":"sess_1765792800000_k3x9","model":"grok",)"
            R"("event_type":"token_tick","tokens_consumed":1.0,"cost_usd":0.001,"rft_level":2,"wandb_mode":"LOCAL"})");
  auto all = read_all(log());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].id, "c");
}

TEST_F(LogStore, FilesAreCreatedWithTheUsualModes) {
  const mode_t old = ::umask(022);
  append({make_event("a")});
  struct stat info {};
  ASSERT_EQ(::stat(log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_TRUE(delete_telemetry_event(data(), "a"));  // a rewritten log keeps them
  ASSERT_EQ(::stat(log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ::umask(old);
}

TEST_F(LogStore, DamagedLinesAreSkippedByEveryReader) {
  fs::create_directories(folder());
  const std::string good_a = event_text(make_event("a"));
  const std::string good_b = event_text(make_event("b"));
  const std::string good_c = event_text(make_event("c"));
  spit(log(), good_a + "\n\n   \t\n" + good_b + "\r\n{not json\n" + R"({"id":"x","model":"grok"})" + "\n" +
                  good_c);  // last line without a line feed
  auto all = read_all(log());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  std::uint64_t total = 0;
  EXPECT_EQ(ids({0, 10}, &total), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(total, 3u);
  // A rewrite keeps only what could be read.
  ASSERT_TRUE(delete_telemetry_event(data(), "nobody"));
  EXPECT_EQ(slurp(log()), good_a + "\n" + good_b + "\n" + good_c + "\n");
}

TEST_F(LogStore, MissingLogIsEmpty) {
  std::uint64_t total = 99;
  EXPECT_TRUE(ids({0, 10}, &total).empty());
  EXPECT_EQ(total, 0u);
  auto all = read_all(log());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(LogStore, DeleteRemovesEveryMatchAndRewritesOtherwise) {
  append({make_event("a"), make_event("dup"), make_event("b"), make_event("dup")});
  ASSERT_TRUE(delete_telemetry_event(data(), "dup"));
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(delete_telemetry_event(data(), "unknown"));
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"b", "a"}));
  // No rewrite leaves its temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(LogStore, DeleteOnMissingLogCreatesItEmpty) {
  ASSERT_TRUE(delete_telemetry_event(data(), "a"));
  ASSERT_TRUE(fs::exists(log()));
  EXPECT_EQ(fs::file_size(log()), 0u);
}

TEST_F(LogStore, ClearRemovesTheFileAndAppendStartsAgain) {
  ASSERT_TRUE(clear_telemetry(data()));  // nothing there
  append({make_event("a")});
  ASSERT_TRUE(clear_telemetry(data()));
  EXPECT_FALSE(fs::exists(log()));
  append({make_event("b")});
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"b"}));
}

TEST_F(LogStore, PathIsInTheDataFolder) {
  auto path = telemetry_file_path(data());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, log().string());
  EXPECT_TRUE(fs::is_directory(folder()));

  const fs::path odd = temp_.path() / "bad\xFFname";
  auto shown = telemetry_file_path(DataFolder(odd));
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (temp_.path() / "bad\xEF\xBF\xBDname" / "telemetry.jsonl").string());
}

TEST_F(LogStore, PathErrors) {
  EXPECT_EQ(telemetry_file_path(DataFolder(Failure{"no home"})).error(), "No app data directory: no home");
  EXPECT_EQ(read_telemetry(DataFolder(Failure{"no home"}), {0, 1}).error(), "No app data directory: no home");

  spit(temp_.path() / "file", "x");
  const fs::path under_file = temp_.path() / "file" / "data";
  const std::string expected = "Could not create " + under_file.string() + ": Not a directory (os error 20)";
  EXPECT_EQ(telemetry_file_path(DataFolder(under_file)).error(), expected);
  EXPECT_EQ(append_telemetry(DataFolder(under_file), {make_event("a")}).error(), expected);
  EXPECT_EQ(clear_telemetry(DataFolder(under_file)).error(), expected);
}

TEST_F(LogStore, LogThatIsAFolderGivesEachCommandsText) {
  fs::create_directories(log());
  const std::string detail = "Is a directory (os error 21)";
  EXPECT_EQ(append_telemetry(data(), {make_event("a")}).error(), "Could not open log: " + detail);
  EXPECT_EQ(read_telemetry(data(), {0, 10}).error(), "Could not read log: " + detail);
  EXPECT_EQ(delete_telemetry_event(data(), "a").error(), "Could not read log: " + detail);
  EXPECT_EQ(read_all(log()).error(), "Could not read log: " + detail);
  EXPECT_EQ(clear_telemetry(data()).error(), "Could not clear log: " + detail);
  EXPECT_TRUE(fs::is_directory(log()));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(LogStore, InvalidUtf8FailsReadersUntilCleared) {
  fs::create_directories(folder());
  const std::string good = event_text(make_event("a")) + "\n";
  const std::string damaged = good + "\xC3\x28 stray bytes\n" + good;
  spit(log(), damaged);
  const std::string error = "Could not read log: the file is not valid UTF-8";
  EXPECT_EQ(read_telemetry(data(), {0, 10}).error(), error);
  EXPECT_EQ(read_telemetry(data(), {0, 10, "grok", "threats"}).error(), error);
  EXPECT_EQ(delete_telemetry_event(data(), "a").error(), error);
  EXPECT_EQ(slurp(log()), damaged);  // a failed delete changes nothing
  append({make_event("b")});         // appending never reads
  ASSERT_TRUE(clear_telemetry(data()));
  append({make_event("c")});
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"c"}));
}

TEST_F(LogStore, HugeMetadataRoundTrips) {
  TelemetryEvent big = make_event("big");
  big.metadata = nlohmann::json{{"blob", std::string(10 * 1024 * 1024, 'm')}};
  append({make_event("a"), big, make_event("b")});
  auto page = read_telemetry(data(), {1, 1});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].metadata->at("blob").get_ref<const std::string&>().size(), 10u * 1024 * 1024);
  EXPECT_EQ(page->total, 3u);
}

}  // namespace
}  // namespace corvella
