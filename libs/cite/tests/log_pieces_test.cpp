/*
 * Checks that reading device logs a piece of bytes at a time through read_logs_whole gives what
 * read_device_logs gives when it reads them whole, line after line. A fixture writes a map of
 * device names to file bytes into a scratch log folder, then reads it in many piece sizes and in
 * both access modes. It compares the settled Replay state with replay_entries over the whole
 * reading, and the gathered LibraryClock with fold_library_clock. It also checks each file's
 * WholeLog against facts derived straight from its bytes by Expected. Fixed cases cover edge
 * cases, seeded random logs cover runs of many lines, and a faulty file system shows that a failed
 * operation fails the read.
 */
#include "vesk/cite/store/log_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/log_entries.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileSystem;
using testing::kDeviceA;
using testing::kDeviceB;
using testing::WriteBytes;

// Log files by device: each file's bytes.
using Logs = std::map<std::string, std::string>;

// Serializes one entry as its log line with the trailing line feed; a failed append only marks the
// test failed and returns whatever was written.
std::string LineOf(const Entry& entry) {
  std::string out;
  EXPECT_TRUE(append_entry_line(out, entry).ok());
  return out;
}

// Builds an entry from a chosen stamp, so a test can set the stamp's device and time and not only
// what the testing helpers pick.
Entry Stamped(const Hlc& stamp, const Entity& entity, std::string id, std::string field,
              Json value) {
  return new_entry(stamp, entity, std::move(id), std::move(field), std::move(value));
}

// Concatenates the line form of each entry, giving the bytes of a log that holds them in this
// order.
std::string Lines(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries) out += LineOf(entry);
  return out;
}

// What reading `bytes`, the log of `device`, whole must find beside its entries.
WholeLog Expected(const fs::path& path, const std::string& device, const std::string& bytes) {
  // Derived from the bytes alone. For "ab\ncd", the last line feed is at 2, so complete is 3 and
  // lines is 1. before is the last min(kLogEndBytes, 3) bytes ending at complete, tail is "cd",
  // and tail_read holds only if "cd" reads as an entry. For an empty file, complete, before and
  // tail are all empty or zero.
  WholeLog log;
  log.path = path;
  const std::size_t feed = bytes.rfind('\n');
  // complete counts the bytes up to and including the last line feed; with no line feed no byte is
  // complete.
  log.complete = feed == std::string::npos ? 0 : feed + 1;
  log.lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const std::size_t kept = std::min<std::size_t>(kLogEndBytes, log.complete);
  log.before = bytes.substr(log.complete - kept, kept);
  log.tail = bytes.substr(log.complete);
  // A blank or white-space tail never counts as read, even though an empty line is not an entry.
  log.tail_read = !unicode::trim_white_space(log.tail).empty() && read_entry_line(log.tail).ok();
  // Each line, the unended tail included, is read whole. The log is foreign if any line that reads
  // as an entry carries a stamp from another device. When the last line has no line feed, end is
  // the size and begin steps past it, which ends the loop.
  for (std::size_t begin = 0; begin < bytes.size();) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    auto entry = read_entry_line(std::string_view(bytes).substr(begin, end - begin));
    if (entry && entry->hlc.device != device) log.foreign = true;
    begin = end + 1;
  }
  return log;
}

class LogPiecesTest : public ::testing::Test {
 protected:
  fs::path LogDir() { return dir_ / "log"; }

  // Clears the folder first, so each round holds only the given files, each named after its device
  // with a .jsonl suffix.
  void Write(const Logs& logs) {
    fs::remove_all(LogDir());
    fs::create_directories(LogDir());
    for (const auto& [device, bytes] : logs) WriteBytes(LogDir() / (device + ".jsonl"), bytes);
  }

  // Reads the logs in pieces of `piece_bytes` and checks everything against
  // the one-line-after-another reading of the same files.
  void ExpectSameAsOneAfterAnother(const Logs& logs, std::size_t piece_bytes) {
    // Every check runs for both access modes, opened and listed.
    for (LogAccess access : {LogAccess::Opened, LogAccess::Listed}) {
      ExpectSameAsOneAfterAnother(logs, piece_bytes, access);
    }
  }

