/*
 * Converts the page's maximize button into device pixels and classifies a point of the window
 * against that button and the top resize edge.
 */
#include "vesk/app/window/caption_math.hpp"

#include <cmath>
#include <limits>

namespace vesk::app {
namespace {

// NaN becomes 0, and values beyond the int32 range clamp to its limits.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

CaptionRect max_button_rect(double x, double y, double width, double height, std::uint32_t dpi) {
  if (width <= 0 || height <= 0) return {};
  // A dpi of 0 counts as 96; at 144, for example, x 10 and width 30 give left 15 and right 60.
  const double s = dpi == 0 ? 1.0 : dpi / 96.0;
  return {saturate(x * s), saturate(y * s), saturate((x + width) * s), saturate((y + height) * s)};
}

CaptionHit caption_hit(const CaptionRect& button, std::int32_t x, std::int32_t y, bool maximized,
                       std::int32_t frame_metrics, std::int32_t client_width) {
  if (button.counts() && button.left <= x && x < button.right && button.top <= y &&
      y < button.bottom) {
    return CaptionHit::max_button;
  }
  // The top resize band is at least 4 pixels, and corners span twice the band. With a band of 8
  // and a client width of 1000, x below 16 is top-left and x above 984 is top-right.
  const std::int32_t band = frame_metrics < 5 ? 4 : frame_metrics;
  if (maximized) return CaptionHit::client;
  if (y < band) {
    if (x < 2 * band) return CaptionHit::top_left;
    if (x > client_width - 2 * band) return CaptionHit::top_right;
    return CaptionHit::top;
  }
  return CaptionHit::client;
}

}  // namespace vesk::app
