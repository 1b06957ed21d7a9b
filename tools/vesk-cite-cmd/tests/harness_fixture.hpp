#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"
#include "vesk/testing/scratch_folder.hpp"

// The command harness in a scratch environment of each test's own: the data,
// store, home and XDG folders all below one temporary folder.
namespace vesk::cmd::testing {

using core::testing::CliResult;
using core::testing::CliSetup;
using Ordered = nlohmann::ordered_json;

class HarnessFixture : public ::testing::Test {
 protected:
  HarnessFixture() {
    std::map<std::string, std::string> env;
    for (const char* name : {"VESKCITE_DATA", "VESKCITE_STORE", "HOME", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_STATE_HOME", "LOCALAPPDATA"}) {
      env[name] = (dir_ / name).string();
    }
    setup_.env = env;
  }
  // Puts first on PATH a fake xdg-open whose shell body is `body`.
  void FakeOpener(const std::string& body) {
    std::filesystem::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\n" << body;
    std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms(0755));
    (*setup_.env)["PATH"] = (dir_ / "bin").string() + ":/usr/bin:/bin";
  }

  CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    CliSetup setup = setup_;
    setup.input = input;
    return core::testing::run_cli(args, setup);
  }
  // Runs the lines "NAME JSON" in one process; gives its output lines.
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
  // The bytes of `path`; empty when there is no such file.
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
  }

  vesk::testing::ScratchFolder scratch_;
  std::filesystem::path dir_ = scratch_.path();
  CliSetup setup_;
};

}  // namespace vesk::cmd::testing
