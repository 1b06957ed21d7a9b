/*
 * Tests that a Session, which keeps a library's state between operations, always holds what a
 * fresh replay of the library's logs gives. Each test writes lines into another device's log, or
 * changes other processes' files behind the session's back, then compares session.state() with
 * load_library_state through ExpectFullReplay. whole_readings() is pinned in most tests: appended
 * bytes must be read on top of the held state, and only a log that shrank, was replaced, went
 * away, or whose last line changed may cost another whole reading. FaultyFileSystem scopes check
 * that failed reads and writes leave the session matching the logs.
 */
#include "vesk/cite/store/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.hpp"
#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/platform/faulty_file_system.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using cite::testing::ReadBytes;
using cite::testing::ScopedEnvironment;
using cite::testing::ScratchFolder;
using cite::testing::WriteBytes;
using platform::FaultyFileSystem;

// The device id the tests write as "another device": OtherLog names its file after it and Line
// stamps every entry with it.
const std::string kOther = "0000000000d1";
// A fixed time in milliseconds, so entries can be ordered around it: kNow - 5 sorts before kNow,
// kNow + 1 after.
constexpr std::uint64_t kNow = 1'700'000'000'000;

class SessionTest : public ::testing::Test {
 protected:
  // The variable is set before create_library runs, so creating the library already sees
  // VESKCITE_STORE pointing into the scratch folder.
  SessionTest() {
    environment_.Set("VESKCITE_STORE", (folder_ / "state").string());
    auto library = cite::create_library(folder_ / "lib");
    EXPECT_TRUE(library);
    library_ = std::move(*library);
  }

  // The log file of device kOther in the library's log folder, one JSON entry per line.
  fs::path OtherLog() const { return library_.path / "log" / (kOther + ".jsonl"); }

  // The line of another device's write of `field` on work `id`.
  static std::string Line(std::uint64_t ms, const std::string& id, const std::string& field,
                          Json value) {
    // The entry is stamped with hybrid clock (kOther, ms, 0) and its text appended to an empty
    // string; the text ends in its line feed, which later tests cut off to leave an unfinished
    // last line.
    std::string line;
    EXPECT_TRUE(cite::append_entry_line(
        line, cite::new_entry(cite::Hlc{kOther, ms, 0}, cite::kWork, id, field, std::move(value))));
    return line;
  }

  // Opens in append mode so bytes land after what the log holds, the way another device's writer
  // grows its log; WriteBytes is used where a file's whole content is to be replaced.
  static void Append(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // ASSERT here returns from this helper only, so the calling test goes on after a failure; the
  // session's state must equal, as a whole, the state loaded from scratch.
  void ExpectFullReplay(Session& session) {
    auto state = session.state();
    ASSERT_TRUE(state) << state.error().text;
    auto fresh = cite::load_library_state(library_);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(**state == *fresh);
  }

  // Declared first, so the folder exists before the environment and library that point into it,
  // and is destroyed after them.
  ScratchFolder folder_;
  ScopedEnvironment environment_;
  cite::Library library_;
};

// A batch appended inside run must already show in held.state() within the same function: the
// returned work count is 1, for W1.
TEST_F(SessionTest, AnAppendReachesTheStateOfTheSameOperation) {
  Session session(library_);
  auto done = session.run([](cite::HeldLibrary& held) -> Result<std::size_t> {
    auto batch = cite::Batch::start(held, kNow);
    if (!batch) return std::move(batch).error();
    batch->add(cite::kWork, "W1", "title", "One");
    if (auto appended = batch->append(held); !appended) return std::move(appended).error();
    auto state = held.state();
    if (!state) return std::move(state).error();
    return (*state)->works.size();
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 1u);
  ExpectFullReplay(session);
}

// The session reads the one line once. Then another process on this computer sets a rating
// directly on the library, and the other device appends W2 and an older W1 title. The next
// operation reads only the gained bytes, so whole_readings stays 1, and "Older" at kNow - 5 loses
// to "One" at kNow.
TEST_F(SessionTest, AWarmOperationReadsOnlyWhatTheLogsGained) {
  WriteBytes(OtherLog(), Line(kNow, "W1", "title", "One"));
  Session session(library_);
  ExpectFullReplay(session);
  ASSERT_TRUE(cite::set_rating(library_, "W1", 3, kNow + 1));  // another process of this computer
  Append(OtherLog(), Line(kNow + 2, "W2", "title", "Two"));
  // Earlier than what the session holds: it goes to its place in stamp order.
  Append(OtherLog(), Line(kNow - 5, "W1", "title", "Older"));
  ASSERT_TRUE(session.run(
      [](cite::HeldLibrary& held) { return cite::set_read_state(held, "W2", true, kNow + 3); }));
  ExpectFullReplay(session);
  EXPECT_EQ(session.whole_readings(), 1u);
  auto state = session.state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->works.at("W1").fields().at("title"), "One");
  EXPECT_EQ((*state)->works.at("W1").fields().at("rating"), 3);
  EXPECT_EQ((*state)->works.at("W2").fields().at("read-state"), "read");
}

// Three changes that a session cannot read as appended bytes: a log cut to half its size, a log
// replaced by rename, and a log removed. Each must cost exactly one more whole reading, two in
// all.
TEST_F(SessionTest, ALogThatShrankWasReplacedOrWentIsReplayedAfresh) {
  const std::string lines = Line(kNow, "W1", "title", "One") + Line(kNow + 1, "W2", "title", "Two");
  const std::vector<void (*)(const fs::path&, const std::string&)> changes = {
      [](const fs::path& log, const std::string& text) { fs::resize_file(log, text.size() / 2); },
      [](const fs::path& log, const std::string& text) {
        // The new file is longer than the old one but does not begin with its bytes, so its size
        // alone does not show it was replaced.
        WriteBytes(log.string() + ".new", text.substr(0, text.size() / 2) + "\n" + text);
        fs::rename(log.string() + ".new", log);
      },
      [](const fs::path& log, const std::string&) { fs::remove(log); },
  };
  // A fresh session for each change, so each count of whole readings starts from nothing.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    WriteBytes(OtherLog(), lines);
    Session session(library_);
    ExpectFullReplay(session);
    changes[i](OtherLog(), lines);
    ExpectFullReplay(session);
    EXPECT_EQ(session.whole_readings(), 2u) << "change " << i;
  }
}

