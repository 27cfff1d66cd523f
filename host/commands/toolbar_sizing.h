// Toolbar sizing: how big the window is collapsed and expanded on a given monitor.
#pragma once

#include <cstdint>
#include <optional>

namespace corvella {

struct Monitor {  // physical pixels
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

inline constexpr double kToolbarWidthCap = 1180;
inline constexpr double kToolbarWidthMargin = 40;
inline constexpr double kToolbarHeightMargin = 100;
inline constexpr double kToolbarExpandedMin = 600;
inline constexpr double kToolbarFallbackWidth = 1180;
inline constexpr double kToolbarFallbackHeight = 800;
inline constexpr double kToolbarCollapsedDefault = 48;

LogicalSize toolbar_size(const std::optional<Monitor>& monitor, bool expanded, std::optional<double> collapsed_height);

}  // namespace corvella
