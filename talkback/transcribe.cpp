// Recognition with whisper.cpp: the model is verified, loaded for this call only and
// released afterwards.
#include <openssl/evp.h>
#include <whisper.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "talkback.h"
#include "utf8.h"
#include "white_space.h"

namespace corvella::talkback {

namespace {

// SHA-1 of the public ggml-tiny.en.bin. A damaged model can crash the recognizer
// while loading, and a truncated one loads as a model that hears nothing, so any
// other file is refused before the library sees it.
constexpr const char* kSpeechModelSha1 = "c78c86eb1a8faa21b369bcd33207cc90d64ae9df";
constexpr std::uintmax_t kLargestModelBytes = 256u << 20;

void silence_recognizer_logging() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

std::string sha1_hex(const std::vector<char>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xf];
  }
  return text;
}

// The model file's bytes once they are known to be the expected model.
Expected<std::vector<char>> read_verified_model(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return Failure{"no model file at " + path.string()};
  if (!std::filesystem::is_regular_file(status)) return Failure{path.string() + " is not a file"};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return Failure{"cannot read " + path.string() + ": " + std::strerror(errno)};
  std::vector<char> bytes;
  if (const auto size = std::filesystem::file_size(path, ec); !ec) {
    // The model is about 75 MiB; a much larger file cannot be it and is not read in.
    if (size > kLargestModelBytes)
      return Failure{path.string() + " is not the " + kSpeechModelFile + " model (too large)"};
    bytes.reserve(static_cast<std::size_t>(size));
  }
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kLargestModelBytes)
      return Failure{path.string() + " is not the " + kSpeechModelFile + " model (too large)"};
  }
  if (std::ferror(file.get())) return Failure{"cannot read " + path.string() + ": " + std::strerror(errno)};
  if (sha1_hex(bytes) != kSpeechModelSha1)
    return Failure{path.string() + " is not the " + kSpeechModelFile + " model (its SHA-1 differs)"};
  return bytes;
}

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

Expected<std::string> transcribe(const std::filesystem::path& model_path, const std::vector<float>& samples) {
  silence_recognizer_logging();
  std::unique_ptr<whisper_context, ContextFree> context;
  {
    auto model = read_verified_model(model_path);
    if (!model) return Failure{"Failed to load speech model: " + model.error()};
    context.reset(
        whisper_init_from_buffer_with_params_no_state(model->data(), model->size(), whisper_context_default_params()));
    if (!context) return Failure{"Failed to load speech model: the recognizer could not read " + model_path.string()};
  }  // the file's bytes are not needed once the model is loaded
  std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(context.get()));
  if (!state) return Failure{"Failed to start transcription: the recognizer could not create its decoding state"};

  if (samples.size() > static_cast<std::size_t>(INT_MAX))
    return Failure{"Transcription failed: the recording is longer than the recognizer can take"};
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = "en";
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  const int code =
      whisper_full_with_state(context.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (code != 0) return Failure{"Transcription failed: the recognizer stopped with code " + std::to_string(code)};

  std::string text;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    if (segment && is_utf8(segment)) text += segment;
  }
  return std::string(trim_white_space(text));
}

// Runs on the calling thread: the command already runs on a worker of its own, and a
// second thread that the caller only waits for would add nothing.
Expected<std::string> transcribe_recording(Recording recording, const std::filesystem::path& model_path) {
  try {
    std::vector<float> mono =
        downmix_and_resample(recording.samples, recording.format.channels, recording.format.sample_rate);
    recording.samples = {};  // the interleaved copy is not needed during recognition
    return transcribe(model_path, mono);
  } catch (const std::exception& e) {
    return Failure{std::string("Transcription task failed: ") + e.what()};
  }
}

}  // namespace corvella::talkback
