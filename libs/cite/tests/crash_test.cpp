// A writer killed at random moments, over and over: after every kill the
// library opens and replays, keeps every batch and attachment that was
// acknowledged, holds only whole lines in batch order (a cut batch may leave
// its first lines) or a torn last line, and the next append ends that line
// before its own. A blob's name always stands for its whole content.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "vesk/cite/curation/attach.hpp"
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
    if (n % 32 == 7 && i == size / 2) value = std::string(12000, static_cast<char>('a' + n % 26));
    clock = tick(clock, now_ms());
    entries.push_back(new_entry(clock, kWork, BatchWork(n), "f" + std::to_string(i), value));
  }
  return entries;
}

// Every other step of the writer also attaches one of a few files to its
// batch's work, so that blobs are both copied in and found already there. The
// larger files take several chunks to hash and to copy.
constexpr std::uint32_t kSources = 7;
bool Attaches(std::uint32_t step) { return step % 2 == 1; }
std::string SourceName(std::uint32_t step) {
  return "paper-" + std::to_string(step % kSources) + ".pdf";
}
std::string SourceBytes(std::uint32_t source) {
  std::string bytes(1000 + source * 40000, '\0');
  std::uint32_t x = source + 1;
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return bytes;
}

// The lines that step n writes: its batch, then any attachment's five fields
// in the order attach_file adds them. The attachment's id is the writer's own.
std::vector<Entry> StepEntries(std::uint32_t n, Hlc& clock,
                               const std::vector<FileDigest>& digests) {
  std::vector<Entry> entries = Batch(n, clock);
  if (!Attaches(n)) return entries;
  const FileDigest& digest = digests[n % kSources];
  const std::string id(26, '0');
  for (auto [field, value] : {std::pair<const char*, Json>{"work", BatchWork(n)},
                              {"blob", digest.sha256 + ".pdf"},
                              {"name", SourceName(n)},
                              {"media-type", "application/pdf"},
                              {"size", digest.size}}) {
    clock = tick(clock, now_ms());
    entries.push_back(new_entry(clock, kAttachment, id, field, value));
  }
  return entries;
}

// What a child reports once it is set up, so that kills land in its work.
constexpr std::uint32_t kReady = UINT32_MAX;

// The line of `entry` with its stamp, and an attachment's id, blanked: the
// writer takes those from the clock and the random source.
std::string Blanked(std::string line) {
  constexpr std::size_t kStampAt = 8, kStampSize = 42;  // {"hlc":"<42 characters>"
  for (std::size_t i = kStampAt; i < kStampAt + kStampSize && i < line.size(); ++i) line[i] = '#';
  constexpr std::string_view kAttachmentId = "\",\"entity\":\"attachment\",\"id\":\"";
  const std::size_t id_at = kStampAt + kStampSize + kAttachmentId.size();
  if (line.size() > kStampAt + kStampSize &&
      std::string_view(line).substr(kStampAt + kStampSize).starts_with(kAttachmentId)) {
    for (std::size_t i = id_at; i < id_at + 26 && i < line.size(); ++i) line[i] = '#';
  }
  return line;
}

// A kill waits for a flush to the disk in progress, which on a busy machine
// can take longer than the whole test may; killing a process needs no disk to
// tell what it left, so the libraries live in memory where there is a place.
fs::path MemoryBacked() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
             ? fs::path("/dev/shm")
             : fs::temp_directory_path();
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() : dir_(MemoryBacked()) {
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    library_ = NewLibrary("lib");
    for (std::uint32_t source = 0; source < kSources; ++source) {
      const fs::path path = dir_ / "sources" / SourceName(source);
      testing::WriteBytes(path, SourceBytes(source));
      auto digest = hash_file(path);
      EXPECT_TRUE(digest.ok());
      digests_.push_back(digest.ok() ? *digest : FileDigest{});
    }
  }

  Library NewLibrary(const std::string& name) {
    auto created = create_library(dir_ / name);
    EXPECT_TRUE(created.ok());
    return created.ok() ? *created : Library{};
  }
  static fs::path LogPath(const Library& library) {
    return library.path / "log" / (library.device + ".jsonl");
  }
  fs::path LogPath() const { return LogPath(library_); }
  std::vector<std::string> DeviceFiles() const {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(dir_ / "store" / "devices")) {
      names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
  Library library_;
  std::vector<FileDigest> digests_;  // of each source file
};

// What the log must hold: every batch in the order its writers appended them.
// The checker walks the bytes each writer added since the last check.
class LogModel {
 public:
  LogModel(std::string device, const std::vector<FileDigest>& digests)
      : digests_(digests), last_{std::move(device), 0, 0} {}

