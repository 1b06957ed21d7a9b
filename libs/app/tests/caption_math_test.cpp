/*
 * Tests the caption geometry. max_button_rect scales a button's box by dpi/96 into saturated
 * integer edges. caption_hit decides what a point hits: the button first, then the resize corners
 * and top band unless the window is maximized.
 */
#include "vesk/app/window/caption_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::app {
namespace {

TEST(CaptionMathTest, MaxButtonRectScalesRoundsAndSaturates) {
  struct Case {
    const char* what;
    double x, y, width, height;
    std::uint32_t dpi;
    CaptionRect expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // At 144 dpi the scale is 1.5: left 100.25*1.5=150.375 rounds to 150, right
  // (100.25+46)*1.5=219.375 to 219, bottom 32*1.5=48. Halves round away from zero, so -0.5 gives
  // -1 and 45.5 gives 46.
  const Case cases[] = {
      {"144 dpi", 100.25, 0, 46, 32, 144, {150, 0, 219, 48}},
      {"dpi 0 counts as 96", 10.5, 2.5, 46, 32, 0, {11, 3, 57, 35}},
      {"halves away from zero", -0.5, -1.5, 46, 32, 96, {-1, -2, 46, 31}},
      {"width 0 withdraws the button", 100, 0, 0, 32, 96, {}},
      {"a negative height withdraws it", 100, 0, 46, -1, 96, {}},
      {"saturates",
       3e9,
       -3e9,
       46,
       32,
       96,
       {2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1}},
      {"a NaN edge is 0", nan, 0, 46, 32, 96, {0, 0, 0, 32}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(max_button_rect(c.x, c.y, c.width, c.height, c.dpi), c.expected) << c.what;
  }
}

TEST(CaptionMathTest, HitTestPutsTheButtonFirstAndKeepsTheTopBand) {
  // The button runs from 900 to 946 across and 0 to 32 down; by the cases below its right and
  // bottom edges are exclusive.
  const CaptionRect button{900, 0, 946, 32};
  struct Case {
    const char* what;
    CaptionRect rect;
    std::int32_t x, y;
    bool maximized;
    std::int32_t metrics;
    CaptionHit expected;
  };
  // With metrics 8, y 7 is in the top band and y 8 is client. With metrics 3 the band is 4 high
  // and corners 8 wide, so x 7 is top_left and x 8 plain top.
  const Case cases[] = {
      {"left and top edges are inside", button, 900, 0, false, 8, CaptionHit::max_button},
      {"the right edge is outside", button, 946, 10, false, 8, CaptionHit::client},
      {"the bottom edge is outside", button, 910, 32, false, 8, CaptionHit::client},
      {"maximised still answers the button", button, 910, 5, true, 8, CaptionHit::max_button},
      {"maximised has no top band", button, 500, 2, true, 8, CaptionHit::client},
      {"top band", button, 500, 7, false, 8, CaptionHit::top},
      {"below the band", button, 500, 8, false, 8, CaptionHit::client},
      {"top-left corner", button, 15, 2, false, 8, CaptionHit::top_left},
      {"top-right corner", button, 985, 2, false, 8, CaptionHit::top_right},
      {"metrics 3 give a band of 4", button, 500, 3, false, 3, CaptionHit::top},
      {"and corners of 8", button, 7, 3, false, 3, CaptionHit::top_left},
      {"past the corner", button, 8, 3, false, 3, CaptionHit::top},
      {"bottom 0 never counts", CaptionRect{0, -10, 50, 0}, 10, -5, false, 8, CaptionHit::top_left},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(caption_hit(c.rect, c.x, c.y, c.maximized, c.metrics, 1000), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vesk::app