// "Uno" has as many bytes as "One", so the first line keeps its length and only its content
// differs.
TEST_F(SessionTest, ALogWrittenOverInPlaceIsReplayedAfresh) {
  WriteBytes(OtherLog(), Line(kNow, "W1", "title", "One"));
  Session session(library_);
  ExpectFullReplay(session);
  // The same file, emptied and written again, longer: as a copy over it does.
  WriteBytes(OtherLog(), Line(kNow, "W1", "title", "Uno") + Line(kNow + 1, "W2", "title", "Two"));
  ExpectFullReplay(session);
  EXPECT_EQ(session.whole_readings(), 2u);
}

// The session must take a last line without its line feed as an entry, as a full reading does, and
// read afresh only when that line turns out to be something else.
TEST_F(SessionTest, ALastLineWithoutItsLineFeedCountsUntilItEndsOtherwise) {
  const std::string first = Line(kNow, "W1", "title", "One");
  const std::string second = Line(kNow + 1, "W2", "title", "Two");
  // Whole but for its line feed: read as an entry, as a full reading reads it.
  WriteBytes(OtherLog(), first + second.substr(0, second.size() - 1));
  Session session(library_);
  ExpectFullReplay(session);
  // The line feed completes the same line unchanged, so the entry already taken stands and no
  // whole reading is needed.
  Append(OtherLog(), "\n" + Line(kNow + 2, "W3", "title", "Three"));
  ExpectFullReplay(session);
  EXPECT_EQ(session.whole_readings(), 1u);

  // A line cut inside is passed over until its rest arrives.
  const std::string fourth = Line(kNow + 3, "W4", "title", "Four");
  // The first 20 bytes of a line are not a whole entry; both before and after the rest arrives the
  // state must match a full replay.
  Append(OtherLog(), fourth.substr(0, 20));
  ExpectFullReplay(session);
  Append(OtherLog(), fourth.substr(20));
  ExpectFullReplay(session);
  EXPECT_EQ(session.whole_readings(), 1u);

  // A last line read as an entry that then runs on is no longer that entry.
  const std::string fifth = Line(kNow + 4, "W5", "title", "Five");
  Append(OtherLog(), fifth.substr(0, fifth.size() - 1));
  ExpectFullReplay(session);
  // "tail\n" runs on the fifth line, so the entry taken from it no longer exists; removing it
  // costs the second whole reading.
  Append(OtherLog(), "tail\n");
  ExpectFullReplay(session);
  EXPECT_EQ(session.whole_readings(), 2u);
}

