// The log store on real files in temporary folders.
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

namespace corvella {
namespace {

namespace fs = std::filesystem;
using test::make_event;
using test::slurp;
using test::spit;

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder. The
// data folder inside it does not exist until the test or a store call creates it.
class LogStore : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_.path() / "data" / "com.corvella.mini"; }
  DataFolder data() const { return folder(); }
  fs::path log() const { return folder() / "telemetry.jsonl"; }

  // ASSERT_TRUE returns from this helper only. After a failed append the test is marked as failed
  // but carries on with its next line.
  void append(const std::vector<TelemetryEvent>& events) {
    auto done = append_telemetry(data(), events);
    ASSERT_TRUE(done) << done.error();
  }

  // Gives the ids of a page in the order of its rows, which is newest first. A failed read is
  // recorded as a test failure and gives an empty list, with `total` left as the caller set it.
  // EXPECT is used because an ASSERT needs a function that returns void.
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

// An append of no events succeeds before anything is created, even the data folder.
TEST_F(LogStore, EmptyAppendTouchesNothing) {
  ASSERT_TRUE(append_telemetry(data(), {}));
  EXPECT_FALSE(fs::exists(folder()));
}

// Two calls with two events and one event give three line feeds, so the second call adds to the
// log and each event ends its own line.
TEST_F(LogStore, AppendCreatesFolderAndWritesOneLinePerEvent) {
  append({make_event("a"), make_event("b", "claude")});
  append({make_event("c")});
  const std::string text = slurp(log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  // The literal pins the file format: the order of the members, 1.0 written with its fraction, the
  // level as a plain integer, and no metadata member when the event has none.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            R"({"id":"a","created_at":"2026-12-15T10:00:00Z","session_id":"sess_1765792800000_k3x9","model":"grok",)"
            R"("event_type":"token_tick","tokens_consumed":1.0,"cost_usd":0.001,"rft_level":2,"wandb_mode":"LOCAL"})");
  auto all = read_all(log());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // `read_all` keeps the order of the file, oldest first, so the last append is at index 2. The
  // pages of `read_telemetry` run the other way.
  EXPECT_EQ((*all)[2].id, "c");
}

// With umask 022 a file asked for as 0666 becomes 0644 and a folder asked for as 0777 becomes
// 0755. The umask belongs to the whole process, so the old one is put back at the end for the
// tests that follow.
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
  // Three good lines lie among an empty line, a blank one, text that is not JSON, and JSON that
  // lacks required members. The carriage return after the second good line does not spoil it, and
  // the last line counts without its line feed.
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
  // The rewrite happens although no id matched. It drops the unreadable lines and the carriage
  // return, and it ends the last line with a line feed.
  EXPECT_EQ(slurp(log()), good_a + "\n" + good_b + "\n" + good_c + "\n");
}

