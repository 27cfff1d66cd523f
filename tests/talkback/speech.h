// Speech for the tests and the benchmark: espeak-ng says a text, sox makes it 16 kHz
// mono signed 16-bit, optionally padded with silence at the end.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvella::talkback::testing {

inline std::vector<std::int16_t> speak(const std::string& text, double pad_seconds = 0.0) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvella-speech-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path wav = dir / "speech.wav";
  const fs::path raw = dir / "speech.raw";
  // The text is ours and fixed; it is still passed through a file, not the shell.
  std::ofstream(dir / "text.txt") << text;
  const std::string command = "espeak-ng -f '" + (dir / "text.txt").string() + "' -w '" + wav.string() + "' && sox '" +
                              wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "'" +
                              (pad_seconds > 0 ? " pad 0 " + std::to_string(pad_seconds) : std::string());
  std::vector<std::int16_t> samples;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  }
  fs::remove_all(dir);
  return samples;
}

inline std::vector<float> to_float(const std::vector<std::int16_t>& samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (auto s : samples) out.push_back(static_cast<float>(s) / 32767.0f);
  return out;
}

}  // namespace corvella::talkback::testing
