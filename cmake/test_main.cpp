// The main of the test programs that hold several test files. Beside gtest's own
// filter it reads "@<file>" in --gtest_filter as every test defined in that file,
// so that each file's tests can be listed under a name of their own while one
// program links them all.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string tests_of_file(const std::string& file) {
  std::string names;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (std::filesystem::path(test.file()).filename() != file) continue;
      if (!names.empty()) names += ':';
      names += std::string(suite.name()) + "." + test.name();
    }
  }
  return names;
}

// A file without tests stays "@<file>", which no test name matches.
std::string expand_files(const std::string& filter) {
  std::string out;
  std::string pattern;
  auto flush = [&] {
    std::string tests = pattern.starts_with('@') ? tests_of_file(pattern.substr(1)) : "";
    out += tests.empty() ? pattern : tests;
    pattern.clear();
  };
  for (char c : filter) {
    if (c == ':' || c == '-') {
      flush();
      out += c;
    } else {
      pattern += c;
    }
  }
  flush();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string filter = GTEST_FLAG_GET(filter);
  if (filter.find('@') != std::string::npos) GTEST_FLAG_SET(filter, expand_files(filter));
  return RUN_ALL_TESTS();
}
