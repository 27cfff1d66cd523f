// Temporary folders and events for the telemetry tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "telemetry_event.h"

namespace corvella::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-telemetry-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline TelemetryEvent make_event(const std::string& id, const std::string& model = "grok",
                                 const std::string& type = "token_tick", double tokens = 1.0) {
  TelemetryEvent e;
  e.id = id;
  e.created_at = "2026-12-15T10:00:00Z";
  e.session_id = "sess_1765792800000_k3x9";
  e.model = model;
  e.event_type = type;
  e.tokens_consumed = tokens;
  e.cost_usd = tokens / 1000.0;
  e.rft_level = 2;
  e.wandb_mode = "LOCAL";
  return e;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace corvella::test
