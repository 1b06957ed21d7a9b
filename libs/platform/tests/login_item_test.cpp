/*
 * Checks login_item_text, which builds a desktop entry that starts the given program with
 * --service and no visible window. The program path must land in Exec as one double-quoted
 * argument, escaped for both the Exec quoting rules and string-value backslashes.
 */
#include "vesk/platform/login_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::platform {
namespace {

// Finds "\nExec=" and skips its 6 characters, returning the value up to the next newline.
std::string ExecLine(const std::string& program) {
  const std::string text = login_item_text(program);
  const auto start = text.find("\nExec=") + 6;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(LoginItemText, TheEntryStartsTheServiceHidden) {
  EXPECT_EQ(login_item_text("/opt/VeskCite/veskcite"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=VeskCite connection\n"
            "Exec=\"/opt/VeskCite/veskcite\" --service\n"
            "NoDisplay=true\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(LoginItemText, ThePathIsOneQuotedArgument) {
  struct Case {
    std::string program;
    std::string exec;
  };
  for (const Case& c : std::vector<Case>{
           {"/home/a b/Veskcite.AppImage", R"("/home/a b/Veskcite.AppImage" --service)"},
           // Reserved in quotes: escaped; a string value then doubles each backslash.
           {R"(/x"y)", R"("/x\\"y" --service)"},
           {"/x$HOME", R"("/x\\$HOME" --service)"},
           {"/x`id`", R"("/x\\`id\\`" --service)"},
           {R"(/x\y)", R"("/x\\\\y" --service)"},
           // Never a field code.
           {"/x%f", R"("/x%%f" --service)"},
           {"/x'y;z&", R"("/x'y;z&" --service)"},
           {"/caf\xC3\xA9", "\"/caf\xC3\xA9\" --service"},
           {"/bad\xFF", "\"/bad\xEF\xBF\xBD\" --service"},
       }) {
    EXPECT_EQ(ExecLine(c.program), c.exec) << c.program;
  }
}

}  // namespace
}  // namespace vesk::platform
