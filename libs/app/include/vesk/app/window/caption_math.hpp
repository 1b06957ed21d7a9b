#pragma once

#include <cstdint>

// The pixel maths of the integrated title bar: where the page's Maximise button
// is in window pixels, and what a point of the caption strip is. The Windows
// frame procedure answers hit-tests with it; other platforms keep it so that
// the rule stays tested for that port.
namespace vesk::app {

// The Maximise button in the window's client pixels; all 0 means no button.
struct CaptionRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  // Only a rectangle with right and bottom above 0 stands for a button.
  bool counts() const { return right > 0 && bottom > 0; }
  bool operator==(const CaptionRect&) const = default;
};

// The button reported by the page in CSS pixels, scaled by dpi / 96 (1 when the
// dpi is 0), each edge rounded half away from zero and saturated to 32 bits; a
// NaN edge becomes 0. A width or height of 0 or less withdraws the button.
CaptionRect max_button_rect(double x, double y, double width, double height, std::uint32_t dpi);

enum class CaptionHit { client, max_button, top, top_left, top_right };

// What a client point of the caption is. The button comes first, so it answers
// in both states; a maximised window has no resize band. The band is
// `frame_metrics` (the system's frame plus padded border) or 4 when that is
// below 5, and the corners are twice the band.
CaptionHit caption_hit(const CaptionRect& button, std::int32_t x, std::int32_t y, bool maximized,
                       std::int32_t frame_metrics, std::int32_t client_width);

}  // namespace vesk::app