  void ExpectSameAsOneAfterAnother(const Logs& logs, std::size_t piece_bytes, LogAccess access) {
    SCOPED_TRACE("pieces of " + std::to_string(piece_bytes) + " bytes" +
                 (access == LogAccess::Opened ? ", opened" : ", listed"));
    Replay replay;
    LibraryClock clock;
    auto read = read_logs_whole(LogDir(), access, replay, &clock, piece_bytes);
    ASSERT_TRUE(read.ok()) << read.error().text;
    // The replay is settled before its state is compared with a replay of every entry from the
    // whole reading.
    replay.settle_reading();

    auto entries = read_device_logs(LogDir());
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(replay.state(), replay_entries(entries->entries));
    // The clock is checked at time zero and at a time far later than any stamp these tests write,
    // so both the stamps and the given time decide it in turn.
    for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{1} << 45}) {
      EXPECT_EQ(clock.at(kDeviceA, now), fold_library_clock(kDeviceA, entries->entries, now));
    }

    // The i-th result is matched to the i-th device in the map's sorted key order, so the reader
    // must return files in device-name order.
    ASSERT_EQ(read->size(), logs.size());
    std::size_t i = 0;
    for (const auto& [device, bytes] : logs) {
      const WholeLog& got = (*read)[i++];
      const WholeLog want = Expected(LogDir() / (device + ".jsonl"), device, bytes);
      SCOPED_TRACE(device);
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.facts.size, bytes.size());
      EXPECT_EQ(got.complete, want.complete);
      EXPECT_EQ(got.lines, want.lines);
      // Only an opened read fills in the bytes before the complete end; a listed read leaves them
      // empty.
      EXPECT_EQ(got.before, access == LogAccess::Opened ? want.before : "");
      EXPECT_EQ(got.tail, want.tail);
      EXPECT_EQ(got.tail_read, want.tail_read);
      EXPECT_EQ(got.foreign, want.foreign);
    }
  }

  // Piece sizes of 1, 2, 3 and 7 bytes cut inside lines and inside multi-byte characters. 64 and
  // 1000 cut fewer times, longest / 3 + 1 splits the longest file into about three pieces, and 0
  // is passed as well.
  void ExpectSameInEveryCut(const Logs& logs) {
    Write(logs);
    std::size_t longest = 0;
    for (const auto& [device, bytes] : logs) longest = std::max(longest, bytes.size());
    for (std::size_t piece_bytes :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
          std::size_t{1000}, longest / 3 + 1, std::size_t{0}}) {
      ExpectSameAsOneAfterAnother(logs, piece_bytes);
    }
  }

  testing::ScratchFolder dir_;
};

// Three one-line logs with growing stamps, used whole or cut into torn lines by the cases below.
const std::string kTitle = Lines({testing::work(1, "W1", "title", "One")});
const std::string kSecond = Lines({testing::work(2, "W1", "abstract", "Two")});
const std::string kThird = Lines({testing::edit(3, "W2", "rating", 4)});

struct Case {
  const char* name;
  Logs logs;
};

