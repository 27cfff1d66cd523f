// libFuzzer target for `.env` files: the text parser on any bytes, and the file
// reader (size, UTF-8 and byte-order-mark handling) on the same bytes written to a
// real file. Neither may crash, and they must agree with each other.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "env_files.h"
#include "utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path file = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "corvella-fuzz-env-XXXXXX").string();
    require(::mkdtemp(dir.data()) != nullptr);
    return std::filesystem::path(dir) / ".env";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvella::vault::parse_env;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto variables = parse_env(text);

  for (const auto& [name, value] : variables) {
    // One line gives one variable: neither part spans lines, and the name ends at
    // the line's first equals sign.
    require(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    require(name.find('=') == std::string::npos);
    require(text.find(name) != std::string_view::npos && text.find(value) != std::string_view::npos);
  }

  // Lines are read independently and the last of repeated names wins, so reading the
  // text twice over gives the same variables.
  std::string twice(text);
  twice += '\n';
  twice += text;
  require(parse_env(twice) == variables);

  // The file reader: valid UTF-8 reads as the parser reads it (less a leading byte
  // order mark); anything else is refused with the reader's explanation.
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    require(out.good());
  }
  const auto read = corvella::vault::read_env_file_in(scratch_file().parent_path(), scratch_file().string());
  if (corvella::is_utf8(text)) {
    std::string_view content = text;
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    require(read.ok() && *read == parse_env(content));
  } else {
    require(!read.ok() &&
            read.error() == "Failed to read " + scratch_file().string() + ": stream did not contain valid UTF-8");
  }
  return 0;
}