// While the swapped file system fails reads, both state() and run() report failure and run never
// calls its function; once the scope ends, the next reading picks up the appended W2.
TEST_F(SessionTest, AReadThatFailsIsReportedAndTheNextOperationReadsAgain) {
  WriteBytes(OtherLog(), Line(kNow, "W1", "title", "One"));
  Session session(library_);
  ExpectFullReplay(session);
  Append(OtherLog(), Line(kNow + 1, "W2", "title", "Two"));
  {
    // The faulty file system is in place only inside this block; ScopedFileSystem restores the
    // real one when it ends.
    FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(FaultyFileSystem::Op::ReadAt, 1);
    faulty.fail(FaultyFileSystem::Op::ReadAt, 2);
    EXPECT_FALSE(session.state());
    bool ran = false;
    EXPECT_FALSE(session.run([&](cite::HeldLibrary&) -> Result<void> {
      ran = true;
      return {};
    }));
    EXPECT_FALSE(ran);
  }
  ExpectFullReplay(session);
}

// After a rating of 2 is written, a write failure makes the rating of 4 fail; the held state must
// still say 2, as the log does.
TEST_F(SessionTest, AFailedAppendLeavesTheStateAsTheLogIs) {
  Session session(library_);
  ASSERT_TRUE(
      session.run([](cite::HeldLibrary& held) { return cite::set_rating(held, "W1", 2, kNow); }));
  {
    FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(FaultyFileSystem::Op::Write);
    EXPECT_FALSE(session.run(
        [](cite::HeldLibrary& held) { return cite::set_rating(held, "W1", 4, kNow + 1); }));
  }
  ExpectFullReplay(session);
  auto state = session.state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->works.at("W1").fields().at("rating"), 2);
}

// W1 is made and a file attached in one operation, then trashed and purged in another; purge_works
// reports one work and the blobs folder ends up empty, since no other work used the attached file.
TEST_F(SessionTest, PurgingInASessionDeletesTheBlobsOnlyThePurgedWorksUsed) {
  const fs::path paper = folder_ / "paper.pdf";
  WriteBytes(paper, "pdf bytes");
  Session session(library_);
  auto attached = session.run([&](cite::HeldLibrary& held) -> Result<std::string> {
    if (auto made = cite::set_work_field(held, "W1", "title", "One", kNow); !made) {
      return made.error();
    }
    return cite::attach_file(held, "W1", paper, kNow);
  });
  ASSERT_TRUE(attached);
  auto purged = session.run([](cite::HeldLibrary& held) -> Result<std::size_t> {
    if (auto trashed = cite::set_trashed(held, "W1", true, kNow + 1); !trashed) {
      return trashed.error();
    }
    return cite::purge_works(held, {"W1"}, kNow + 2);
  });
  ASSERT_TRUE(purged) << purged.error().text;
  EXPECT_EQ(*purged, 1u);
  EXPECT_TRUE(fs::is_empty(library_.path / "blobs"));
  ExpectFullReplay(session);
}

// The other device's entry is stamped kNow + 50; held.clock(now) must equal library_clock for
// times before, at and after that stamp.
TEST_F(SessionTest, TheClockIsTheLibraryClock) {
  WriteBytes(OtherLog(), Line(kNow + 50, "W1", "title", "Ahead"));
  Session session(library_);
  for (std::uint64_t now : {kNow, kNow + 50, kNow + 100}) {
    auto clock = session.run([&](cite::HeldLibrary& held) { return held.clock(now); });
    auto expected = cite::library_clock(library_, now);
    ASSERT_TRUE(clock && expected);
    EXPECT_EQ(*clock, *expected);
  }
}

// After adopt the handle carries the new id, W1 is still in the state, and whole_readings stays at
// 1, so adopting does not read the logs again.
TEST_F(SessionTest, AdoptingKeepsTheStateAndGivesTheHandleItsNewId) {
  WriteBytes(OtherLog(), Line(kNow, "W1", "title", "One"));
  Session session(library_);
  ExpectFullReplay(session);
  ASSERT_TRUE(session.adopt("ACCOUNTLIBRARY0001"));
  EXPECT_EQ(session.library().id, "ACCOUNTLIBRARY0001");
  auto state = session.state();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)->works.contains("W1"));
  EXPECT_EQ(session.whole_readings(), 1u);
}

}  // namespace
}  // namespace vesk::cite
