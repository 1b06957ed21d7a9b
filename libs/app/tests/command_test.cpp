#include "vesk/app/command.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk::app {
namespace {

// The quick writers must give the bytes write_reply gives, or a reply written
// in pieces reads differently from one built as values.
TEST(ReplyTextTest, AppendedTextIsWhatWriteReplyWrites) {
  const std::string bad_utf8 = "a\xC3(b\xFF";
  const Json values[] = {
      "plain text",
      "a \"quote\" and a back\\slash",
      "tab\t, line feed\n, \x01 and \x7F",
      "Caf\xC3\xA9 \xF0\x9F\x98\x80",
      bad_utf8,
      "",
      nullptr,
      true,
      -0.0,
      1.5,
      2e300,
      12345678901234567890u,
      -42,
      Json::array(),
      Json::object(),
      {{"z", 1}, {"a", {1, "two", nullptr}}, {"\xC3\xA9", Json::object()}},
  };
  for (const Json& value : values) {
    const std::string expected = write_reply(reply_value(value));
    std::string out = "[";
    append_reply_text(out, value);
    EXPECT_EQ(out, "[" + expected) << expected;
    if (value.is_string()) {
      out = "[";
      append_reply_string(out, value.get_ref<const std::string&>());
      EXPECT_EQ(out, "[" + expected) << expected;
    }
  }
}

}  // namespace
}  // namespace vesk::app
