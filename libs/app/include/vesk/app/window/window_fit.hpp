#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Fitting the main window to its monitor's work area once at start. All sizes
// are physical pixels.
namespace vesk::app {

struct WindowFit {
  enum class Kind { unchanged, resize_and_centre, resize_and_maximize };
  Kind kind = Kind::unchanged;
  std::uint32_t width = 0;  // the new inner size; 0 when unchanged
  std::uint32_t height = 0;

  bool operator==(const WindowFit&) const = default;
};

// The window never grows; it shrinks to what the work area leaves once its frame
// is counted, and never below the minimum unless it already was smaller. Every
// subtraction stops at 0. Only a Wayland window is maximised, with `margin` kept.
WindowFit fit_window_size(bool on_wayland, std::uint32_t inner_width, std::uint32_t inner_height,
                          std::uint32_t outer_width, std::uint32_t outer_height,
                          std::uint32_t work_width, std::uint32_t work_height,
                          std::uint32_t min_width, std::uint32_t min_height, std::uint32_t margin);

// The scaled minimum and margin: floor(720·s) by floor(480·s), floor(96·s), each
// clamped to 0..UINT32_MAX.
struct FitLimits {
  std::uint32_t min_width;
  std::uint32_t min_height;
  std::uint32_t margin;
};
FitLimits fit_limits(double scale);

// Where the outer window goes to be centred in the work area, given the frame
// measured before the resize: x = work_x + (work_w − (frame_w + new_w)) / 2,
// the subtraction stopping at 0 and the half rounded down; y likewise.
struct WindowPosition {
  std::int32_t x;
  std::int32_t y;
  bool operator==(const WindowPosition&) const = default;
};
WindowPosition centre_position(std::int32_t work_x, std::int32_t work_y, std::uint32_t work_width,
                               std::uint32_t work_height, std::uint32_t frame_width,
                               std::uint32_t frame_height, std::uint32_t new_width,
                               std::uint32_t new_height);

// Reads one environment variable: nothing when unset, and nothing for a value
// that is not UTF-8.
using EnvironmentReader = std::function<std::optional<std::string>(const char*)>;

// True when the window runs under Wayland, where it cannot be placed: GDK_BACKEND's
// first comma-separated entry, trimmed, being "x11" says no; otherwise a non-empty
// WAYLAND_DISPLAY says yes.
bool is_wayland(const EnvironmentReader& env);
// The same, on the process's environment.
bool is_wayland();

}  // namespace vesk::app
