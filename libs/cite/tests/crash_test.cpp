// A writer killed at random moments, over and over: after every kill the
// library opens and replays, keeps every batch that was acknowledged, holds
// only whole lines in batch order (a cut batch may leave its first lines) or a
// torn last line, and the next append ends that line before its own.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "forked_child.hpp"
#include "scratch_folder.hpp"
#include "vesk/cite/library.hpp"
#include "vesk/cite/log.hpp"
#include "vesk/cite/replay.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using testing::ForkedChild;
using testing::ReadBytes;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string BatchWork(std::uint32_t batch) {
  std::string digits = std::to_string(batch);
  return "B" + std::string(8 - digits.size(), '0') + digits;
}

// Batch n: one to five fields of its own work. Now and then one value spans
// several pages, so that a kill can land in the middle of the write.
std::vector<Entry> Batch(std::uint32_t n, Hlc& clock) {
  std::vector<Entry> entries;
  const std::size_t size = 1 + n % 5;
  for (std::size_t i = 0; i < size; ++i) {
    Json value = "batch " + std::to_string(n) + " field " + std::to_string(i);
    if (n % 16 == 7 && i == size / 2) value = std::string(16384, static_cast<char>('a' + n % 26));
    clock = tick(clock, now_ms());
    entries.push_back(new_entry(clock, kWork, BatchWork(n), "f" + std::to_string(i), value));
  }
  return entries;
}