  // The bytes the writer that began at step `first` added, which must be: a line
  // feed ending a torn last line (if there was one and anything was written),
  // the whole lines of steps first, first + 1, … in order, and at most one
  // unfinished line at the end. Returns the number of steps that are whole.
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
      std::vector<Entry> expected = StepEntries(batch, scratch, digests_);
      std::string expected_line;
      EXPECT_TRUE(append_entry_line(expected_line, expected[field]).ok());
      expected_line.pop_back();
      auto entry = read_entry_line(line);
      if (finished || entry.ok()) {
        // A line cut just before its line feed is still whole.
        EXPECT_TRUE(entry.ok()) << "line " << (lines_ + 1) << " is neither whole nor last";
        EXPECT_EQ(Blanked(std::string(line)), Blanked(expected_line))
            << "line " << (lines_ + 1) << " is not step " << batch << "'s line " << field;
        if (entry) {
          EXPECT_GT(entry->hlc, clock) << "stamps must grow";
          clock = entry->hlc;
          if (entry->entity == kAttachment) {
            // One attachment: one fresh id on all its lines.
            if (entry->field == "work") attachment_ = entry->id;
            EXPECT_TRUE(is_ulid(entry->id) && entry->id == attachment_) << line;
          }
        }
      } else {
        EXPECT_TRUE(Blanked(expected_line).starts_with(Blanked(std::string(line))))
            << "the torn last line is not the start of step " << batch << "'s line " << field;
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
  std::string Tear(std::uint32_t n, std::size_t keep) const {
    Hlc clock = last_;
    std::string line;
    EXPECT_TRUE(append_entry_line(line, Batch(n, clock).front()).ok());
    line.resize(std::min(keep, line.size() - 2));
    return line;
  }
  bool torn() const { return torn_; }
  std::size_t torn_lines() const { return torn_lines_; }

 private:
  const std::vector<FileDigest>& digests_;
  std::string attachment_;  // the id of the attachment being read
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
  // A fresh library every so many kills keeps the logs, which every check
  // replays whole, small enough for 200 kills to take seconds.
  constexpr int kLibraries = 20, kKillsEach = 10;
  std::size_t acknowledged_in_all = 0, attached_in_all = 0, torn_in_all = 0;
  std::set<std::string> temporaries;
  int kernel_tears = 0;
  for (int round = 0; round < kLibraries && !HasFailure(); ++round) {
    const Library library = NewLibrary("lib" + std::to_string(round));
    LogModel model(library.device, digests_);
    std::vector<std::uint32_t> acknowledged;
    std::uint32_t next = 0;
    for (int kill = 0; kill < kKillsEach && !HasFailure(); ++kill) {
      SCOPED_TRACE("library " + std::to_string(round) + ", kill " + std::to_string(kill));
      const std::uint32_t first = next;
      ForkedChild writer([&](const auto& report) {
        auto opened = open_library(library.path);
        if (!opened) return 3;
        // The only writer: one reading of the clock serves its batches until
        // an attachment, which stamps its own, moves the clock on.
        auto clock = library_clock(*opened, now_ms());
        if (!clock) return 4;
        report(kReady);
        for (std::uint32_t n = first;; ++n) {
          if (!append_to_own_log(*opened, Batch(n, *clock))) return 5;
          if (Attaches(n)) {
            if (!attach_file(*opened, BatchWork(n), dir_ / "sources" / SourceName(n), now_ms())) {
              return 6;
            }
            clock = library_clock(*opened, now_ms());
            if (!clock) return 4;
          }
          report(n);
        }
      });
      std::uint32_t ready = 0;
      ASSERT_TRUE(writer.started() && writer.await_report(ready) && ready == kReady)
          << "the writer did not start: " << writer.wait();
      // Long enough for a few steps, each of which may copy a file.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
      writer.kill();
      ASSERT_EQ(writer.wait(), -SIGKILL) << "the writer failed before it was killed";
      std::vector<std::uint32_t> reports = writer.reports();
      for (std::uint32_t i = 0; i < reports.size(); ++i) {
        ASSERT_EQ(reports[i], first + i);
      }

      const bool was_torn = model.torn();
      std::uint32_t whole = model.Check(ReadBytes(LogPath(library)), first);
      EXPECT_GE(whole, reports.size()) << "a batch acknowledged is not whole in the log";
      if (model.torn() && !was_torn) ++kernel_tears;
      acknowledged.insert(acknowledged.end(), reports.begin(), reports.end());
      // A cut batch keeps its number; the next writer starts after it.
      next = first + reports.size() + 1;

      auto reopened = open_library(library.path);
      ASSERT_TRUE(reopened.ok()) << reopened.error().text;
      EXPECT_EQ(reopened->device, library.device);
      auto logs = read_device_logs(library.path / "log");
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
          EXPECT_EQ(work->second.fields().at(entry.field), entry.value) << BatchWork(n);
        }
        if (!Attaches(n)) continue;
        const FileDigest& digest = digests_[n % kSources];
        std::vector<AttachmentRow> rows = list_attachments(*reopened, *state, BatchWork(n));
        ASSERT_EQ(rows.size(), 1u) << "acknowledged attachment of batch " << n << " is lost";
        EXPECT_EQ(rows[0].blob, digest.sha256 + ".pdf");
        EXPECT_EQ(rows[0].size, digest.size);
        EXPECT_TRUE(rows[0].available) << "the blob of batch " << n << "'s attachment is missing";
      }
      // Under a blob name only the whole content it names; besides, at most the
      // temporaries of copies that a kill cut short.
      std::error_code ec;
      for (const auto& file : fs::directory_iterator(library.path / "blobs", ec)) {
        const std::string name = file.path().filename().string();
        if (blob_path(library, name)) {
          auto digest = hash_file(file.path());
          ASSERT_TRUE(digest.ok()) << name << ": " << digest.error().text;
          EXPECT_EQ(digest->sha256, name.substr(0, 64)) << "a blob's name shows a partial copy";
        } else {
          EXPECT_TRUE(name.starts_with(".") && name.ends_with(".part")) << name;
          temporaries.insert((library.path / name).string());
        }
      }

      // Now and then a crash that cuts a line is made by hand, in case the
      // kernel finished every write that the kills interrupted.
      if (!model.torn() && kill % 3 == 2) {
        std::string cut = model.Tear(next++, random() % 120);
        std::ofstream(LogPath(library), std::ios::binary | std::ios::app) << cut;
        EXPECT_EQ(model.Check(ReadBytes(LogPath(library)), next - 1), 0u);
      }
    }
    acknowledged_in_all += acknowledged.size();
    attached_in_all += std::count_if(acknowledged.begin(), acknowledged.end(), Attaches);
    torn_in_all += model.torn_lines();
  }
  std::cout << "[          ] " << acknowledged_in_all << " batches and " << attached_in_all
            << " attachments acknowledged in " << kLibraries * kKillsEach << " kills; "
            << kernel_tears << " writes cut by a kill, " << torn_in_all << " torn lines, "
            << temporaries.size() << " copies cut short\n";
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
  std::set<std::string> temporaries, stale;
  constexpr int kKills = 100;
  for (int kill = 0; kill < kKills && !HasFailure(); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::uint32_t first = next;
    ForkedChild adopter([&](const auto& report) {
      auto library = open_library(library_.path);
      if (!library) return 3;
      report(kReady);
      for (std::uint32_t k = first;; ++k) {
        if (!adopt_library(*library, adopted_id(k))) return 4;
        report(k);
      }
    });
    std::uint32_t ready = 0;
    ASSERT_TRUE(adopter.started() && adopter.await_report(ready) && ready == kReady)
        << "the adopter did not start: " << adopter.wait();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    adopter.kill();
    ASSERT_EQ(adopter.wait(), -SIGKILL) << "adopting failed before the kill";
    std::vector<std::uint32_t> reports = adopter.reports();
    const std::string done = reports.empty() ? current : adopted_id(reports.back());
    const std::string cut = adopted_id(first + reports.size());

    auto reopened = open_library(library_.path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().text;
    EXPECT_EQ(reopened->device, library_.device);
    EXPECT_TRUE(reopened->id == done || reopened->id == cut) << reopened->id;
    if (reopened->id == cut || fs::exists(dir_ / "store" / "devices" / cut)) ++half_done;
    ASSERT_TRUE(adopt_library(*reopened, cut).ok());
    auto finished = open_library(library_.path);
    ASSERT_TRUE(finished.ok()) << finished.error().text;
    EXPECT_EQ(finished->id, cut);
    EXPECT_EQ(finished->device, library_.device);
    // What a kill can leave besides: a hidden temporary file, and the old id's
    // file when the kill came after the marker changed (adopting the id the
    // marker has does nothing, and a failure to remove that file is ignored).
    // Every id file there names this computer's device.
    bool has_current = false;
    for (const std::string& name : DeviceFiles()) {
      if (name.starts_with(".") && name.ends_with(".tmp")) {
        temporaries.insert(name);
        continue;
      }
      EXPECT_EQ(ReadBytes(dir_ / "store" / "devices" / name), library_.device) << name;
      if (name == cut) {
        has_current = true;
      } else {
        stale.insert(name);
      }
    }
    EXPECT_TRUE(has_current);
    EXPECT_EQ(ReadBytes(LogPath()), log) << "adopting touched the log";
    current = cut;
    next = first + reports.size() + 1;
  }
  std::cout << "[          ] " << (next - 1) << " adoptions in " << kKills << " kills, "
            << half_done << " of which left a move half done; " << temporaries.size()
            << " temporary files and " << stale.size() << " old id files left\n";
}

}  // namespace
}  // namespace vesk::cite