TEST_F(LogStore, MissingLogIsEmpty) {
  // The start value 99 shows that the read really stores a total of 0 instead of leaving the
  // variable alone.
  std::uint64_t total = 99;
  EXPECT_TRUE(ids({0, 10}, &total).empty());
  EXPECT_EQ(total, 0u);
  auto all = read_all(log());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

// One window over the log of 120 events, with the number of rows expected and the id of the first.
struct PageCase {
  std::uint64_t offset, limit;
  std::size_t rows;
  const char* first;  // newest row of the page, or "" when empty
};

class Paging : public LogStore, public ::testing::WithParamInterface<PageCase> {};

// The log holds e0 to e119, oldest first. An offset of 100 skips e119 down to e20, so the page
// starts at e19 and has 20 rows although 50 were asked for. The total stays 120 whatever the
// window is.
TEST_P(Paging, NewestFirstWindow) {
  std::vector<TelemetryEvent> events;
  for (int i = 0; i < 120; ++i) events.push_back(make_event("e" + std::to_string(i)));
  append(events);
  const auto& c = GetParam();
  std::uint64_t total = 0;
  auto got = ids({c.offset, c.limit}, &total);
  EXPECT_EQ(total, 120u);
  // The size has to be settled first, because `front` on an empty vector is undefined. That is
  // also why `first` is compared only when rows are expected.
  ASSERT_EQ(got.size(), c.rows);
  if (c.rows) EXPECT_EQ(got.front(), c.first);
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
// The cases with kMax guard against adding offset and limit in 64 bits. 119 + kMax would wrap to
// 118 and lose the one row that is due, and kMax - 1 + 2 would wrap to 0. An offset past the end
// gives an empty page, not an error.
INSTANTIATE_TEST_SUITE_P(Pages, Paging,
                         ::testing::Values(PageCase{0, 10, 10, "e119"}, PageCase{100, 50, 20, "e19"},
                                           PageCase{200, 50, 0, ""}, PageCase{0, 0, 0, ""},
                                           PageCase{119, kMax, 1, "e0"}, PageCase{kMax, kMax, 0, ""},
                                           PageCase{kMax - 1, 2, 0, ""}));

// A pair of filters and the ids they let through. In `model` and `category`, nullopt means that no
// filter is given, which is not the same value as an empty string.
struct FilterCase {
  const char* name;
  std::optional<std::string> model;
  std::optional<std::string> category;
  std::vector<std::string> ids;  // newest first
};

class Filtering : public LogStore, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filtering, ModelAndCategory) {
  // t1 and t2 keep the default event type, token_tick. The others cover two kinds of blocked
  // event, a signature, and a model whose first letter lies outside ASCII.
  append({make_event("t1", "grok"), make_event("i1", "grok", "injection_blocked"),
          make_event("p1", "claude", "port_blocked"), make_event("s1", "dream", "agent_signature"),
          make_event("t2", "claude"), make_event("u1", "\xCE\xA9mega", "port_blocked")});
  // An event whose strings are escaped in the file is read like any other.
  spit(log(),
       slurp(log()) +
           R"({"id":"x1","created_at":"c","session_id":"s","model":"gr\u006Fk","event_type":"port\u005fblocked",)"
           R"("tokens_consumed":0,"cost_usd":0,"rft_level":1,"wandb_mode":"LIVE"})" +
           "\n");
  const auto& c = GetParam();
  std::uint64_t total = 0;
  // The limit of 100 is far above the seven events in the log, so the page holds every match and
  // the total must equal its size.
  EXPECT_EQ(ids({0, 100, c.model, c.category}, &total), c.ids);
  EXPECT_EQ(total, c.ids.size());
}

// The model filter finds a part of the name and ignores case, also outside ASCII, and an empty one
// filters nothing. The category is compared exactly: "threats" takes both kinds of blocked event,
// while "THREATS" is an unknown category and lets everything through. Two filters together must
// both match, which leaves x1 and i1 in the last case.
INSTANTIATE_TEST_SUITE_P(
    Filters, Filtering,
    ::testing::Values(FilterCase{"none", std::nullopt, std::nullopt, {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"empty_model", "", std::nullopt, {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"model_upper", "CLA", std::nullopt, {"t2", "p1"}},
                      FilterCase{"model_unicode", "\xCF\x89MEG", std::nullopt, {"u1"}},  // ω matches Ω
                      FilterCase{"model_no_match", "zzz", std::nullopt, {}},
                      FilterCase{"tokens", std::nullopt, "tokens", {"t2", "t1"}},
                      FilterCase{"threats", std::nullopt, "threats", {"x1", "u1", "p1", "i1"}},
                      FilterCase{"signatures", std::nullopt, "signatures", {"s1"}},
                      FilterCase{"category_all", std::nullopt, "all", {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"category_case", std::nullopt, "THREATS", {"x1", "u1", "t2", "s1", "p1", "i1", "t1"}},
                      FilterCase{"threats_and_grok", "grok", "threats", {"x1", "i1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogStore, DeleteRemovesEveryMatchAndRewritesOtherwise) {
  // The two events named dup are not neighbours, so a delete that stopped at the first match would
  // leave the newer one.
  append({make_event("a"), make_event("dup"), make_event("b"), make_event("dup")});
  ASSERT_TRUE(delete_telemetry_event(data(), "dup"));
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(delete_telemetry_event(data(), "unknown"));
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"b", "a"}));
  // No rewrite leaves its temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

// A delete rewrites the log even when nothing matches, so on a missing log it writes an empty one
// and succeeds.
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

// Asking for the path also creates the data folder, which nothing in this test has done before.
TEST_F(LogStore, PathIsInTheDataFolder) {
  auto path = telemetry_file_path(data());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, log().string());
  EXPECT_TRUE(fs::is_directory(folder()));

  // The byte FF never occurs in UTF-8. Linux allows it in a file name, but the returned text has
  // the replacement character U+FFFD, bytes EF BF BD, in its place.
  const fs::path odd = temp_.path() / "bad\xFFname";
  auto shown = telemetry_file_path(DataFolder(odd));
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (temp_.path() / "bad\xEF\xBF\xBDname" / "telemetry.jsonl").string());
}

TEST_F(LogStore, PathErrors) {
  // A DataFolder can carry a failure instead of a path. Each command then stops there and passes
  // the reason on behind its own prefix.
  EXPECT_EQ(telemetry_file_path(DataFolder(Failure{"no home"})).error(), "No app data directory: no home");
  EXPECT_EQ(read_telemetry(DataFolder(Failure{"no home"}), {0, 1}).error(), "No app data directory: no home");

  // A regular file where a parent folder should be makes creating the data folder fail with error
  // 20. All three commands report the same text, since each needs the folder before it touches the
  // log.
  spit(temp_.path() / "file", "x");
  const fs::path under_file = temp_.path() / "file" / "data";
  const std::string expected = "Could not create " + under_file.string() + ": Not a directory (os error 20)";
  EXPECT_EQ(telemetry_file_path(DataFolder(under_file)).error(), expected);
  EXPECT_EQ(append_telemetry(DataFolder(under_file), {make_event("a")}).error(), expected);
  EXPECT_EQ(clear_telemetry(DataFolder(under_file)).error(), expected);
}

TEST_F(LogStore, LogThatIsAFolderGivesEachCommandsText) {
  // This creates a folder at the very path of the log, so each command fails at its own step and
  // its prefix names that step.
  fs::create_directories(log());
  const std::string detail = "Is a directory (os error 21)";
  EXPECT_EQ(append_telemetry(data(), {make_event("a")}).error(), "Could not open log: " + detail);
  EXPECT_EQ(read_telemetry(data(), {0, 10}).error(), "Could not read log: " + detail);
  EXPECT_EQ(delete_telemetry_event(data(), "a").error(), "Could not read log: " + detail);
  EXPECT_EQ(read_all(log()).error(), "Could not read log: " + detail);
  EXPECT_EQ(clear_telemetry(data()).error(), "Could not clear log: " + detail);
  // The folder at the log's path is empty, so a plain remove would have deleted it. Clearing must
  // refuse anything that is not a regular file.
  EXPECT_TRUE(fs::is_directory(log()));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(LogStore, InvalidUtf8FailsReadersUntilCleared) {
  fs::create_directories(folder());
  const std::string good = event_text(make_event("a")) + "\n";
  // C3 opens a sequence of two bytes, and 28 cannot be its second byte. Unlike a line of bad JSON,
  // which is skipped, this makes the whole read fail, although good lines stand on both sides.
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
  // An offset of 1 and a limit of 1 pick the middle event, the large one, so its neighbours must
  // have been told apart correctly around a line of more than 10 MB.
  auto page = read_telemetry(data(), {1, 1});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 1u);
  // `get_ref` looks at the string in place, without a copy of its 10 MB.
  EXPECT_EQ(page->rows[0].metadata->at("blob").get_ref<const std::string&>().size(), 10u * 1024 * 1024);
  EXPECT_EQ(page->total, 3u);
}

// Builds a log of `count` events, each line padded to about `line_bytes` (0: as
// short as an event gets).
void fill(const fs::path& log, std::size_t count, std::size_t line_bytes) {
  fs::create_directories(log.parent_path());
  std::vector<TelemetryEvent> events;
  events.reserve(count);
  // An unpadded line is about 200 bytes long, so only the rest is padded. The test for long logs
  // asks for 230 and gets 30 bytes of padding, plus the few that the metadata member itself takes.
  const std::size_t pad = line_bytes > 200 ? line_bytes - 200 : 0;
  for (std::size_t i = 0; i < count; ++i) {
    events.push_back(make_event("e" + std::to_string(i)));
    // Without the time and the session id a line is some 40 bytes shorter, which lets 55 000
    // events stay below the size bound.
    if (line_bytes == 0) events.back().created_at = events.back().session_id = "";
    if (pad) events.back().metadata = nlohmann::json{{"p", std::string(pad, 'x')}};
  }
  ASSERT_TRUE(write_all(log, events));
}

// The log starts with e0 to e50000, and the append makes 50 002 events. Keeping the newest 50 000
// drops e0 and e1, so the row at the far end of the window is e2.
TEST_F(LogStore, TrimKeepsNewestWhenBothBoundsAreExceeded) {
  fill(log(), kKeptEvents + 1, 230);
  ASSERT_GT(fs::file_size(log()), kTrimAboveBytes);
  append({make_event("new")});
  std::uint64_t total = 0;
  auto newest = ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents);
  EXPECT_EQ(newest, (std::vector<std::string>{"new"}));
  EXPECT_EQ(ids({kKeptEvents - 1, 1}), (std::vector<std::string>{"e2"}));
}

TEST_F(LogStore, NoTrimWhenOnlyOneBoundIsExceeded) {
  // Large but few events.
  fill(log(), 100, 110'000);
  // 100 lines of about 110 000 bytes make roughly 11 MB, above the size bound with far fewer
  // events than the count bound.
  ASSERT_GT(fs::file_size(log()), kTrimAboveBytes);
  append({make_event("new")});
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, 101u);

  // Many but small events.
  fill(log(), kKeptEvents + 5000, 0);
  // The margin of 1000 bytes leaves room for the line appended next, so the log is still within
  // the size bound when the append judges it.
  ASSERT_LE(fs::file_size(log()), kTrimAboveBytes - 1000);
  append({make_event("new")});
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents + 5001);
}

TEST_F(LogStore, LargeLogIsJudgedByItsReadableEvents) {
  // More lines than the log keeps, but damaged ones among them: nothing is trimmed,
  // so the damaged lines stay.
  fill(log(), kKeptEvents - 5, 230);
  ASSERT_GT(fs::file_size(log()), kTrimAboveBytes);
  // The log now has 49 995 good lines, ten empty ones and a damaged one, which is 50 006 lines in
  // all. With the new event 49 996 are readable, so the count bound is not passed.
  spit(log(), slurp(log()) + std::string(10, '\n') + "{\"id\":\"damaged\"}\n");
  append({make_event("new")});
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents - 4);
  // A rewrite would have dropped the damaged line, so finding it shows that the log was left as it
  // was.
  EXPECT_NE(slurp(log()).find("damaged"), std::string::npos);

  // Above the size bound with few lines, a log that is not text still fails the
  // append after its line is written.
  fill(log(), 100, 110'000);
  spit(log(), slurp(log()) + "\xC3\x28\n");
  auto done = append_telemetry(data(), {make_event("last")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not read log: the file is not valid UTF-8");
  // An append that reports this error has still stored its event. A caller that tried again would
  // store it twice.
  EXPECT_NE(slurp(log()).find("\"last\""), std::string::npos);
}

// Lines of events whose sizes add up to exactly `bytes`: `count` events, the first
// padded to make up the difference.
std::string lines_of_size(std::size_t count, std::size_t bytes, const std::string& prefix = "e") {
  std::vector<std::string> lines;
  std::size_t total = 0;
  // Leaving out the time and the session id keeps the lines short enough for 50 000 of them to fit
  // below the size bound, with room left for padding.
  auto event = [&](std::size_t i) {
    auto e = make_event(prefix + std::to_string(i));
    e.created_at = e.session_id = "";
    return e;
  };
  for (std::size_t i = 0; i < count; ++i) {
    lines.push_back(event_text(event(i)) + "\n");
    total += lines.back().size();
  }
  auto first = event(0);
  first.metadata = nlohmann::json{{"p", ""}};
  // The length of the first line with an empty padding string and its line feed. From here each x
  // adds exactly one byte, because x needs no escape in JSON.
  const std::size_t padded = event_text(first).size() + 1;
  // If the lines were already longer than `bytes`, the unsigned subtraction below would wrap to a
  // huge padding.
  EXPECT_LE(total - lines[0].size() + padded, bytes);
  // Say the plain lines add up to 1060 bytes, the first of them 160, and its padded form takes
  // 180. For a target of 1100 that gives 1060 - 160 + 180 = 1080, so 20 x are added.
  first.metadata = nlohmann::json{{"p", std::string(bytes - (total - lines[0].size() + padded), 'x')}};
  lines[0] = event_text(first) + "\n";
  std::string text;
  text.reserve(bytes);
  for (const auto& l : lines) text += l;
  EXPECT_EQ(text.size(), bytes);
  return text;
}

// Counts line feeds, so a last line that lacks one is not counted.
std::size_t count_lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Both sizes describe the log after the append, because that is the moment at which the trim is
// decided.
struct TrimCase {
  const char* name;
  std::size_t events_after;  // readable events once the new one is appended
  std::size_t bytes_after;   // size of the log once the new one is appended
  bool trims;
};

class TrimBounds : public LogStore, public ::testing::WithParamInterface<TrimCase> {};

// Both sides of both bounds: the size (exactly 10 000 000 bytes is not above it) and
// the count (exactly 50 000 readable events is not above it).
TEST_P(TrimBounds, TrimsOnlyAboveBothBounds) {
  const auto& c = GetParam();
  fs::create_directories(folder());
  const std::string appended = event_text(make_event("new")) + "\n";
  // The log is built one event and one line short of the case, so that the append lands exactly on
  // the sizes wanted.
  spit(log(), lines_of_size(c.events_after - 1, c.bytes_after - appended.size()));
  append({make_event("new")});
  const std::string text = slurp(log());
  if (!c.trims) {
    // An equal size and line count show that the append added its line and nothing was rewritten.
    EXPECT_EQ(text.size(), c.bytes_after);
    EXPECT_EQ(count_lines(text), c.events_after);
    return;
  }
  // Exactly the newest 50 000 are left, the oldest dropped, the rest as they were.
  EXPECT_EQ(count_lines(text), kKeptEvents);
  std::uint64_t total = 0;
  EXPECT_EQ(ids({0, 1}, &total), (std::vector<std::string>{"new"}));
  EXPECT_EQ(total, kKeptEvents);
  // With 50 007 events after the append, 7 are dropped. Those are e0 to e6, so the oldest one left
  // is e7.
  const std::size_t dropped = c.events_after - kKeptEvents;
  EXPECT_EQ(ids({kKeptEvents - 1, 1}), (std::vector<std::string>{"e" + std::to_string(dropped)}));
}

// The first two cases differ by a single byte and the next two by a single event, so a comparison
// that is off by one fails on one side or the other.
INSTANTIATE_TEST_SUITE_P(Bounds, TrimBounds,
                         ::testing::Values(TrimCase{"size_at_bound", kKeptEvents + 1, kTrimAboveBytes, false},
                                           TrimCase{"size_one_above", kKeptEvents + 1, kTrimAboveBytes + 1, true},
                                           TrimCase{"count_at_bound", kKeptEvents, kTrimAboveBytes + 5000, false},
                                           TrimCase{"count_one_above", kKeptEvents + 1, kTrimAboveBytes + 5000, true},
                                           TrimCase{"count_far_above", kKeptEvents + 7, kTrimAboveBytes + 5000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogStore, TrimDropsDamagedLinesInBothPartsAndKeepsTheRestAsWritten) {
  fs::create_directories(folder());
  std::vector<std::string> good;
  for (std::size_t i = 0; i < kKeptEvents + 2; ++i) {
    auto e = make_event("e" + std::to_string(i));
    // Fractions such as 0.1 * 3, which needs 17 digits, and a key outside ASCII would show any
    // change in how a kept line is written.
    e.metadata = nlohmann::json{{"p", std::string(150, 'x')}, {"\xC3\xA9t\xC3\xA9", 0.1 * static_cast<double>(i)}};
    good.push_back(event_text(e));
  }
  // An edited but readable line: extra member, other order, spaces, a carriage return.
  const std::string edited =
      R"({ "model":"dream", "id":"edited","created_at":"c","session_id":"s","event_type":"token_tick",)"
      R"("tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LOCAL","extra":[1,{"z":null}] })";
  std::string text;
  for (std::size_t i = 0; i < good.size(); ++i) {
    text += good[i] + "\n";
    if (i == 0) text += "{\"id\":\"damaged-dropped\"}\n\n";                // in the dropped part
    // The object lacks its closing brace and a blank line follows. Both lie among the lines that
    // are kept, so the trim cannot simply copy the tail of the file.
    if (i == good.size() - 10) text += "{\"id\":\"damaged-kept\"\n   \n";  // in the kept part
    if (i == good.size() - 5) text += edited + "\r\n";
  }
  spit(log(), text);
  append({make_event("new")});
  // Readable: e0 … e50001, edited, new (50 004); kept: the newest 50 000.
  std::string expected;
  // 50 004 readable events are four too many, so e0 to e3 go and the kept part starts at index 4.
  for (std::size_t i = 4; i < good.size(); ++i) {
    expected += good[i] + "\n";
    // The edited line keeps its spaces, member order and extra member, and loses only its carriage
    // return. Reading it and writing it anew would change it.
    if (i == good.size() - 5) expected += edited + "\n";
  }
  expected += event_text(make_event("new")) + "\n";
  // EXPECT_TRUE on a comparison prints only this message on failure, where EXPECT_EQ would print
  // megabytes of log.
  EXPECT_TRUE(slurp(log()) == expected) << "the trimmed log differs from the newest lines as written";
  std::uint64_t total = 0;
  ids({0, 1}, &total);
  EXPECT_EQ(total, kKeptEvents);
}

// Writing an event, reading it back and writing it again must give the same bytes. Otherwise a
// delete, which rewrites the log, would alter events it was not asked to touch.
TEST_F(LogStore, LinesThisProgramWritesAreWrittenAgainUnchanged) {
  std::vector<TelemetryEvent> events = {make_event("plain")};
  auto add = [&](nlohmann::json metadata, const std::string& model = "grok") {
    events.push_back(make_event("m" + std::to_string(events.size()), model));
    events.back().metadata = std::move(metadata);
  };
  // 0.1 + 0.2 is not the double 0.3 and needs 17 digits to come back exactly.
  add({{"input_rate_per_token", 0.000003}, {"running_total_cost_usd", 0.1 + 0.2}, {"channel_active", true}});
  // nlohmann::json sorts object members by key, so z is written after a and m both times. The sign
  // of -0.0 has to survive as well.
  add({{"z", 1}, {"a", {{"y", -0.0}, {"b", nullptr}}}, {"m", {1, 2.5, "x", false}}});
  // These sit at the edges of the number types: the smallest positive double, the largest unsigned
  // 64-bit integer, and a negative integer next to the signed minimum.
  add({{"big", 1e300}, {"small", 5e-324}, {"int", 18446744073709551615ull}, {"neg", -9223372036854775807ll}});
  // Quotes, a backslash, control characters, and characters of two, four and three bytes pass
  // through the escaping, and the model name holds a quote too.
  add({{"quote", "say \"hi\"\\ \n\t\x01"}, {"unicode", "\xCE\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8"}}, "cl\"aude");
  // Metadata need not be an object: an array and, in the next call, a bare string have to come
  // back as well.
  add(nlohmann::json::array({1, "two", nlohmann::json::object()}));
  add("just text");
  events.push_back(make_event("tokens"));
  events.back().tokens_consumed = 1234567.0;
  events.back().cost_usd = 0.1 + 0.7;
  EventLineCheck check;
  for (const auto& e : events) {
    const std::string line = event_text(e);
    auto read = event_from_line(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(event_text(*read), line);
    // The check takes a line with kPadding bytes after it. The view leaves them out, so they are
    // not part of the text that is judged.
    const std::string padded = line + std::string(EventLineCheck::kPadding, '\0');
    EXPECT_TRUE(check.readable(std::string_view(padded.data(), line.size()), EventLineCheck::kPadding)) << line;
  }
}

// The quick check of the trim gives the full reader's verdict on every line.
TEST(EventLineCheck, AgreesWithTheFullReader) {
  // Holds every required member but no braces, so each case can add a member, break the end or
  // wrap it differently. A member added after it repeats one that is already there.
  const std::string base =
      R"("id":"a","created_at":"c","session_id":"s","model":"grok","event_type":"t","tokens_consumed":1.5,)"
      R"("cost_usd":0,"rft_level":2,"wandb_mode":"LOCAL")";
  // The cases sit where two JSON readers tend to differ: repeated members, text after the object,
  // 4294967295 and one more for a 32-bit level, numbers beyond a double, a lone surrogate, a raw
  // tab, deep nesting and a byte order mark.
  const std::vector<std::string> lines = {
      "{" + base + "}",
      "{" + base + R"(,"metadata":null})",
      "{" + base + R"(,"metadata":{"a":[1,2,{"b":true}]}})",
      "{" + base + R"(,"extra":[1,2)",
      "{" + base + "} x",
      "{" + base + "}{}",
      "  {" + base + "}  ",
      "{" + base + R"(,"rft_level":-0})",
      "{" + base + R"(,"rft_level":4294967295})",
      "{" + base + R"(,"rft_level":4294967296})",
      "{" + base + R"(,"rft_level":2.0})",
      "{" + base + R"(,"tokens_consumed":1e400})",
      "{" + base + R"(,"tokens_consumed":"1"})",
      "{" + base + R"(,"tokens_consumed":123456789012345678901234567890})",
      "{" + base + R"(,"metadata":{"x":1e400}})",
      "{" + base + R"(,"metadata":{"x":01}})",
      "{" + base + R"(,"metadata":{"x":tru}})",
      "{" + base + R"(,"metadata":{"x":nul}})",
      "{" + base + R"(,"metadata":[1,]})",
      "{" + base + R"(,"id":7})",
      "{" + base + R"(,"id":"again"})",
      "{" + base + R"(,"model":"gr\u006fk"})",
      "{" + base + R"(,"model":"\ud800"})",
      "{" + base + ",\"model\":\"tab\there\"}",
      "{" + base + R"(,"metadata":)" + std::string(600, '[') + std::string(600, ']') + "}",
      "{" + base + R"(,"metadata":)" + std::string(100, '[') + std::string(100, ']') + "}",
      R"({"id":"a","created_at":"c","session_id":"s","model":"grok"})",
      "[" + base + "]",
      "\"text\"",
      "",
      "\xEF\xBB\xBF{" + base + "}",
  };
  // One check object serves all the lines, so a damaged line must not spoil the verdict on the
  // next one.
  EventLineCheck check;
  for (const auto& line : lines) {
    const std::string padded = line + std::string(EventLineCheck::kPadding, '\0');
    // The expected verdict comes from the full reader itself and is not written down per line. The
    // trim decides with this check what to keep, so a difference would drop an event that readers
    // still show.
    EXPECT_EQ(check.readable(std::string_view(padded.data(), line.size()), EventLineCheck::kPadding),
              event_from_line(line).has_value())
        << line.substr(0, 200);
  }
}

// The append waits for the log's lock: held here as another process would hold it.
TEST_F(LogStore, AppendWaitsForTheLock) {
  append({make_event("a")});
  const std::string before = slurp(log());
  // The lock is taken on the folder and not on the log. The log can be removed or replaced by a
  // rename, and a lock on the old file would then guard nothing.
  const int folder_fd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder_fd, 0);
  // A second descriptor for the same folder conflicts with this lock even in the same process, so
  // a thread can play the part of the other program.
  ASSERT_EQ(::flock(folder_fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread appender([&] {
    EXPECT_TRUE(append_telemetry(data(), {make_event("b")}));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // `done` is set only after the append has returned, and the log is compared as well, so a line
  // written early would be noticed too.
  EXPECT_FALSE(done) << "the append ran while the lock was held";
  EXPECT_EQ(slurp(log()), before);
  ::flock(folder_fd, LOCK_UN);
  // The join comes after the unlock, since the appender would otherwise wait forever for a lock
  // this thread still holds.
  appender.join();
  ::close(folder_fd);
  EXPECT_TRUE(done);
  EXPECT_EQ(ids({0, 10}), (std::vector<std::string>{"b", "a"}));
}

TEST_F(LogStore, LinksAndOtherNonFilesAreNeverFollowedOrReplaced) {
  fs::create_directories(folder());
  const fs::path target = temp_.path() / "elsewhere.txt";
  const std::string target_text = event_text(make_event("outside")) + "\n";
  spit(target, target_text);
  const std::string link = "Too many levels of symbolic links (os error 40)";
  // One kind of entry at the log's path: how to make it, and the detail that follows each
  // command's own prefix.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"link", [&] { fs::create_symlink(target, log()); }, link},
      {"dangling link", [&] { fs::create_symlink(temp_.path() / "nowhere", log()); }, link},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(log().c_str(), 0644), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const bool fifo = std::string(c.name) == "fifo";
    // The FIFO has no reader, so an open for writing that does not wait fails with error 6. An
    // open that waited would hang the test here.
    EXPECT_EQ(append_telemetry(data(), {make_event("a")}).error(),
              "Could not open log: " + (fifo ? std::string("No such device or address (os error 6)") : c.detail));
    EXPECT_EQ(read_telemetry(data(), {0, 10}).error(), "Could not read log: " + c.detail);
    EXPECT_EQ(delete_telemetry_event(data(), "a").error(), "Could not read log: " + c.detail);
    EXPECT_EQ(write_all(log(), {make_event("a")}).error(), "Could not write log: " + c.detail);
    EXPECT_EQ(clear_telemetry(data()).error(), "Could not clear log: " + c.detail);
    // The target holds a valid event line, so a command that followed the link would have had
    // something to read, change or delete.
    EXPECT_EQ(slurp(target), target_text);
    EXPECT_FALSE(fs::exists(temp_.path() / "nowhere"));
    // The status of the entry itself is asked for, without following it, so a link replaced by a
    // real file would be noticed.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log())));
    // A single entry means that the refused commands left no temporary file next to the log.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
    fs::remove(log());
  }
}

TEST_F(LogStore, RewritesKeepTheModeOfTheLog) {
  const mode_t old = ::umask(022);
  // 0664 is more than umask 022 gives a new file, and 0600 is less. The rewritten log must
  // therefore copy the old mode and not rely on the umask.
  for (mode_t mode : {0444, 0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    append({make_event("a"), make_event("b")});
    ASSERT_EQ(::chmod(log().c_str(), mode), 0);
    auto deleted = delete_telemetry_event(data(), "a");
    struct stat info {};
    ASSERT_EQ(::stat(log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    // An ordinary user cannot write a log of mode 0444, so there only the unchanged mode is
    // checked. Root passes in every case.
    if (::geteuid() == 0 || (mode & 0200)) {
      EXPECT_TRUE(deleted) << deleted.error();
    }
    // Removing the log lets the next round's append create it afresh. That append could not open a
    // 0444 log as an ordinary user.
    ASSERT_TRUE(clear_telemetry(data()));
  }
  ::umask(old);
}

// A user who could not write the log in place cannot replace it by a rename either.
TEST_F(LogStore, RewriteRefusesALogTheUserCouldNotWrite) {
  append({make_event("a"), make_event("b")});
  ASSERT_EQ(::chmod(log().c_str(), 0444), 0);
  const std::string before = slurp(log());
  // A folder anyone may write in: only the file's own bits stop the rewrite.
  fs::permissions(temp_.path(), fs::perms::all);
  fs::permissions(temp_.path() / "data", fs::perms::all);
  fs::permissions(folder(), fs::perms::all);
  // Changing the user cannot be undone, so a child process does it and the parent keeps the rights
  // to check the log and tidy up.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed while the process is still root, because afterwards it would lack the
    // right to. Without root this step is skipped, and the 0444 mode already stops the owner.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto deleted = delete_telemetry_event(data(), "a");
    if (deleted) ::_exit(1);
    ::_exit(deleted.error() == "Could not write log: Permission denied (os error 13)" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only a child that ended by itself has an exit status to read. One killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the delete went through; 2: another error; 3: no other user";
  EXPECT_EQ(slurp(log()), before);
  struct stat info {};
  ASSERT_EQ(::stat(log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(LogStore, AppendRefusesOversizedTextFields) {
  for (const char* field : {"id", "created_at", "session_id", "model", "event_type", "wandb_mode"}) {
    SCOPED_TRACE(field);
    // Builds an event with just the field under test set to `size` bytes, so the name in the error
    // can only come from that field.
    auto event = [&](std::size_t size) {
      auto e = make_event("x");
      const std::string value(size, 'v');
      const std::string name = field;
      if (name == "id") e.id = value;
      if (name == "created_at") e.created_at = value;
      if (name == "session_id") e.session_id = value;
      if (name == "model") e.model = value;
      if (name == "event_type") e.event_type = value;
      if (name == "wandb_mode") e.wandb_mode = value;
      return e;
    };
    // The oversized event is second in the batch and is reported as event 2, so events are counted
    // from 1.
    auto refused = append_telemetry(data(), {make_event("ok"), event(kMaxFieldBytes + 1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not append: field `" + std::string(field) + "` of event 2 is " +
                                   std::to_string(kMaxFieldBytes + 1) + " bytes long; a field holds at most " +
                                   std::to_string(kMaxFieldBytes) + " bytes");
    EXPECT_FALSE(fs::exists(log()));  // nothing of the batch is written
    // Exactly kMaxFieldBytes passes, which pins the bound from the other side. The clear then lets
    // the next field start without a log.
    append({event(kMaxFieldBytes)});
    ASSERT_TRUE(clear_telemetry(data()));
  }
}

// A log edited by hand can hold fields far longer than an append accepts. A page for
// display carries each of them cut to the bound, the id whole and no metadata; the log
// and every other read keep them whole.
TEST_F(LogStore, DisplayPagesCutLongFieldsAndLeaveTheLogWhole) {
  struct Field {
    const char* name;
    // A pointer to member lets one loop write and check each field in turn without a branch per
    // name.
    std::string TelemetryEvent::*member;
  };
  const Field fields[] = {{"created_at", &TelemetryEvent::created_at},
                          {"session_id", &TelemetryEvent::session_id},
                          {"model", &TelemetryEvent::model},
                          {"event_type", &TelemetryEvent::event_type},
                          {"wandb_mode", &TelemetryEvent::wandb_mode}};
  // With a bound of 1024 bytes the sign fills bytes 1023 to 1025. Cutting inside it would leave
  // text that is not valid UTF-8, so the cut moves back to 1022.
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string ellipsis = "\xE2\x80\xA6";
  // value written, value a display page shows
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kMaxFieldBytes, 'v'), std::string(kMaxFieldBytes, 'v')},
      {std::string(kMaxFieldBytes + 1, 'v'), std::string(kMaxFieldBytes, 'v') + ellipsis},
      {std::string(5'000'000, 'v'), std::string(kMaxFieldBytes, 'v') + ellipsis},
      // 1022 bytes and a euro sign across the bound: the sign goes whole.
      {std::string(kMaxFieldBytes - 2, 'v') + euro + "tail", std::string(kMaxFieldBytes - 2, 'v') + ellipsis},
  };
  fs::create_directories(folder());
  for (const auto& field : fields) {
    for (const auto& [written, shown] : cases) {
      SCOPED_TRACE(std::string(field.name) + " of " + std::to_string(written.size()) + " bytes");
      // The id is longer than the bound as well, so the check below can show that it is left
      // whole.
      auto huge = make_event(std::string(2000, 'i'));
      huge.*field.member = written;
      huge.metadata = nlohmann::json{{"blob", std::string(100, 'b')}};
      // Written by hand: an append refuses such fields.
      spit(log(), event_text(make_event("older")) + "\n" + event_text(huge) + "\n");
      const std::string file = slurp(log());

      TelemetryQuery query{.offset = 0, .limit = 50};
      query.for_display = true;
      auto page = read_telemetry(data(), query);
      ASSERT_TRUE(page) << page.error();
      ASSERT_EQ(page->rows.size(), 2u);
      const TelemetryEvent& row = page->rows[0];
      EXPECT_EQ(row.*field.member, shown);
      // `cut` speaks for the page as a whole. It stays false in the first case, where the field
      // has exactly the length allowed.
      EXPECT_EQ(page->cut, written != shown);
      EXPECT_EQ(row.id, huge.id);  // the id names the event to delete: never cut
      EXPECT_FALSE(row.metadata);
      // A short event on the same page comes through unchanged.
      EXPECT_EQ(event_text(page->rows[1]), event_text(make_event("older")));
      EXPECT_EQ(slurp(log()), file);

      auto whole = read_telemetry(data(), TelemetryQuery{.offset = 0, .limit = 50});
      ASSERT_TRUE(whole) << whole.error();
      // The same query without `for_display` gives the event byte for byte, including its
      // metadata.
      EXPECT_EQ(event_text(whole->rows[0]), event_text(huge));
      EXPECT_FALSE(whole->cut);
    }
  }
}

// The filters still judge the whole field; only the rows of the page are cut.
TEST_F(LogStore, DisplayPagesFilterOnTheWholeField) {
  // The model is 5006 bytes long and Claude starts at byte 5001, far behind the cut. The filter
  // "mclaude" needs the last m and the name together, so a filter on the shortened text would find
  // nothing.
  auto huge = make_event("huge", std::string(5'000, 'm') + "Claude");
  fs::create_directories(folder());
  spit(log(), event_text(make_event("a", "grok")) + "\n" + event_text(huge) + "\n");
  TelemetryQuery query{.offset = 0, .limit = 50, .model_filter = "mclaude"};
  query.for_display = true;
  auto page = read_telemetry(data(), query);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 1u);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].model, std::string(kMaxFieldBytes, 'm') + "\xE2\x80\xA6");
  EXPECT_TRUE(page->cut);
  query.offset = 1;  // the cut row outside the page: nothing on the page was cut
  page = read_telemetry(data(), query);
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->rows.empty());
  EXPECT_FALSE(page->cut);
}

}  // namespace
}  // namespace corvella
