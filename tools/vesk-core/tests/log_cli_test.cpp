/*
 * Checks how the command line reads a library's device logs and appends to them: torn lines, the
 * layout of written lines, the stamp each append takes, and appends from several processes at
 * once. MakeLibrary must run first in each test. It creates the library and records the device id
 * and the path of that device's own log, which Lines splits back into lines. Each log line is one
 * JSON entry with its hlc member first.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "cli_test.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"

namespace vesk::core::testing {
namespace {

namespace fs = std::filesystem;
using vesk::Json;

class LogCliTest : public CliTest {
 protected:
  // A new library; its device and the path of its own log.
  void MakeLibrary() {
    Json library = Ok({"create-library", Path("lib")});
    device_ = library["device"];
    own_log_ = dir_ / "lib/log" / (device_ + ".jsonl");
  }
  std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::string text = Slurp(path);
    // Splits on newline; a last line without a newline is kept, a trailing newline adds no empty
    // line, and blank lines in the middle come back as empty strings.
    for (std::size_t begin = 0; begin < text.size();) {
      std::size_t end = std::min(text.find('\n', begin), text.size());
      lines.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
    return lines;
  }

  std::string device_;
  fs::path own_log_;
};

TEST_F(LogCliTest, ATornLastLineIsSkippedAndTheNextAppendEndsIt) {
  MakeLibrary();
  // The test log holds two good lines and a torn third one.
  fs::copy_file(fs::path(VESK_TEST_DATA) / "torn.jsonl", own_log_);

  Json logs = Ok({"read-device-logs", Path("lib/log")});
  ASSERT_EQ(logs["entries"].size(), 2u);
  ASSERT_EQ(logs["skipped"].size(), 1u);
  // The torn line is reported by its line number, counted from 1, and flagged torn.
  EXPECT_EQ(logs["skipped"][0]["line"], 3);
  EXPECT_EQ(logs["skipped"][0]["torn"], true);
  EXPECT_EQ(logs["skipped"][0]["path"], own_log_.string());
  // The clock reads 2000 ms with count 1 from the good entries, well past the 1 ms given as now.
  EXPECT_EQ(Ok({"--now", "1", "library-clock", Path("lib")}),
            "1970-01-01T00:00:02.000Z-0001-" + device_);

  Json appended = Ok({"--now", "9000", "append-to-own-log", Path("lib"),
                      R"({"entity":"work","id":"W","field":"title","value":"New"})"});
  ASSERT_EQ(appended["entries"].size(), 1u);
  // The fold reaches {9000, 1}; the entry ticks from there.
  EXPECT_EQ(appended["entries"][0]["hlc"], "1970-01-01T00:00:09.000Z-0002-" + device_);

  logs = Ok({"read-device-logs", Path("lib/log")});
  ASSERT_EQ(logs["entries"].size(), 3u);
  EXPECT_EQ(logs["entries"][2]["value"], "New");
  ASSERT_EQ(logs["skipped"].size(), 1u);
  EXPECT_EQ(logs["skipped"][0]["line"], 3);
  EXPECT_EQ(logs["skipped"][0]["torn"], false);
  auto lines = Lines(own_log_);
  ASSERT_EQ(lines.size(), 4u);
  // The torn bytes stay in the file, and the new entry starts on a line of its own after them.
  EXPECT_TRUE(lines[2].ends_with("Caf\xc3"));
  EXPECT_TRUE(lines[3].starts_with("{\"hlc\":\"1970-01-01T00:00:09.000Z-0002-"));
}

TEST_F(LogCliTest, ExtraKeysFollowTheSchemaInByteOrder) {
  MakeLibrary();
  // The argument - reads entries from standard input, one per line, and the blank line between
  // them is passed over.
  CliResult run =
      run_cli({"--now", "5", "append-to-own-log", Path("lib"), "-"},
              {setup_.env,
               R"({"entity":"work","id":"W","field":"f","value":1,"zeta":true,"alpha":"a"})"
               "\n\n"
               R"({"value":2,"field":"g","id":"W","entity":"other kind"})"
               "\n",
               {}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto lines = Lines(own_log_);
  ASSERT_EQ(lines.size(), 2u);
  // Known members come first in schema order, with schema 1 after value, then the extra members
  // sorted as bytes; both entries share 5 ms and take counts 0 and 1.
  EXPECT_EQ(lines[0], R"({"hlc":"1970-01-01T00:00:00.005Z-0000-)" + device_ +
                          R"(","entity":"work","id":"W","field":"f","value":1,"schema":1,)"
                          R"("alpha":"a","zeta":true})");
  // The second entry's members were given out of order and come back in schema order.
  EXPECT_EQ(lines[1], R"({"hlc":"1970-01-01T00:00:00.005Z-0001-)" + device_ +
                          R"(","entity":"other kind","id":"W","field":"g","value":2,"schema":1})");
  // The printed entries are the lines themselves.
  EXPECT_EQ(run.out, "{\"entries\":[" + lines[0] + "," + lines[1] + "]}\n");
  // read-device-logs prints each entry as the same text that is in the file.
  EXPECT_EQ(Run({"read-device-logs", Path("lib/log")}).out,
            "{\"entries\":[" + lines[0] + "," + lines[1] + "],\"skipped\":[]}\n");
}

TEST_F(LogCliTest, LibraryClockStartsAtZeroAndPassesForeignEntries) {
  MakeLibrary();
  // A library with an empty log has a clock at zero, even though now is 5000.
  EXPECT_EQ(Ok({"--now", "5000", "library-clock", Path("lib")}),
            "1970-01-01T00:00:00.000Z-0000-" + device_);
  // An entry from a foreign device at 6000 ms with count 4.
  std::ofstream(dir_ / "lib/log/ffffffffffff.jsonl")
      << R"({"hlc":"1970-01-01T00:00:06.000Z-0004-ffffffffffff","entity":"work","id":"W",)"
      << R"("field":"f","value":1,"schema":1})"
      << "\n";
  // The clock passes it, at 6000 ms with count 5, under this library's own device.
  EXPECT_EQ(Ok({"--now", "5000", "library-clock", Path("lib")}),
            "1970-01-01T00:00:06.000Z-0005-" + device_);
}

TEST_F(LogCliTest, AppendRefusesInputThatIsNotAnUnstampedEntry) {
  MakeLibrary();
  // A missing value, a non-string entity, a schema other than 1, and text that is not JSON each
  // exit 2.
  for (std::string input :
       {R"({"entity":"work","id":"W","field":"f"})",
        R"({"entity":3,"id":"W","field":"f","value":1})",
        R"({"entity":"work","id":"W","field":"f","value":1,"schema":2})", "not json"}) {
    EXPECT_EQ(Run({"append-to-own-log", Path("lib"), input}).exit_code, 2) << input;
  }
  // No refused input creates the own log.
  EXPECT_FALSE(fs::exists(own_log_));
}

// Processes and threads of one computer appending to one log at once: no line
// is lost, none is cut, and the lines of one batch stay together.
TEST_F(LogCliTest, ConcurrentAppendsKeepEveryBatchWhole) {
  // 4 processes × 2 threads × 200 batches × 3 entries makes 4800 lines in 1600 batches.
  constexpr int kProcesses = 4, kThreads = 2, kBatches = 200;
  MakeLibrary();
  // The children append through the store library directly, not through the command line.
  const cite::Library library{dir_ / "lib", "unused", device_};
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child runs its threads and then leaves with _exit, and its exit status reports whether
    // any append failed.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      auto append = [&](int t) {
        for (int b = 0; b < kBatches; ++b) {
          // The id names the process, the thread and the batch, so every batch has an id of its
          // own.
          const std::string id =
              "p" + std::to_string(p) + "t" + std::to_string(t) + "b" + std::to_string(b);
          std::vector<cite::Entry> batch;
          for (int e = 0; e < 3; ++e) {
            // Stamps are made by hand as ms 1000 + b and count e, so batches from different
            // threads share stamps.
            batch.push_back(cite::new_entry({device_, 1000u + b, static_cast<std::uint16_t>(e)},
                                            cite::kWork, id, "e" + std::to_string(e), e));
          }
          if (!cite::append_to_own_log(library, std::move(batch)).ok()) ok = false;
        }
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) threads.emplace_back(append, t);
      for (auto& thread : threads) thread.join();
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  Json logs = Ok({"read-device-logs", Path("lib/log")});
  EXPECT_EQ(logs["entries"].size(), 4800u);
  EXPECT_EQ(logs["skipped"].size(), 0u);

  // Stamps were made before the lock, so only the file itself shows the batches.
  auto lines = Lines(own_log_);
  ASSERT_EQ(lines.size(), 4800u);
  std::set<std::string> batches;
  // Every run of three lines starting at a multiple of three must be one batch with fields e0, e1
  // and e2 in order, which holds only if no batch was split or mixed with another.
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    auto first = cite::read_entry_line(lines[i]);
    ASSERT_TRUE(first.ok()) << lines[i];
    for (int e = 0; e < 3; ++e) {
      auto entry = cite::read_entry_line(lines[i + e]);
      ASSERT_TRUE(entry.ok()) << lines[i + e];
      EXPECT_EQ(entry->id, first->id) << "line " << i + e + 1;
      EXPECT_EQ(entry->field, "e" + std::to_string(e)) << "line " << i + e + 1;
    }
    batches.insert(first->id);
  }
  // Every one of the 1600 batches appears exactly once.
  EXPECT_EQ(batches.size(), 1600u);
}

}  // namespace
}  // namespace vesk::core::testing
