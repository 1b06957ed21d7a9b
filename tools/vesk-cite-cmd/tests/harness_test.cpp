#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"

// The window's commands through the command harness, as the page's tests and a
// person at a terminal run them: one process, the real dispatcher and library.
namespace vesk::cmd::testing {
namespace {

using core::testing::CliResult;
using core::testing::CliSetup;
using Ordered = nlohmann::ordered_json;

class HarnessTest : public ::testing::Test {
 protected:
  HarnessTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-cmd-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    std::map<std::string, std::string> env;
    for (const char* name : {"VESKCITE_DATA", "VESKCITE_STORE", "HOME", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_STATE_HOME", "LOCALAPPDATA"}) {
      env[name] = (dir_ / name).string();
    }
    setup_.env = env;
  }
  ~HarnessTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    CliSetup setup = setup_;
    setup.input = input;
    return core::testing::run_cli(args, setup);
  }
  // Runs the lines in one process; gives its output lines.
  std::vector<std::string> Lines(const std::string& input, int* exit_code = nullptr) {
    CliResult result = Run({"-"}, input);
    if (exit_code) *exit_code = result.exit_code;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
  // The value of an "ok" line, members in the order written.
  static Ordered Value(const std::string& line) {
    EXPECT_TRUE(line.starts_with("ok ")) << line;
    return line.starts_with("ok ") ? Ordered::parse(line.substr(3)) : Ordered();
  }
  // Opens the default library and creates a work titled `title`; gives its id.
  std::string Create(std::string& script, const std::string& title) {
    std::vector<std::string> lines = Lines(script + "open_default_library {}\ncreate_work " +
                                           R"({"fields":{"title":")" + title + "\"}}\n");
    script += "open_default_library {}\n";
    return Value(lines.back())["id"].get<std::string>();
  }

  std::filesystem::path dir_;
  CliSetup setup_;
};

TEST_F(HarnessTest, AnUnknownNameIsNotFoundAndChangesNothing) {
  for (const char* name : {"List_works", "file_watch", "reveal_in_folder"}) {
    CliResult unknown = Run({name, "{}"});
    EXPECT_EQ(unknown.out, "notfound " + std::string(name) + "\n");
    EXPECT_EQ(unknown.exit_code, 2);
  }
  EXPECT_EQ(Run({"sync_now", "{}"}).out, "err sync_now is not available in this build\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "VESKCITE_DATA"));
}

TEST_F(HarnessTest, DirectivesAnswerOnlyWhenTheyCannotBeTaken) {
  std::vector<std::string> lines = Lines(
      "@dialog /tmp/x.bib\n@dialog cancel\n@dialog hold\n@now soon\n@release cancel\n@nope\n");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"err @now needs a whole number of milliseconds",
                                      "err No dialog is held", "err Unknown directive @nope"}));
}

}  // namespace
}  // namespace vesk::cmd::testing