TEST_F(LogPiecesTest, PiecesReadAsOneLineAfterAnother) {
  // Over 5000 bytes ending in a two-byte character, so the line outgrows most piece sizes and some
  // cuts fall inside the character.
  const std::string long_line =
      Lines({testing::work(4, "W3", "abstract", std::string(5000, 'x') + "\xc3\xa9")});
  // The third line without its line feed: a whole entry at the very end of a file.
  const std::string third_no_feed = kThird.substr(0, kThird.size() - 1);
  // Each case is one set of log files. A file whose torn line is later followed by a line feed
  // holds that fragment as an ordinary unreadable line, not as a tail.
  const std::vector<Case> cases = {
      {"an empty file", {{kDeviceA, ""}}},
      {"a file of one line", {{kDeviceA, kTitle}}},
      {"a line feed alone", {{kDeviceA, "\n"}}},
      {"a whole last line without its line feed", {{kDeviceA, kTitle + third_no_feed}}},
      {"a torn last line", {{kDeviceA, kTitle + kSecond + kThird.substr(0, 20)}}},
      {"a torn line that a later append ended", {{kDeviceA, kThird.substr(0, 30) + "\n" + kTitle}}},
      {"blank and white-space lines",
       {{kDeviceA, "\n\n" + kTitle + "   \n\t\n" + kSecond + "\n \n"}}},
      {"a white-space tail", {{kDeviceA, kTitle + "  "}}},
      {"lines that are no entry",
       {{kDeviceA, "not json\n" + kTitle + "{\"hlc\":1}\n{}\n[1,2]\n" + kSecond + "{"}}},
      {"lines ending in CR LF",
       {{kDeviceA, kTitle.substr(0, kTitle.size() - 1) + "\r\n" +
                       kSecond.substr(0, kSecond.size() - 1) + "\r\n"}}},
      {"a line longer than every piece", {{kDeviceA, kTitle + long_line + kSecond}}},
      {"lines read only whole: escapes, fractions, extra keys",
       {{kDeviceA,
         R"({"hlc":")" + print_hlc(testing::at(5)) +
             R"(","entity":"work","id":"W\u0031","field":"title","value":1.5,"schema":1,"zeta":[],"origin":"edit"})"
             "\n" +
             R"({"schema":1,"value":"x","field":"note","id":"W1","entity":"work","hlc":")" +
             print_hlc(testing::at(6)) + "\"}\n"}}},
      {"later schemas, unknown kinds and foreign stamps",
       {{kDeviceA, LineOf([] {
                     // A later schema number than the usual one; the reading must still keep it.
                     Entry entry = testing::work(7, "W1", "title", "Later");
                     entry.schema = 2;
                     return entry;
                   }()) +
                       Lines({Stamped(testing::at(8), Entity::from_name("shelf"), "S", "name", "x"),
                              Stamped(testing::at(9, kDeviceB), kWork, "W1", "title", "B's")})}}},
      {"equal stamps across files and within one",
       {{kDeviceA,
         Lines({testing::work(10, "W1", "title", "a1"), testing::work(10, "W1", "title", "a2"),
                testing::write(10, kLogEntity, kDeviceA, "author", "Ann"),
                testing::write(10, kLogEntity, kDeviceA, "author", "Ann again")})},
        {kDeviceB, Lines({Stamped(testing::at(10), kWork, "W1", "title", "b1"),
                          Stamped(testing::at(10), kLogEntity, kDeviceA, "author", "Bob"),
                          Stamped(testing::at(10, kDeviceB), kWork, "W1", "title", "b2")})}}},
      {"purges, groups and the things of purged works across pieces",
       {{kDeviceA,
         Lines({testing::work(11, "W1", "title", "x"), testing::work(11, "W2", "title", "y"),
                testing::write(12, kNote, "N1", "work", "W1"),
                testing::write(12, kAttachment, "F1", "work", "W1"),
                testing::write(12, kAttachment, "F1", "blob", "b1"),
                testing::write(12, kMembership, "M1", "work", "W2"),
                testing::work(13, "W1", "purged", true), testing::work(14, "W1", "title", "z"),
                testing::write(15, kPair, "W1:W2", "relation", "same"),
                testing::write(15, kPair, "W2:W3", "relation", "same"),
                testing::work(16, "W4", "redirect_to", "W3"),
                testing::write(17, kNote, "N2", "work", "W1"),
                testing::work(18, "W2", "deleted", true),
                testing::work(19, "W2", "deleted", false)})},
        {kDeviceB,
         Lines({Stamped(testing::at(20, kDeviceB), kNote, "N1", "work", "W2"),
                Stamped(testing::at(12, kDeviceB), kWork, "W1", "abstract", "old"),
                Stamped(testing::at(21, kDeviceB), kPair, "W3:W4", "relation", "distinct")})}}},
  };
  // Every case is written afresh and read at every piece size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameInEveryCut(c.logs);
  }
}

