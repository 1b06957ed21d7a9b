#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_test.hpp"

// A library for tests of the writing subcommands, and the computers that write
// to it: each keeps its device ids in a store of its own. Preferences come from
// a folder of the test's own, which holds none until a test writes them.
namespace vesk::core::testing {

class CliLibraryTest : public CliTest {
 protected:
  CliLibraryTest() {
    (*setup_.env)["LOCALAPPDATA"] = Path("local");
    computer(1);
    Ok({"create-library", lib()});
  }

  std::string lib() { return Path("lib"); }

  // Runs as computer `n` at --now `now`.
  CliResult run(int n, std::uint64_t now, std::vector<std::string> args) {
    computer(n);
    args.insert(args.begin(), {"--now", std::to_string(now)});
    return Run(args);
  }
  // The same, expecting success; the output without its line feed.
  std::string ok(int n, std::uint64_t now, std::vector<std::string> args) {
    CliResult result = run(n, now, args);
    EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

  void write_prefs(const std::string& text) {
    std::filesystem::create_directories(dir_ / "local" / "VeskOffice");
    std::ofstream(dir_ / "local" / "VeskOffice" / "prefs.json", std::ios::binary) << text;
  }

  std::vector<std::filesystem::path> log_files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "lib" / "log")) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::vector<std::string> file_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Every line of every log, in file order.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& file : log_files()) {
      for (std::string& line : file_lines(file)) lines.push_back(std::move(line));
    }
    return lines;
  }
  std::uintmax_t log_size() const {
    std::uintmax_t size = 0;
    for (const auto& file : log_files()) size += std::filesystem::file_size(file);
    return size;
  }
  std::size_t count_lines(const std::string& needle) const {
    std::size_t count = 0;
    for (const std::string& line : log_lines()) count += line.find(needle) != std::string::npos;
    return count;
  }

  // How many lines each log holds.
  using LogMark = std::map<std::filesystem::path, std::size_t>;
  LogMark mark() const {
    LogMark counts;
    for (const auto& file : log_files()) counts[file] = file_lines(file).size();
    return counts;
  }
  // The lines appended to the logs since `before`, parsed with their key order kept.
  std::vector<nlohmann::ordered_json> appended(const LogMark& before = {}) const {
    std::vector<nlohmann::ordered_json> lines;
    for (const auto& file : log_files()) {
      std::vector<std::string> all = file_lines(file);
      auto seen = before.find(file);
      for (std::size_t i = seen == before.end() ? 0 : seen->second; i < all.size(); ++i) {
        lines.push_back(nlohmann::ordered_json::parse(all[i]));
      }
    }
    return lines;
  }

 private:
  void computer(int n) { (*setup_.env)["VESKCITE_STORE"] = Path("store" + std::to_string(n)); }
};

}  // namespace vesk::core::testing
