// The log store against other writers and odd files: the lock, links and other
// non-files, the log's mode, and oversized fields.
#include "log_store_fixture.h"

namespace corvella {
namespace {

using namespace log_store_test;

// The append waits for the log's lock: held here as another process would hold it.
TEST_F(LogStore, AppendWaitsForTheLock) {
  // This first append creates the folder, which has to exist before it can be opened and locked
  // below.
  append({make_event("a")});
  const std::string before = slurp(log());
  const int folder_fd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder_fd, 0);
  // An flock belongs to the open file description, so a descriptor the append opens for itself
  // conflicts with this one even inside a single process.
  ASSERT_EQ(::flock(folder_fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread appender([&] {
    EXPECT_TRUE(append_telemetry(data(), {make_event("b")}));
    done = true;
  });
  // An append that honours the lock cannot finish during this wait, however slow the machine is. A
  // shorter wait would only make an append that ignores the lock harder to notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the append ran while the lock was held";
  EXPECT_EQ(slurp(log()), before);
  ::flock(folder_fd, LOCK_UN);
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
    // Opening a FIFO for writing alone without blocking fails with error 6 when nobody reads it.
    // The append therefore meets this error at the open, while the other commands report the kind
    // of file.
    EXPECT_EQ(append_telemetry(data(), {make_event("a")}).error(),
              "Could not open log: " + (fifo ? std::string("No such device or address (os error 6)") : c.detail));
    EXPECT_EQ(read_telemetry(data(), {0, 10}).error(), "Could not read log: " + c.detail);
    EXPECT_EQ(delete_telemetry_event(data(), "a").error(), "Could not read log: " + c.detail);
    EXPECT_EQ(write_all(log(), {make_event("a")}).error(), "Could not write log: " + c.detail);
    EXPECT_EQ(clear_telemetry(data()).error(), "Could not clear log: " + c.detail);
    EXPECT_EQ(slurp(target), target_text);
    // `exists` follows links, so this shows that no file was created through the dangling link.
    EXPECT_FALSE(fs::exists(temp_.path() / "nowhere"));
    // `symlink_status` looks at the entry itself. A rewrite that renamed a new file over the link
    // or the FIFO would show up here as a regular file.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log())));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
    fs::remove(log());
  }
}

TEST_F(LogStore, RewritesKeepTheModeOfTheLog) {
  const mode_t old = ::umask(022);
  for (mode_t mode : {0444, 0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    append({make_event("a"), make_event("b")});
    ASSERT_EQ(::chmod(log().c_str(), mode), 0);
    auto deleted = delete_telemetry_event(data(), "a");
    struct stat info {};
    ASSERT_EQ(::stat(log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    // Root is not held back by the mode bits, and an owner needs 0200 to write. For 0444 under an
    // ordinary user the result of the delete is left open and only the mode is checked.
    if (::geteuid() == 0 || (mode & 0200)) {
      EXPECT_TRUE(deleted) << deleted.error();
    }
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
  // The child gives up its user for good, so this happens in a process of its own and the test
  // keeps its rights for the checks that follow.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is no longer root, the process may not change its
    // group any more.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto deleted = delete_telemetry_event(data(), "a");
    // `_exit` ends the child without running the destructors and exit handlers it inherited from
    // the test process. The result travels back as the exit status.
    if (deleted) ::_exit(1);
    ::_exit(deleted.error() == "Could not write log: Permission denied (os error 13)" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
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
    // A good event stands before the oversized one, so the message has to count events from 1 and
    // the refusal has to cover the good one too.
    auto refused = append_telemetry(data(), {make_event("ok"), event(kMaxFieldBytes + 1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not append: field `" + std::string(field) + "` of event 2 is " +
                                   std::to_string(kMaxFieldBytes + 1) + " bytes long; a field holds at most " +
                                   std::to_string(kMaxFieldBytes) + " bytes");
    EXPECT_FALSE(fs::exists(log()));  // nothing of the batch is written
    // A field of exactly kMaxFieldBytes is still accepted: the bound itself is allowed.
    append({event(kMaxFieldBytes)});
    ASSERT_TRUE(clear_telemetry(data()));
  }
}

}  // namespace
}  // namespace corvella