// Enough lines that the pieces run side by side, in random cuts of random logs.
TEST_F(LogPiecesTest, RandomLogsReadInPiecesAsOneLineAfterAnother) {
  // A fixed seed keeps each run's logs the same.
  std::mt19937 random(7);
  const std::vector<std::string> fields = {"title", "deleted", "redirect_to", "work", "relation"};
  for (int round = 0; round < 4; ++round) {
    Logs logs;
    // Three devices, so the pieces of several files are read side by side.
    for (const std::string& device : {kDeviceA, kDeviceB, std::string("cccccccccccc")}) {
      std::string& bytes = logs[device];
      for (int i = 0; i < 400; ++i) {
        // Times below 60 ms with counts below 3 make equal and out-of-order stamps common, within
        // files and across them.
        const std::uint64_t ms = random() % 60;
        const std::string id = std::string(1, "WNPM"[random() % 4]) + std::to_string(random() % 8);
        const Entity& kind = id[0] == 'W'   ? kWork
                             : id[0] == 'N' ? kNote
                             : id[0] == 'P' ? kPair
                                            : kMembership;
        const std::string field = fields[random() % fields.size()];
        Json value =
            field == "deleted" ? Json(random() % 2 == 0) : Json("W" + std::to_string(random() % 8));
        // About one entry in 25 gets a work-id string as its value whatever the field, so
        // "deleted" can carry a value that is not a boolean.
        if (random() % 25 == 0) value = "W" + std::to_string(random() % 8);
        // About one stamp in ten comes from the first device, so the other files hold foreign
        // entries.
        Entry entry = Stamped(
            {random() % 10 == 0 ? kDeviceA : device, ms, static_cast<std::uint16_t>(random() % 3)},
            kind, id, field, std::move(value));
        if (random() % 5 == 0) entry = mark_edit_origin(std::move(entry));
        // About one work entry in 40 becomes a purge; the comma runs both assignments under the
        // one if.
        if (id[0] == 'W' && random() % 40 == 0) entry.field = "purged", entry.value = true;
        bytes += LineOf(entry);
        // About one line in 30 is followed by an empty line or by a line that is no entry.
        if (random() % 30 == 0) bytes += random() % 2 == 0 ? "\n" : "not an entry\n";
      }
      // Half the files lose between 1 and 40 of their last bytes, leaving a torn last line; 400
      // lines keep each file longer than that.
      if (random() % 2 == 0) bytes.resize(bytes.size() - 1 - random() % 40);
    }
    Write(logs);
    // Sizes that divide no line length evenly, so cuts land at shifting offsets.
    for (std::size_t piece_bytes : {std::size_t{97}, std::size_t{1024}, std::size_t{4099}}) {
      ExpectSameAsOneAfterAnother(logs, piece_bytes);
    }
  }
}

// With no log folder there are no files, and the settled replay holds the default state; no clock
// is passed and pieces are one byte.
TEST_F(LogPiecesTest, NoLogFolderReadsAsNothing) {
  Replay replay;
  auto read = read_logs_whole(LogDir(), LogAccess::Opened, replay, nullptr, 1);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
  replay.settle_reading();
  EXPECT_EQ(replay.state(), LibraryState{});
}

// Each pair is an access mode and a file system operation that mode uses. Making that operation
// fail must fail the whole read with an Io error, never give a partial result.
TEST_F(LogPiecesTest, AReadThatFailsIsTheResult) {
  Write({{kDeviceA, kTitle + kSecond}, {kDeviceB, kThird}});
  for (auto [access, op] : {std::pair(LogAccess::Opened, FaultyFileSystem::Op::ReadAt),
                            std::pair(LogAccess::Opened, FaultyFileSystem::Op::Open),
                            std::pair(LogAccess::Listed, FaultyFileSystem::Op::Read)}) {
    FaultyFileSystem faulty;
    // The faulty file system stands in for the real one only while this scope lasts.
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(op, 2);
    Replay replay;
    auto read = read_logs_whole(LogDir(), access, replay, nullptr);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, CiteError::Kind::Io);
  }
}

}  // namespace
}  // namespace vesk::cite
