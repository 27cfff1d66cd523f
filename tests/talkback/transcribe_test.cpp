// transcribe: a model file that is missing, not a file, unreadable, foreign or
// truncated is "Failed to load speech model: …" and never reaches the recognizer; the
// real model, where present, hears espeak-ng's "channel two pause".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "speech.h"
#include "talkback.h"

namespace corvella::talkback {
namespace {

namespace fs = std::filesystem;

// Gives transcribe model files that must fail to load and checks the reason in the error, then
// tries the installed model on real speech and on nearly empty input. The fixture provides a
// scratch folder named after the process and removes it after each test, and its helper writes the
// bad files there. The tests of the real model do not use the fixture and skip when no model is
// installed.
class TranscribeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvella-transcribe-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Only one test creates this file and takes its permissions away, so for the others the call
    // fails; the error code keeps that from throwing during cleanup.
    fs::permissions(dir_ / "unreadable.bin", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // when the path is returned. Zero bytes in the string are written too.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

// One second at 16 kHz.
const std::vector<float> kSecond(16000, 0.0f);

TEST_F(TranscribeTest, BadModelFilesFailToLoad) {
  // A ggml file header (magic "lmgg", then the first hyper-parameters) cut short.
  std::string truncated("lmgg", 4);
  // The integers are appended as raw bytes with an explicit length, so zero bytes are kept: 4 + 5
  // * 4 = 24 bytes in all.
  for (int v : {51864, 1500, 384, 6, 6}) truncated.append(reinterpret_cast<const char*>(&v), sizeof v);
  const fs::path huge = write("huge.bin", "lmgg");
  fs::resize_file(huge, 300u << 20);  // sparse: no disk space used
  struct Case {
    const char* name;
    fs::path path;
    // Only the end is compared, since the middle of some messages is not spelled out here; the
    // common beginning is checked separately.
    std::string expected_end;
  };
  const Case cases[] = {
      {"far larger than the model", huge, "model (too large)"},
      {"missing", dir_ / "absent.bin", "no model file at " + (dir_ / "absent.bin").string()},
      {"a directory", dir_, dir_.string() + " is not a file"},
      {"empty", write("empty.bin", ""), "its SHA-1 differs)"},
      {"foreign", write("foreign.bin", std::string(4096, 'x')), "its SHA-1 differs)"},
      {"truncated", write("truncated.bin", truncated), "its SHA-1 differs)"},
  };
  for (const auto& c : cases) {
    auto text = transcribe(c.path, kSecond);
    ASSERT_FALSE(text) << c.name;
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(text.error().rfind("Failed to load speech model: ", 0), 0u) << c.name << ": " << text.error();
    EXPECT_TRUE(text.error().ends_with(c.expected_end)) << c.name << ": " << text.error();
  }
}

TEST_F(TranscribeTest, UnreadableModelsFailToLoad) {
  // A file that cannot be opened (not for root, who opens anything) …
  if (::geteuid() != 0) {
    const fs::path path = write("unreadable.bin", "lmgg");
    fs::permissions(path, fs::perms::none);
    auto text = transcribe(path, kSecond);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Failed to load speech model: cannot read " + path.string() + ": Permission denied");
  }
  // … and a regular file that opens but fails to read, even for root: reading this
  // process's memory at address 0.
  if (fs::exists("/proc/self/mem")) {
    auto text = transcribe("/proc/self/mem", kSecond);
    ASSERT_FALSE(text);
    // The system's own reason ends the text, which tells a failed read from the refused open
    // above.
    EXPECT_EQ(text.error(), "Failed to load speech model: cannot read /proc/self/mem: Input/output error");
  }
}

TEST_F(TranscribeTest, TheWorkerPassesTheLoadFailureOn) {
  // 96000 samples at two channels are 48000 frames, one second at 48 kHz, so the recording itself
  // is ordinary and only the model is wrong.
  Recording recording{std::vector<float>(96000, 0.0f), {48000, 2}};
  auto text = transcribe_recording(std::move(recording), dir_ / "absent.bin");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Failed to load speech model: no model file at " + (dir_ / "absent.bin").string());
}

// A set but empty variable counts as unset, and the folder fixed at build time is used then.
fs::path installed_model() {
  if (const char* dir = std::getenv("CORVELLA_RESOURCE_DIR"); dir && *dir) return fs::path(dir) / kSpeechModelFile;
  return fs::path(CORVELLA_TEST_RESOURCE_DIR) / kSpeechModelFile;
}

std::string lower(std::string text) {
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(TranscribeRealModel, HearsChannelTwoPause) {
  const fs::path model = installed_model();
  if (!fs::exists(model))
    GTEST_SKIP() << "SKIPPED: no speech model at " << model.string()
                 << " (run `make model` on a machine with internet to fetch ggml-tiny.en.bin)";
  const auto speech = testing::speak("channel two pause", 0.5);
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox failed";
  auto text = transcribe(model, testing::to_float(speech));
  ASSERT_TRUE(text) << text.error();
  const std::string heard = lower(*text);
  EXPECT_NE(heard.find("channel"), std::string::npos) << *text;
  // The recognizer may write the number as a word or as a digit, and either counts as heard.
  EXPECT_TRUE(heard.find("two") != std::string::npos || heard.find('2') != std::string::npos) << *text;
  EXPECT_NE(heard.find("pause"), std::string::npos) << *text;
}

TEST(TranscribeRealModel, SilenceAndOneSampleGiveTextNotErrors) {
  const fs::path model = installed_model();
  if (!fs::exists(model))
    GTEST_SKIP() << "SKIPPED: no speech model at " << model.string()
                 << " (run `make model` on a machine with internet to fetch ggml-tiny.en.bin)";
  // No samples, one sample and two seconds of silence. Only success is required, because what the
  // model writes for such input is not fixed.
  for (const auto& samples : {std::vector<float>{}, std::vector<float>{0.5f}, std::vector<float>(32000, 0.0f)}) {
    auto text = transcribe(model, samples);
    EXPECT_TRUE(text) << samples.size() << ": " << text.error();
  }
}

}  // namespace
}  // namespace corvella::talkback