// The line of `entry` with its stamp blanked, to compare lines whose stamps the
// test cannot know (the writer takes them from the clock).
std::string Unstamped(std::string line) {
  constexpr std::size_t kStampAt = 8, kStampSize = 42;  // {"hlc":"<42 characters>"
  for (std::size_t i = kStampAt; i < kStampAt + kStampSize && i < line.size(); ++i) line[i] = '#';
  return line;
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() {
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    auto created = create_library(dir_ / "lib");
    EXPECT_TRUE(created.ok());
    if (created) library_ = *created;
  }

  fs::path LogPath() const { return library_.path / "log" / (library_.device + ".jsonl"); }
  std::vector<std::string> DeviceFiles() const {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(dir_ / "store" / "devices")) {
      names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchFolder dir_;
  testing::ScopedEnvironment env_;
  Library library_;
};

// What the log must hold: every batch in the order its writers appended them.
// The checker walks the bytes each writer added since the last check.
class LogModel {
 public:
  explicit LogModel(std::string device) : last_{std::move(device), 0, 0} {}

  // The bytes the writer that began at batch `first` added, which must be: a line
  // feed ending a torn last line (if there was one and anything was written),
  // the whole lines of batches first, first + 1, … in order, and at most one
  // unfinished line at the end. Returns the number of batches that are whole.
  std::uint32_t Check(std::string_view log, std::uint32_t first) {
    EXPECT_GE(log.size(), checked_);
    std::string_view added = log.substr(checked_);
    if (torn_ && !added.empty()) {
      EXPECT_EQ(added.front(), '\n') << "the append did not end the torn line first";
      added.remove_prefix(1);
      torn_ = false;
    }
    std::uint32_t batch = first;
    std::size_t field = 0;
    Hlc clock = last_;
    std::uint32_t whole = 0;
    while (!added.empty()) {
      std::size_t end = added.find('\n');
      const bool finished = end != std::string_view::npos;
      std::string_view line = added.substr(0, finished ? end : added.size());
      Hlc scratch = clock;
      std::vector<Entry> expected = Batch(batch, scratch);
      std::string expected_line;
      EXPECT_TRUE(append_entry_line(expected_line, expected[field]).ok());
      expected_line.pop_back();
      auto entry = read_entry_line(line);
      if (finished || entry.ok()) {
        // A line cut just before its line feed is still whole.
        EXPECT_TRUE(entry.ok()) << "line " << (lines_ + 1) << " is neither whole nor last";
        EXPECT_EQ(Unstamped(std::string(line)), Unstamped(expected_line))
            << "line " << (lines_ + 1) << " is not batch " << batch << "'s field " << field;
        if (entry) {
          EXPECT_GT(entry->hlc, clock) << "stamps must grow";
          clock = entry->hlc;
        }
      } else {
        EXPECT_TRUE(Unstamped(expected_line).starts_with(Unstamped(std::string(line))))
            << "the torn last line is not the start of batch " << batch << "'s field " << field;
        ++torn_lines_;
      }
      ++lines_;
      if (!finished) {
        torn_ = true;
        break;
      }
      added.remove_prefix(end + 1);
      if (++field == expected.size()) {
        field = 0;
        ++batch;
        ++whole;
      }
    }
    last_ = clock;
    checked_ = log.size();
    return whole;
  }

  // Adds what a writer killed in the middle of its write leaves: the start of
  // batch `n`'s first line, with no line feed. For a log that ends in one.
  std::string Tear(std::uint32_t n, std::size_t keep) {
    Hlc clock = last_;
    std::string line;
    EXPECT_TRUE(append_entry_line(line, Batch(n, clock).front()).ok());
    line.resize(std::min(keep, line.size() - 2));
    return line;
  }
  bool torn() const { return torn_; }
  std::size_t torn_lines() const { return torn_lines_; }

 private:
  std::size_t checked_ = 0;
  std::size_t lines_ = 0;
  std::size_t torn_lines_ = 0;
  bool torn_ = false;
  Hlc last_;
};

TEST_F(CrashTest, AWriterKilledAtRandomLosesNothingItAcknowledged) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  LogModel model(library_.device);
  std::vector<std::uint32_t> acknowledged;
  std::uint32_t next = 0;
  int kernel_tears = 0;
  constexpr int kKills = 200;
  for (int kill = 0; kill < kKills && !HasFailure(); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::uint32_t first = next;
    ForkedChild writer([&](const auto& report) {
      auto library = open_library(library_.path);
      if (!library) return 3;
      // The only writer: one reading of the clock serves all its batches.
      auto clock = library_clock(*library, now_ms());
      if (!clock) return 4;
      for (std::uint32_t n = first;; ++n) {
        if (!append_to_own_log(*library, Batch(n, *clock))) return 5;
        report(n);
      }
    });
    ASSERT_TRUE(writer.started());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    writer.kill();
    ASSERT_EQ(writer.wait(), -SIGKILL) << "the writer failed before it was killed";
    std::vector<std::uint32_t> reports = writer.reports();
    for (std::uint32_t i = 0; i < reports.size(); ++i) {
      ASSERT_EQ(reports[i], first + i);
    }

    const bool was_torn = model.torn();
    std::string log = ReadBytes(LogPath());
    std::uint32_t whole = model.Check(log, first);
    EXPECT_GE(whole, reports.size()) << "a batch acknowledged is not whole in the log";
    if (model.torn() && !was_torn) ++kernel_tears;
    acknowledged.insert(acknowledged.end(), reports.begin(), reports.end());
    // A cut batch keeps its number; the next writer starts after it.
    next = first + reports.size() + 1;

    auto reopened = open_library(library_.path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().text;
    EXPECT_EQ(reopened->device, library_.device);
    auto logs = read_device_logs(library_.path / "log");
    ASSERT_TRUE(logs.ok()) << logs.error().text;
    ASSERT_EQ(logs->skipped.size(), model.torn_lines()) << "a line is neither whole nor torn";
    if (!logs->skipped.empty()) {
      EXPECT_EQ(logs->skipped.back().torn, model.torn());
    }
    auto state = load_library_state(*reopened);
    ASSERT_TRUE(state.ok()) << state.error().text;
    for (std::uint32_t n : acknowledged) {
      auto work = state->works.find(BatchWork(n));
      ASSERT_NE(work, state->works.end()) << "acknowledged batch " << n << " is lost";
      Hlc clock;
      for (const Entry& entry : Batch(n, clock)) {
        EXPECT_EQ(work->second.fields[entry.field], entry.value) << BatchWork(n);
      }
    }

    // Now and then a crash that cuts a line is made by hand, in case the kernel
    // finished every write the kills interrupted.
    if (!model.torn() && kill % 10 == 9) {
      std::string cut = model.Tear(next++, random() % 120);
      std::ofstream(LogPath(), std::ios::binary | std::ios::app) << cut;
      EXPECT_EQ(model.Check(ReadBytes(LogPath()), next - 1), 0u);
    }
  }
  std::cout << "[          ] " << acknowledged.size() << " batches acknowledged in " << kKills
            << " kills; " << kernel_tears << " writes cut by a kill, " << model.torn_lines()
            << " torn lines in all\n";
}

// Adopting moves the device id before the marker, so a kill at any moment
// leaves a library that opens with this computer's device id, under the old
// library id or the new one, and adopting again finishes the move.
TEST_F(CrashTest, AdoptKilledAtRandomKeepsTheDeviceAndFinishesWhenRetried) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto adopted_id = [](std::uint32_t k) { return "AdoptedLibrary" + std::to_string(k); };
  Hlc clock = *library_clock(library_, now_ms());
  ASSERT_TRUE(append_to_own_log(library_, Batch(0, clock)).ok());
  const std::string log = ReadBytes(LogPath());
  std::string current = library_.id;
  std::uint32_t next = 1;
  int half_done = 0;
  int temporaries = 0;
  constexpr int kKills = 100;
  for (int kill = 0; kill < kKills && !HasFailure(); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::uint32_t first = next;
    ForkedChild adopter([&](const auto& report) {
      auto library = open_library(library_.path);
      if (!library) return 3;
      for (std::uint32_t k = first;; ++k) {
        if (!adopt_library(*library, adopted_id(k))) return 4;
        report(k);
      }
    });
    ASSERT_TRUE(adopter.started());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    adopter.kill();
    ASSERT_EQ(adopter.wait(), -SIGKILL) << "adopting failed before the kill";
    std::vector<std::uint32_t> reports = adopter.reports();
    const std::string done = reports.empty() ? current : adopted_id(reports.back());
    const std::string cut = adopted_id(first + reports.size());

    auto reopened = open_library(library_.path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().text;
    EXPECT_EQ(reopened->device, library_.device);
    EXPECT_TRUE(reopened->id == done || reopened->id == cut) << reopened->id;
    if (reopened->id == cut || DeviceFiles() != std::vector<std::string>{done}) ++half_done;
    ASSERT_TRUE(adopt_library(*reopened, cut).ok());
    auto finished = open_library(library_.path);
    ASSERT_TRUE(finished.ok()) << finished.error().text;
    EXPECT_EQ(finished->id, cut);
    EXPECT_EQ(finished->device, library_.device);
    std::vector<std::string> files = DeviceFiles();
    // A temporary neighbour that a kill left is hidden and never read as an id.
    std::erase_if(files, [&](const std::string& name) {
      return name.starts_with(".") && name.ends_with(".tmp") && ++temporaries;
    });
    EXPECT_EQ(files, std::vector<std::string>{cut}) << "a device-id file was left behind";
    EXPECT_EQ(ReadBytes(LogPath()), log) << "adopting touched the log";
    current = cut;
    next = first + reports.size() + 1;
  }
  std::cout << "[          ] " << (next - 1) << " adoptions in " << kKills << " kills, "
            << half_done << " of which left a move half done; " << temporaries
            << " temporary files left\n";
}

}  // namespace
}  // namespace vesk::cite
