#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "vesk/base/json.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::core::testing {

// One scratch folder per test and the environment of one computer in it: its
// device ids in <folder>/store.
class CliTest : public ::testing::Test {
 protected:
  using Env = std::map<std::string, std::string>;

  CliTest() { setup_.env = Env{{"VESKCITE_STORE", (dir_ / "store").string()}}; }

  CliResult Run(const std::vector<std::string>& args) { return run_cli(args, setup_); }
  // Runs a command that must succeed and gives its JSON output.
  vesk::Json Ok(const std::vector<std::string>& args) {
    CliResult run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
    auto json = vesk::read_json(run.out);
    EXPECT_TRUE(json.ok()) << run.out;
    return json.ok() ? *json : vesk::Json();
  }
  // Runs a command that must fail and gives its sentence.
  std::string Failed(const std::vector<std::string>& args) {
    CliResult run = Run(args);
    EXPECT_EQ(run.exit_code, 1) << args[0] << ": " << run.out;
    EXPECT_TRUE(run.out.empty());
    if (!run.err.empty() && run.err.back() == '\n') run.err.pop_back();
    return run.err;
  }
  std::string Path(const std::string& rest) { return (dir_ / rest).string(); }
  std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  vesk::testing::ScratchFolder scratch_;
  std::filesystem::path dir_ = scratch_.path();
  CliSetup setup_;
};

}  // namespace vesk::core::testing
