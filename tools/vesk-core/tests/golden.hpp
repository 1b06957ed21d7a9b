#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"

// Golden files: what a command should print, one JSON value for each line of
// its output, held as a pretty-printed array. Members are compared in order, so
// a record printed in another order than its declared one fails.
namespace vesk::core::testing {

using OrderedJson = nlohmann::ordered_json;

// The command's output lines as one array.
inline OrderedJson output_lines(const std::string& out) {
  OrderedJson lines = OrderedJson::array();
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(OrderedJson::parse(line, nullptr, /*allow_exceptions=*/false));
  }
  return lines;
}

inline OrderedJson read_golden(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return OrderedJson::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

// Succeeds when the command exited 0, printed nothing on standard error, and
// printed what the golden file `name` (under the test data folder) holds.
inline void expect_golden(const CliResult& result, const std::string& name) {
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  OrderedJson expected = read_golden(std::filesystem::path(VESK_TEST_DATA) / name);
  ASSERT_FALSE(expected.is_discarded()) << name << " is not JSON";
  OrderedJson actual = output_lines(result.out);
  EXPECT_EQ(actual, expected) << name << " differs; the output was\n" << actual.dump(2);
}

}  // namespace vesk::core::testing
