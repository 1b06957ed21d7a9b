// Two processes of one computer, as the window and the local service are, each
// with several threads that append to and replay one library at once: nothing
// is lost, no two batches' lines interleave, and every replay succeeds and sees
// every batch acknowledged before it began.

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/forked_child.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using testing::ForkedChild;
using testing::ReadBytes;

constexpr int kThreads = 3;             // in each process
constexpr int kWriters = 2 * kThreads;  // writer w is process w / kThreads
constexpr auto kRunFor = std::chrono::seconds(2);

// What the writers of both processes share: the last batch each has had
// acknowledged, and the first thing that went wrong in the child.
struct Board {
  std::atomic<std::uint32_t> acknowledged[kWriters];
  std::atomic<int> failures;
  char first_failure[512];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared between processes");

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string WriterWork(int writer) { return "W" + std::to_string(writer); }
std::string BatchField(std::uint32_t batch, std::size_t i) {
  return "b" + std::to_string(batch) + "f" + std::to_string(i);
}
std::size_t BatchSize(std::uint32_t batch) { return 1 + batch % 4; }

class ConcurrencyTest : public ::testing::Test {
 protected:
  ConcurrencyTest() {
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    auto created = create_library(dir_ / "lib");
    EXPECT_TRUE(created.ok());
    if (created) library_ = *created;
    void* shared =
        ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(shared, MAP_FAILED);
    board_ = new (shared) Board{};
  }
  ~ConcurrencyTest() override { ::munmap(board_, sizeof(Board)); }

  // Appends batches as writer `writer` and replays, in turn, until the time is
  // up; returns the first fault met, or nothing.
  std::string Work(int writer, std::chrono::steady_clock::time_point until) {
    auto library = open_library(library_.path);
    if (!library) return "open: " + library.error().text;
    std::mt19937 random(writer);
    for (std::uint32_t batch = 1; std::chrono::steady_clock::now() < until;) {
      if (random() % 2) {
        auto clock = library_clock(*library, now_ms());
        if (!clock) return "clock: " + clock.error().text;
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < BatchSize(batch); ++i) {
          *clock = tick(*clock, now_ms());
          entries.push_back(
              new_entry(*clock, kWork, WriterWork(writer), BatchField(batch, i), Json(batch)));
        }
        if (auto r = append_to_own_log(*library, std::move(entries)); !r) {
          return "append: " + r.error().text;
        }
        board_->acknowledged[writer].store(batch++);
        continue;
      }
      std::uint32_t seen[kWriters];
      for (int w = 0; w < kWriters; ++w) seen[w] = board_->acknowledged[w].load();
      auto state = load_library_state(*library);
      if (!state) return "replay: " + state.error().text;
      for (int w = 0; w < kWriters; ++w) {
        if (seen[w] == 0) continue;
        auto work = state->works.find(WriterWork(w));
        for (std::uint32_t b = 1; b <= seen[w]; ++b) {
          for (std::size_t i = 0; i < BatchSize(b); ++i) {
            std::optional<FieldValue> value;
            if (work != state->works.end()) {
              auto field = work->second.fields().find(BatchField(b, i));
              if (field != work->second.fields().end()) value = field->second;
            }
            if (!value || !(*value == Json(b))) {
              return "a replay missed entry " + std::to_string(i) + " of batch " +
                     std::to_string(b) + " of writer " + std::to_string(w) +
                     ", acknowledged before it began";
            }
          }
        }
      }
    }
    return {};
  }

  // Runs writers first .. first + kThreads - 1 on threads of this process.
  std::vector<std::string> RunThreads(int first, std::chrono::steady_clock::time_point until) {
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { faults[t] = Work(first + t, until); });
    }
    for (auto& thread : threads) thread.join();
    return faults;
  }

  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
  Library library_;
  Board* board_ = nullptr;
};

TEST_F(ConcurrencyTest, AppendsAndReplaysOfTwoProcessesNeitherLoseNorMixLines) {
  const auto until = std::chrono::steady_clock::now() + kRunFor;
  // Forked before any thread starts, so the child is a copy of one thread.
  ForkedChild other([&](const auto&) {
    int failed = 0;
    for (const std::string& fault : RunThreads(kThreads, until)) {
      if (fault.empty() || failed++) continue;
      board_->failures++;
      std::strncpy(board_->first_failure, fault.c_str(), sizeof board_->first_failure - 1);
    }
    return failed;
  });
  ASSERT_TRUE(other.started());
  for (const std::string& fault : RunThreads(0, until)) EXPECT_EQ(fault, "");
  EXPECT_EQ(other.wait(), 0) << board_->first_failure;

  // Every line whole, each batch's lines together and in order, each writer's
  // batches in the order it appended them, and all of them there.
  const std::string log = ReadBytes(library_.path / "log" / (library_.device + ".jsonl"));
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.back(), '\n');
  std::uint32_t next[kWriters] = {};
  std::size_t lines = 0;
  int writer = -1;
  std::size_t field = 0;
  for (std::size_t begin = 0; begin < log.size();) {
    std::size_t end = log.find('\n', begin);
    auto entry = read_entry_line(std::string_view(log).substr(begin, end - begin));
    begin = end + 1;
    ++lines;
    ASSERT_TRUE(entry.ok()) << "line " << lines << ": " << entry.error().text;
    if (field == 0) {
      writer = std::stoi(entry->id.substr(1));
      ASSERT_TRUE(writer >= 0 && writer < kWriters) << entry->id;
      ++next[writer];
    }
    ASSERT_EQ(entry->id, WriterWork(writer)) << "line " << lines << " interleaves two batches";
    ASSERT_EQ(entry->field, BatchField(next[writer], field))
        << "line " << lines << " is out of its batch's order";
    if (++field == BatchSize(next[writer])) field = 0;
  }
  EXPECT_EQ(field, 0u) << "the last batch is not whole";
  std::uint32_t batches = 0;
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(next[w], board_->acknowledged[w].load()) << "writer " << w;
    EXPECT_GT(next[w], 0u) << "writer " << w << " never appended";
    batches += next[w];
  }
  std::cout << "[          ] " << batches << " batches in " << lines << " lines from " << kWriters
            << " writers in two processes\n";
}

}  // namespace
}  // namespace vesk::cite
