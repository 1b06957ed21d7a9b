#include "acceleration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vesk::webview {
namespace {

TEST(AccelerationTest, SoftwareRenderingAloneTurnsCompositingOff) {
  const struct {
    std::optional<std::string_view> chosen, webkit_switch;
    std::optional<bool> software_only;
    bool composite, asked;
  } cases[] = {
      {std::nullopt, std::nullopt, true, false, true},
      {std::nullopt, std::nullopt, false, true, true},
      {std::nullopt, std::nullopt, std::nullopt, true, true},  // cannot tell: as WebKit has it
      {"on", std::nullopt, true, true, false},
      {"off", std::nullopt, false, false, false},
      {"on", "1", true, true, false},  // the person's word over WebKit's switch
      {std::nullopt, "1", false, false, false},
      {std::nullopt, "", true, false, true},    // an empty switch is not set
      {"ON", std::nullopt, true, false, true},  // only the exact words choose
      {"", std::nullopt, false, true, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    const bool got = composite(c.chosen, c.webkit_switch, [&] {
      asked = true;
      return c.software_only;
    });
    EXPECT_EQ(got, c.composite) << c.chosen.value_or("(unset)") << " "
                                << c.webkit_switch.value_or("(unset)");
    EXPECT_EQ(asked, c.asked) << c.chosen.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vesk::webview
