/*
 * Tests the pure helpers that fit a new window to its monitor. fit_window_size compares the inner
 * size plus the frame with the work area and returns either no change or a new inner size with a
 * kind: centre on X, maximise on Wayland. centre_position places the fitted window, fit_limits
 * scales the minimum size and the margin, and is_wayland reads the environment through an injected
 * reader.
 */
#include "vesk/app/window/window_fit.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vesk::app {
namespace {

using Kind = WindowFit::Kind;

TEST(FitWindowSizeTest, ShrinksToTheWorkAreaNeverBelowTheMinimum) {
  struct Case {
    const char* what;
    bool wayland;
    std::uint32_t inner_w, inner_h, outer_w, outer_h, work_w, work_h, min_w, min_h, margin;
    WindowFit expected;
  };
  // Traced example: the frame is 1296 − 1280 by 859 − 820, which is 16 by 39. On a 1366 × 728 work
  // area that leaves 1350 × 689. The width fits, so the result is 1280 × 689, never below 720 ×
  // 480. The margin takes effect only in the Wayland case, where 1366 − 96 and 768 − 96 give 1270
  // × 672.
  const Case cases[] = {
      {"a laptop screen",
       false,
       1280,
       820,
       1296,
       859,
       1366,
       728,
       720,
       480,
       96,
       {Kind::resize_and_centre, 1280, 689}},
      {"the minimum wins over the work area",
       false,
       1280,
       820,
       1296,
       859,
       800,
       500,
       720,
       480,
       96,
       {Kind::resize_and_centre, 784, 480}},
      {"the issue's frame",
       false,
       1280,
       820,
       1296,
       859,
       1000,
       700,
       720,
       480,
       96,
       {Kind::resize_and_centre, 984, 661}},
      {"a window that fits", false, 1280, 820, 1296, 859, 1920, 1040, 720, 480, 96, {}},
      {"no frame under a bare X server",
       false,
       1280,
       820,
       1280,
       820,
       1000,
       700,
       720,
       480,
       96,
       {Kind::resize_and_centre, 1000, 700}},
      {"already below the minimum keeps its own size",
       false,
       600,
       400,
       600,
       400,
       500,
       300,
       720,
       480,
       96,
       {}},
      {"an outer size below the inner counts no frame",
       false,
       1280,
       820,
       1000,
       600,
       1100,
       900,
       720,
       480,
       96,
       {Kind::resize_and_centre, 1100, 820}},
      {"Wayland keeps a margin and maximises",
       true,
       1280,
       820,
       1280,
       820,
       1366,
       768,
       720,
       480,
       96,
       {Kind::resize_and_maximize, 1270, 672}},
      {"the work area smaller than the frame",
       false,
       1280,
       820,
       1296,
       859,
       10,
       10,
       720,
       480,
       96,
       {Kind::resize_and_centre, 720, 480}},
  };
  // For the window already below the minimum, clamping the target to 720 × 480 would grow it, so
  // no resize is asked for.
  for (const Case& c : cases) {
    EXPECT_EQ(fit_window_size(c.wayland, c.inner_w, c.inner_h, c.outer_w, c.outer_h, c.work_w,
                              c.work_h, c.min_w, c.min_h, c.margin),
              c.expected)
        << c.what;
  }
}

TEST(FitWindowSizeTest, CentresWithTheFrameMeasuredBeforeTheResize) {
  // Spare width 1366 − (1280 + 16) = 70, and half of it gives x 35. The height leaves no spare, so
  // y is 0.
  EXPECT_EQ(centre_position(0, 0, 1366, 728, 16, 39, 1280, 689), (WindowPosition{35, 0}));
  // Here 500 − (480 + 39) is negative, and the position stays at the work area's corner.
  EXPECT_EQ(centre_position(0, 0, 800, 500, 16, 39, 784, 480), (WindowPosition{0, 0}));
  // A work area below a top bar, and an odd spare pixel rounded down.
  EXPECT_EQ(centre_position(10, 27, 1001, 700, 0, 0, 900, 600), (WindowPosition{60, 77}));
}

TEST(FitWindowSizeTest, LimitsScaleWithTheMonitor) {
  const FitLimits one = fit_limits(1.0);
  EXPECT_EQ(one.min_width, 720u);
  EXPECT_EQ(one.min_height, 480u);
  EXPECT_EQ(one.margin, 96u);
  const FitLimits larger = fit_limits(1.5);
  EXPECT_EQ(larger.min_width, 1080u);
  EXPECT_EQ(larger.min_height, 720u);
  EXPECT_EQ(larger.margin, 144u);
  EXPECT_EQ(fit_limits(-1).min_width, 0u);
  // The scaled margin stops at the largest 32-bit unsigned value, and a negative scale gives zero.
  EXPECT_EQ(fit_limits(1e12).margin, 4294967295u);
}

TEST(IsWaylandTest, GdkBackendX11DecidesElseWaylandDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    bool expected;
  };
  // Only a first GDK_BACKEND entry of exactly "x11", with spaces trimmed, decides for X. An
  // uppercase "X11", or x11 in second place, falls through to WAYLAND_DISPLAY, which must be set
  // and non-empty.
  const Case cases[] = {
      {{{"GDK_BACKEND", " x11 ,wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"GDK_BACKEND", "x11,wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"GDK_BACKEND", "wayland,x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"GDK_BACKEND", "X11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"WAYLAND_DISPLAY", ""}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    auto reader = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(is_wayland(reader), c.expected)
        << (c.env.count("GDK_BACKEND") ? c.env.at("GDK_BACKEND") : "(no GDK_BACKEND)");
  }
}

}  // namespace
}  // namespace vesk::app
