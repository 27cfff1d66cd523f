// .env discovery on temporary home folders built by each test, and the parsing of
// their lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "env_files.h"

namespace {

namespace fs = std::filesystem;
using corvella::vault::EnvVariables;
using corvella::vault::find_env_files;
using corvella::vault::find_env_files_in;
using corvella::vault::parse_env;
using corvella::vault::read_env_file;
using corvella::vault::read_env_file_in;
using Paths = std::vector<std::string>;

// A temporary folder, removed with everything in it at the end of the test.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "corvella-env-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directory(home_);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& home() const { return home_; }
  const fs::path& outside() const { return root_; }
  std::string path(const std::string& relative) const { return (home_ / relative).string(); }

  // A file at `relative` (folders made as needed).
  std::string file(const std::string& relative, const std::string& content = "A=1\n") const {
    const fs::path p = home_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  void folder(const std::string& relative) const { fs::create_directories(home_ / relative); }
  void link(const fs::path& target, const std::string& relative) const {
    fs::create_directories((home_ / relative).parent_path());
    fs::create_symlink(target, home_ / relative);
  }

 private:
  fs::path root_, home_;
};

// Sets environment variables for one test and puts the old values back.
class EnvOverride {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(FindEnvFiles, FollowsTheNameDepthAndSkipRules) {
  TempHome t;
  Paths expected = {
      t.file(".env"),  // met by the first check and by the walk: listed once
      t.file(".env.local"),
      t.file(".env."),  // five bytes
      t.file("app/.env.production"),
      t.file("app/api/.env"),        // depth 2 from home
      t.file("Documents/a/b/.env"),  // depth 2 from Documents
      t.file("Build/.env"),          // the skip list is case-sensitive
      t.file("projects/x/.env.test"),
      t.file("Projects/y/.env"),
  };
  for (const char* missed : {".envrc", "prod.env", "env", ".env_local", "app/api/deep/.env", "Documents/a/b/c/.env",
                             "app/node_modules/pkg/.env", "app/.git/.env", "app/venv/.env", "build/.env", "target/.env",
                             "Library/.env", "Music/.env", ".config/.env", "Downloads/.hidden/.env"}) {
    t.file(missed);
  }
  t.folder("Desktop/.env");     // a folder of that name is not a file
  t.file("Desktop/.env/.env");  // and is not entered (hidden)

  // Links: one named .env is reported (even dangling); one to a folder is never entered,
  // except as one of the named roots, which are followed.
  t.file("../elsewhere/.env");
  t.file("../elsewhere/real.txt");
  expected.push_back(t.path("linked/.env"));
  t.link(t.outside() / "elsewhere" / "real.txt", "linked/.env");
  expected.push_back(t.path("dangling/.env.dev"));
  t.link(t.outside() / "nowhere", "dangling/.env.dev");
  t.link(t.outside() / "elsewhere", "folder-link");
  t.link(t.outside() / "elsewhere", "code");
  expected.push_back(t.path("code/.env"));
  t.link(t.outside() / "elsewhere" / "real.txt", "envrc-link/.envrc");

  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(find_env_files_in(t.home()), expected);
}

TEST(FindEnvFiles, EmptyAndOddHomesAnswerWithoutError) {
  TempHome t;
  EXPECT_EQ(find_env_files_in(t.home()), Paths{});
  t.file("a/b/notes.txt");
  EXPECT_EQ(find_env_files_in(t.home()), Paths{});

  EXPECT_EQ(find_env_files_in(t.home() / "missing"), Paths{});
  const std::string file = t.file("plain-file");
  EXPECT_EQ(find_env_files_in(file), Paths{});

  // Loops made of links end: links are not entered, and a root that leads back home
  // is the home folder under another name, walked once.
  t.link(t.home(), "loop");
  t.link(t.home(), "Desktop");
  t.link("self", "self");
  t.link(t.home() / "Desktop", "Documents");
  const std::string env = t.file("p/.env");
  EXPECT_EQ(find_env_files_in(t.home()), (Paths{env}));
}

// Projects and projects on a file system that ignores case are one folder; a link
// gives the same two spellings here.
TEST(FindEnvFiles, AFolderReachedUnderTwoSpellingsIsListedOnce) {
  TempHome t;
  const std::string deep = t.file("Projects/y/z/.env");  // only the root walk reaches it
  const std::string shallow = t.file("Projects/y/.env");
  t.link(t.home() / "Projects", "projects");
  EXPECT_EQ(find_env_files_in(t.home()), (Paths{shallow, deep}));
}

// Every entry of the skip list, with a neighbour that is entered.
TEST(FindEnvFiles, SkipsEveryListedFolder) {
  for (const char* name : {"node_modules", "target", "vendor", "Library", "__pycache__", "Applications", "Pictures",
                           "Movies", "Music", "build", "dist", "venv", ".git", ".hidden"}) {
    SCOPED_TRACE(name);
    TempHome t;
    t.file(std::string("app/") + name + "/.env");
    const std::string entered = t.file(std::string("app/x") + name + "/.env");
    EXPECT_EQ(find_env_files_in(t.home()), (Paths{entered}));
  }
}

// Every named project folder is walked on its own, one level deeper than the home
// walk reaches; a folder of another name is not.
TEST(FindEnvFiles, WalksEveryProjectFolderOnItsOwn) {
  for (const char* name : {"Desktop", "Documents", "Downloads", "Developer", "Projects", "projects", "code", "dev",
                           "src", "repos", "workspace"}) {
    SCOPED_TRACE(name);
    TempHome t;
    const std::string deep = t.file(std::string(name) + "/a/b/.env");
    t.file(std::string(name) + "/a/b/c/.env");      // deeper than the root walk goes
    t.file(std::string("x") + name + "/a/b/.env");  // not a project folder: the home walk stops above
    t.file(std::string(name) + "x/a/b/.env");
    EXPECT_EQ(find_env_files_in(t.home()), (Paths{deep}));
  }
}

TEST(FindEnvFiles, StopsCollectingAtTheCap) {
  TempHome t;
  for (int i = 0; i < 45; ++i) t.file(".env.n" + std::to_string(i));
  // 46 matches at home; the first check takes .env, the walk fills the rest of the 40.
  t.file(".env");
  const Paths found = find_env_files_in(t.home());
  EXPECT_TRUE(found.size() == 39 || found.size() == 40) << found.size();
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  EXPECT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end());
  EXPECT_EQ(found.front(), t.path(".env"));

