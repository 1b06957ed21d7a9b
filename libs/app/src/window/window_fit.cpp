/*
 * Works out whether the main window must shrink to fit the monitor's work area and where to place
 * it, and detects a Wayland session from the environment. fit_window_size fits each axis on its
 * own, and centre_position then gives the top-left corner for the new size. fit_limits gives the
 * minimum sizes and margin scaled to the monitor.
 */
#include "vesk/app/window/window_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vesk/base/unicode.hpp"
#include "vesk/platform/environment.hpp"

namespace vesk::app {
namespace {

// Subtraction that stops at 0 instead of wrapping.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::uint32_t fit_axis(bool on_wayland, std::uint32_t inner, std::uint32_t outer,
                       std::uint32_t work, std::uint32_t minimum, std::uint32_t margin) {
  const std::uint32_t frame = minus(outer, inner);
  const std::uint32_t room = on_wayland ? minus(work, margin) : work;
  const std::uint32_t avail = minus(room, frame);
  // The window never grows: it shrinks to the space left after the frame, but not below the
  // minimum unless it was already smaller. With inner 1280, outer 1296 and minimum 720, a work
  // width of 1024 gives 1008 and one of 600 gives 720.
  return std::max(std::min(inner, minimum), std::min(avail, inner));
}

std::uint32_t scaled(double pixels, double scale) {
  const double value = std::floor(pixels * scale);
  if (!(value > 0)) return 0;  // NaN too
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::int32_t centred(std::int32_t start, std::uint32_t work, std::uint32_t frame,
                     std::uint32_t size) {
  // Computed in 64 bits so that frame plus size can't overflow; a window wider than the work area
  // starts at its edge.
  const std::uint64_t outer = std::uint64_t{frame} + size;
  const std::uint64_t spare = work > outer ? work - outer : 0;
  const std::int64_t at = std::int64_t{start} + static_cast<std::int64_t>(spare / 2);
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(at, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

WindowFit fit_window_size(bool on_wayland, std::uint32_t inner_width, std::uint32_t inner_height,
                          std::uint32_t outer_width, std::uint32_t outer_height,
                          std::uint32_t work_width, std::uint32_t work_height,
                          std::uint32_t min_width, std::uint32_t min_height, std::uint32_t margin) {
  const std::uint32_t width =
      fit_axis(on_wayland, inner_width, outer_width, work_width, min_width, margin);
  const std::uint32_t height =
      fit_axis(on_wayland, inner_height, outer_height, work_height, min_height, margin);
  // A default WindowFit means nothing needs to change.
  if (width == inner_width && height == inner_height) return {};
  return {on_wayland ? WindowFit::Kind::resize_and_maximize : WindowFit::Kind::resize_and_centre,
          width, height};
}

FitLimits fit_limits(double scale) {
  // At scale 1.25 this gives 900, 600 and 120.
  return {scaled(720, scale), scaled(480, scale), scaled(96, scale)};
}

WindowPosition centre_position(std::int32_t work_x, std::int32_t work_y, std::uint32_t work_width,
                               std::uint32_t work_height, std::uint32_t frame_width,
                               std::uint32_t frame_height, std::uint32_t new_width,
                               std::uint32_t new_height) {
  return {centred(work_x, work_width, frame_width, new_width),
          centred(work_y, work_height, frame_height, new_height)};
}

bool is_wayland(const EnvironmentReader& env) {
  if (auto backend = env("GDK_BACKEND")) {
    std::string_view first = *backend;
    first = first.substr(0, first.find(','));
    // Only the first backend listed decides: "x11,wayland" means not Wayland, while "wayland,x11"
    // falls through to the WAYLAND_DISPLAY check.
    if (unicode::trim_white_space(first) == "x11") return false;
  }
  auto display = env("WAYLAND_DISPLAY");
  return display && !display->empty();
}

bool is_wayland() {
  return is_wayland([](const char* name) -> std::optional<std::string> {
    auto value = platform::environment_value(name);
    // Variables that are unset or not valid Unicode count as unset.
    if (!value || !value->is_unicode) return std::nullopt;
    return value->bytes;
  });
}

}  // namespace vesk::app
