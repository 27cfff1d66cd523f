#include "toolbar_sizing.h"

#include <algorithm>
#include <cmath>

namespace corvella {

LogicalSize toolbar_size(const std::optional<Monitor>& monitor, bool expanded, std::optional<double> collapsed_height) {
  double width = kToolbarFallbackWidth;
  double expanded_height = kToolbarFallbackHeight;
  if (monitor) {
    double scale = monitor->scale > 0 && std::isfinite(monitor->scale) ? monitor->scale : 1.0;
    double logical_width = monitor->width / scale;
    double logical_height = monitor->height / scale;
    width = std::min(logical_width - kToolbarWidthMargin, kToolbarWidthCap);
    expanded_height = std::max(logical_height - kToolbarHeightMargin, kToolbarExpandedMin);
    // A monitor narrower than the margin would give no window at all.
    if (width < 1) width = std::max(logical_width, 1.0);
  }
  if (expanded) return {width, expanded_height};

  double collapsed = kToolbarCollapsedDefault;
  if (collapsed_height && std::isfinite(*collapsed_height) && *collapsed_height > 0) {
    // Never taller than the expanded window: a huge value must not push the bar off screen.
    collapsed = std::min(std::ceil(*collapsed_height), expanded_height);
  }
  return {width, collapsed};
}

}  // namespace corvella