  // The cap is shared by all roots: nothing from later roots once it is full (this
  // file is too deep to be met from home).
  t.file("workspace/a/b/.env");
  for (const auto& p : find_env_files_in(t.home())) EXPECT_EQ(p.find("workspace"), std::string::npos) << p;
}

TEST(FindEnvFiles, ReportsNamesThatAreNotUtf8WithReplacementCharacters) {
  TempHome t;
  t.file("caf\xff/.env");
  EXPECT_EQ(find_env_files_in(t.home()), Paths{t.path("caf\xEF\xBF\xBD/.env")});
}

TEST(FindEnvFiles, TakesHomeThenUserProfile) {
  TempHome a, b;
  const std::string in_a = a.file(".env"), in_b = b.file(".env");
  EnvOverride env;
  struct Case {
    std::optional<std::string> home, profile;
    std::optional<Paths> found;  // nullopt: the failure
  };
  const std::vector<Case> cases = {
      {a.home().string(), b.home().string(), Paths{in_a}},
      {std::nullopt, b.home().string(), Paths{in_b}},
      {"", b.home().string(), Paths{in_b}},
      {"/tmp/\xff", b.home().string(), Paths{in_b}},  // not text
      {std::nullopt, std::nullopt, std::nullopt},
      {a.home().string() + "/", std::nullopt, Paths{in_a}},
  };
  for (const auto& c : cases) {
    env.set("HOME", c.home);
    env.set("USERPROFILE", c.profile);
    auto found = find_env_files();
    if (c.found) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(*found, *c.found);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), "Could not resolve home directory");
    }
  }
}

