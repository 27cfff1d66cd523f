#include "toolbar_sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvella;

TEST(ToolbarSizing, FollowsTheMonitorTheWindowIsOn) {
  struct Case {
    std::optional<Monitor> monitor;
    bool expanded;
    std::optional<double> collapsed;
    LogicalSize want;
  };
  const Monitor retina{0, 0, 2880, 1800, 2.0};  // 1440 x 900 logical
  const Monitor small{0, 0, 1100, 650, 1.0};
  const Monitor narrow{0, 0, 800, 600, 1.0};
  const Case cases[] = {
      {retina, true, std::nullopt, {1180, 800}},
      {retina, false, 47.3, {1180, 48}},
      {retina, false, std::nullopt, {1180, 48}},
      {retina, false, 48.0, {1180, 48}},
      {small, true, std::nullopt, {1060, 600}},  // the minimum height wins over 650 - 100
      {narrow, true, std::nullopt, {760, 600}},
      {std::nullopt, true, std::nullopt, {1180, 800}},
      {std::nullopt, false, 30.01, {1180, 31}},
      // Nonsense heights from the page fall back to the default or stay on screen.
      {retina, false, -20.0, {1180, 48}},
      {retina, false, 0.0, {1180, 48}},
      {retina, false, std::numeric_limits<double>::quiet_NaN(), {1180, 48}},
      {retina, false, std::numeric_limits<double>::infinity(), {1180, 48}},
      {retina, false, 1e12, {1180, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolbar_size(c.monitor, c.expanded, c.collapsed), c.want)
        << (c.monitor ? c.monitor->width : 0) << " expanded=" << c.expanded
        << " collapsed=" << c.collapsed.value_or(-1);
  }
}

TEST(ToolbarSizing, NeverGivesAnEmptyWindow) {
  for (std::uint32_t width : {0u, 1u, 39u, 40u, 41u}) {
    for (double scale : {0.0, -1.0, 1.0, 3.0}) {
      LogicalSize s = toolbar_size(Monitor{0, 0, width, 10, scale}, true, std::nullopt);
      EXPECT_GE(s.width, 1) << width << " @" << scale;
      EXPECT_GE(s.height, 600);
    }
  }
}
