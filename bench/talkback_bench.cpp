// Transcription of 5 s of espeak-ng speech: our transcribe (model verified and loaded
// afresh, greedy best-of 1) against whisper.cpp's own command-line tool built from the
// same source, with the same thread count. Goal: within 1.1x. Skips without the model.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "speech.h"
#include "talkback.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Odd, so the median is the time of one real round with as many rounds above it as below.
constexpr int kRounds = 3;

// Writes mono 16-bit PCM at 16 kHz behind a 44-byte header. Numbers go out in the host's byte
// order, so this needs a little-endian host, as WAV is little-endian.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  auto u32 = [](std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(path, std::ios::binary);
  // Two bytes per sample: 80000 samples give 160000 bytes, and the RIFF size below becomes 160036,
  // the whole file less its first 8 bytes.
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(out, 36 + data);
  out.write("WAVEfmt ", 8);
  u32(out, 16);
  u16(out, 1);
  u16(out, 1);
  u32(out, 16000);
  u32(out, 32000);
  u16(out, 2);
  u16(out, 16);
  out.write("data", 4);
  u32(out, data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Sorts its own copy, so the caller's rounds keep their order. The list must not be empty; three
// values give index 1, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// whisper-cli, quiet, output discarded; wall time of the whole process.
double run_cli(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv fails. The parent sees exit status 127 and returns -1.
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal and a nonzero exit both become -1, a value no elapsed time can take.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main() {
  // An empty variable counts as unset and falls back to the folder fixed at build time.
  const char* dir = std::getenv("CORVELLA_RESOURCE_DIR");
  const fs::path model =
      (dir && *dir ? fs::path(dir) : fs::path(CORVELLA_BENCH_RESOURCE_DIR)) / corvella::talkback::kSpeechModelFile;
  if (!fs::exists(model)) {
    std::printf("transcription: skipped, no speech model at %s (run `make model` on a machine with internet)\n",
                model.c_str());
    return 0;
  }
  auto speech = corvella::talkback::testing::speak(
      "Channel two pause. Channel one, summarise the report and send it to channel three.", 0.0);
  if (speech.empty()) {
    std::printf("transcription: espeak-ng or sox failed\n");
    return 1;
  }
  // Longer speech is cut and shorter speech padded with silence, so both sides always get 80000
  // samples.
  speech.resize(5 * 16000, 0);  // exactly 5 s
  // The process id keeps runs going on at the same time from overwriting each other's input.
  const fs::path wav = fs::temp_directory_path() / ("corvella-bench-" + std::to_string(::getpid()) + ".wav");
  write_wav(wav, speech);
  const auto samples = corvella::talkback::testing::to_float(speech);
  const int threads = std::min(4, static_cast<int>(std::thread::hardware_concurrency()));

  std::vector<double> ours, cli;
  std::string text;
  // The two sides take turns within each round, so a passing load on the machine does not fall on
  // one alone.
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto result = corvella::talkback::transcribe(model, samples);
    // The clock stops before the result is looked at; a failed round ends the run, so its time
    // never reaches the median.
    ours.push_back(seconds_since(start));
    if (!result) {
      std::printf("transcription: %s\n", result.error().c_str());
      return 1;
    }
    text = *result;
    const double t = run_cli({CORVELLA_WHISPER_CLI, "-m", model.string(), "-f", wav.string(), "-t",
                              std::to_string(threads), "-bo", "1", "-bs", "1", "-l", "en", "-nt", "-np"});
    if (t < 0) {
      std::printf("transcription: whisper-cli failed\n");
      return 1;
    }
    cli.push_back(t);
  }
  fs::remove(wav);
  const double ratio = median(ours) / median(cli);
  std::printf("transcription of 5 s, %d threads: ours %.3f s, whisper-cli %.3f s, ratio %.2fx (goal <= 1.10x)\n",
              threads, median(ours), median(cli), ratio);
  std::printf("  heard: \"%s\"\n", text.c_str());
  // The exit status carries the verdict: 1.10 itself still passes, anything above returns 1.
  return ratio <= 1.10 ? 0 : 1;
}