TEST(ParseEnv, ReadsLinesByTheFileRules) {
  struct Case {
    std::string text;
    EnvVariables variables;
  };
  const std::vector<Case> cases = {
      {"KEY=1", {{"KEY", "1"}}},
      {"export KEY=1", {{"KEY", "1"}}},
      {"export\tKEY=1", {{"export\tKEY", "1"}}},
      {"export  KEY = 1", {{"KEY", "1"}}},
      {"exportKEY=1", {{"exportKEY", "1"}}},
      {"export KEY", {}},
      {"=value", {{"", "value"}}},
      {"KEY=", {{"KEY", ""}}},
      {"KEY=a=b", {{"KEY", "a=b"}}},
      {"KEY=\"quoted value\"", {{"KEY", "quoted value"}}},
      {"KEY=\"'both'\"", {{"KEY", "both"}}},
      {"KEY='single'", {{"KEY", "single"}}},
      {"KEY=\"\"\"\"", {{"KEY", ""}}},
      {"KEY=\"a\"b\"", {{"KEY", "a\"b"}}},
      {"KEY=\"  inner  \"", {{"KEY", "  inner  "}}},
      {"KEY=value # remark", {{"KEY", "value # remark"}}},
      {"KEY=a\\nb $HOME ${X}", {{"KEY", "a\\nb $HOME ${X}"}}},
      {"   \n# comment\n   # indented comment\nNOEQUALS\n\n", {}},
      {"A=1\nA=2", {{"A", "2"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\rB=2", {{"A", "1\rB=2"}}},
      {"  KEY  =  spaced  ", {{"KEY", "spaced"}}},
      {"\xC2\xA0KEY=\xE3\x80\x80v\xE2\x80\x83", {{"KEY", "v"}}},  // Unicode white space
      {"A=\"line1\nline2\"", {{"A", "line1"}}},                   // no multi-line values
      {std::string("A=x\0y", 5), {{"A", std::string("x\0y", 3)}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_env(c.text), c.variables);
  }
}

TEST(ReadEnvFile, ReadsAFileAndReportsFailuresWithThePath) {
  TempHome t;
  const std::string plain = t.file("p/.env", "\xEF\xBB\xBF# keys\r\nexport OPENAI_API_KEY=\"sk-1\"\r\nEMPTY=\r\n");
  auto read = read_env_file_in(t.home(), plain);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (EnvVariables{{"OPENAI_API_KEY", "sk-1"}, {"EMPTY", ""}}));

  // A link named .env is read through while it stays in the searched folders: home,
  // and the named roots where they lead.
  t.file("shared/keys.txt", "K=v");
  t.link(t.home() / "shared" / "keys.txt", "q/.env.local");
  t.file("../elsewhere/.env", "R=1");
  t.link(t.outside() / "elsewhere", "code");
  for (const auto& [path, variables] : std::vector<std::pair<std::string, EnvVariables>>{
           {t.path("q/.env.local"), {{"K", "v"}}}, {t.path("code/.env"), {{"R", "1"}}}}) {
    auto linked = read_env_file_in(t.home(), path);
    ASSERT_TRUE(linked.ok()) << linked.error();
    EXPECT_EQ(*linked, variables);
  }

  t.folder("d/.env");
  const std::string bad_utf8 = t.file("u/.env", "A=\xff\n");
  t.file("../outside.txt", "SECRET=1");
  t.link(t.outside() / "outside.txt", "r/.env");
  t.link("/proc/self/environ", "s/.env.environ");
  t.link("/dev/zero", "s/.env.zero");
  t.link("/sys/kernel/mm/transparent_hugepage/enabled", "s/.env.sys");
  fs::create_directories(t.home() / "f");
  ASSERT_EQ(::mkfifo(t.path("f/.env").c_str(), 0600), 0);  // no writer: a blocking open would hang
  const std::string outside = "the file lies outside the folders searched for environment files";
  const std::string system = "the file lies in a system folder (/proc, /sys, /dev)";
  struct Case {
    std::string path, reason;
  };
  const std::vector<Case> cases = {
      {t.path("missing/.env"), "No such file or directory"},
      {t.path("d/.env"), "Is a directory"},
      {t.path("f/.env"), "not a regular file"},
      {bad_utf8, "stream did not contain valid UTF-8"},
      {t.path("r/.env"), outside},
      {t.path("p/../../outside.txt/.env"), "Not a directory"},
      {t.file("../other/.env"), outside},
      {t.path("p/../../other/.env"), outside},
      {t.path("s/.env.environ"), system},
      {t.path("s/.env.zero"), system},
      {t.path("s/.env.sys"), system},
      {t.file("secrets.txt"), "not an environment file (the name must be .env or begin with .env.)"},
      {t.file("prod.env"), "not an environment file (the name must be .env or begin with .env.)"},
      {t.file(".envrc"), "not an environment file (the name must be .env or begin with .env.)"},
      {"/etc/passwd", "not an environment file (the name must be .env or begin with .env.)"},
      {t.path("p/.env") + "/", "not an environment file (the name must be .env or begin with .env.)"},
      {"", "not an environment file (the name must be .env or begin with .env.)"},
      {std::string("/etc/passwd\0/.env", 17), "the path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto failed = read_env_file_in(t.home(), c.path);
    ASSERT_FALSE(failed.ok()) << c.path;
    EXPECT_EQ(failed.error(), "Failed to read " + c.path + ": " + c.reason);
  }

  // A home of "/" reaches everything, the system folders still not.
  EXPECT_EQ(read_env_file_in("/", t.path("s/.env.environ")).error(),
            "Failed to read " + t.path("s/.env.environ") + ": " + system);
}

TEST(ReadEnvFile, StaysBoundedOnHugeFiles) {
  TempHome t;
  // 100 MB (sparse: NUL bytes) is refused after reading its first 16 MiB.
  const std::string huge = t.file("h/.env", "");
  fs::resize_file(huge, 100u * 1000 * 1000);
  auto refused = read_env_file_in(t.home(), huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to read " + huge + ": the file is larger than 16 MiB");

  // A million lines within the limit are all read; the last of each name wins.
  std::string lines;
  for (int i = 0; i < 1000000; ++i) lines += "K" + std::to_string(i % 1000) + "=" + std::to_string(i) + "\n";
  const std::string many = t.file("m/.env", lines);
  auto read = read_env_file_in(t.home(), many);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 1000u);
  EXPECT_EQ(read->at("K0"), "999000");
  EXPECT_EQ(read->at("K999"), "999999");
}

}  // namespace
