// Writes that fail part-way, through the faulty file system: on a disk that
// fills up (a folder whose free space it limits), in the middle of a copy, and
// at every step of making a library or its device id. A failure is reported
// with its sentence and leaves what was there before, or something whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileSystem;
using testing::ReadBytes;
using testing::WriteBytes;

constexpr std::string_view kDiskFull = "No space left on device";

// A failure's sentence that names `path` or something inside it, then gives `reason`.
::testing::Matcher<const std::string&> NamesFileIn(const fs::path& path, std::string_view reason) {
  return ::testing::AllOf(::testing::StartsWith(path.string()),
                          ::testing::EndsWith(": " + std::string(reason)));
}

// A small disk at `at`, as the faulty file system in place for its lifetime
// models one: Fill() takes its free space, Free() gives it all back.
class TinyDisk {
 public:
  TinyDisk(fs::path at, std::size_t bytes) : at_(std::move(at)), scope_(faulty_) {
    fs::create_directories(at_);
    faulty_.limit_space(at_, bytes);
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;

  // Takes all the free space but `left` bytes.
  void Fill(std::size_t left = 0) { faulty_.limit_space(at_, left); }
  void Free() { faulty_.clear(); }

 private:
  fs::path at_;
  FaultyFileSystem faulty_;
  platform::ScopedFileSystem scope_;
};

Entry Field(const Library& library, std::uint64_t ms, std::string field, Json value) {
  return new_entry({library.device, ms, 0}, kWork, "W1", std::move(field), std::move(value));
}

std::string LineOf(const Entry& entry) {
  std::string line;
  EXPECT_TRUE(append_entry_line(line, entry).ok());
  return line;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names in the blobs folder, when there is one.
std::vector<std::string> BlobFiles(const Library& library) {
  std::error_code ec;
  return fs::is_directory(library.path / "blobs", ec) ? Names(library.path / "blobs")
                                                      : std::vector<std::string>{};
}

class DiskFullTest : public ::testing::Test {
 protected:
  DiskFullTest() { env_.Set("VESKCITE_STORE", (dir_ / "store").string()); }

  // A file of `size` bytes outside any tiny disk, to attach.
  fs::path Paper(std::size_t size) {
    const fs::path path = dir_ / "paper.pdf";
    WriteBytes(path, std::string(size, 'p'));
    return path;
  }

  // An attach failed for `reason`, naming a file in the blobs folder, and left
  // no blob, no temporary copy and no entry.
  void ExpectAttachFailedCleanly(const Library& library, Result<std::string> failed,
                                 std::string_view reason) {
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(print_cite_error(failed.error()), NamesFileIn(library.path / "blobs" / "", reason));
    EXPECT_EQ(BlobFiles(library), std::vector<std::string>{});
    auto state = load_library_state(library);
    ASSERT_TRUE(state.ok()) << state.error().text;
    EXPECT_TRUE(state->attachments.empty());
  }

  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
};

TEST_F(DiskFullTest, AnAppendThatFillsTheDiskLeavesTheLogAsItWas) {
  TinyDisk disk(dir_ / "disk", 256 * 1024);
  auto library = create_library(dir_ / "disk" / "lib");
  ASSERT_TRUE(library.ok()) << library.error().text;
  const fs::path log = library->path / "log" / (library->device + ".jsonl");
  ASSERT_TRUE(append_to_own_log(*library, {Field(*library, 1, "title", "T")}).ok());
  // An earlier crash left a torn line, which the batch's first byte would end.
  std::ofstream(log, std::ios::binary | std::ios::app) << R"({"hlc":"1970-01-01T00:0)";
  const std::string before = ReadBytes(log);

  // Room for part of the batch only, so the write stops part-way.
  disk.Fill(4096);
  std::vector<Entry> batch;
  for (int i = 0; i < 4; ++i) {
    batch.push_back(Field(*library, 2 + i, "f" + std::to_string(i), std::string(3000, 'v')));
  }
  auto failed = append_to_own_log(*library, batch);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, CiteError::Kind::Io);
  EXPECT_EQ(print_cite_error(failed.error()), log.string() + ": " + std::string(kDiskFull));
  EXPECT_EQ(ReadBytes(log), before);
  auto state = load_library_state(*library);
  ASSERT_TRUE(state.ok()) << state.error().text;
  EXPECT_EQ(state->works.at("W1").fields().size(), 1u);

  disk.Free();
  ASSERT_TRUE(append_to_own_log(*library, batch).ok());
  std::string lines;
  for (const Entry& entry : batch) lines += LineOf(entry);
  EXPECT_EQ(ReadBytes(log), before + "\n" + lines);
}

TEST_F(DiskFullTest, AnAttachmentLargerThanTheFreeSpaceLeavesNoBlobAndNoEntry) {
  TinyDisk disk(dir_ / "disk", 256 * 1024);
  auto library = create_library(dir_ / "disk" / "lib");
  ASSERT_TRUE(library.ok()) << library.error().text;
  ASSERT_TRUE(append_to_own_log(*library, {Field(*library, 1, "title", "T")}).ok());
  const fs::path log = library->path / "log" / (library->device + ".jsonl");
  const std::string before = ReadBytes(log);
  // Several chunks of the copy fit before the disk is full.
  const fs::path paper = Paper(512 * 1024);
  ExpectAttachFailedCleanly(*library, attach_file(*library, "W1", paper, 2), kDiskFull);
  EXPECT_EQ(ReadBytes(log), before);

  WriteBytes(paper, std::string(100 * 1024, 'p'));
  auto attached = attach_file(*library, "W1", paper, 3);
  ASSERT_TRUE(attached.ok()) << attached.error().text;
  EXPECT_EQ(BlobFiles(*library).size(), 1u);
}

// The disk fills up in the middle of the copy's second chunk.
TEST_F(DiskFullTest, AnAttachmentWhoseCopyStopsPartWayLeavesNoBlobAndNoEntry) {
  auto library = create_library(dir_ / "lib");
  ASSERT_TRUE(library.ok()) << library.error().text;
  const fs::path paper = Paper(200 * 1024);
  Result<std::string> failed = CiteError::message("not run");
  {
    FaultyFileSystem faulty;
    faulty.fail_short_write(2);
    platform::ScopedFileSystem scope(faulty);
    failed = attach_file(*library, "W1", paper, 2);
  }
  ExpectAttachFailedCleanly(*library, std::move(failed), kDiskFull);
  ASSERT_TRUE(attach_file(*library, "W1", paper, 3).ok());
  EXPECT_EQ(BlobFiles(*library).size(), 1u);
}

TEST_F(DiskFullTest, CreatingOrMeetingALibraryOnAFullDiskLeavesNothingHalfMade) {
  TinyDisk disk(dir_ / "disk", 256 * 1024);
  disk.Fill();
  auto created = create_library(dir_ / "disk" / "lib");
  ASSERT_FALSE(created.ok());
  // The file that did not fit, in the hidden folder the library was built in.
  EXPECT_THAT(print_cite_error(created.error()), NamesFileIn(dir_ / "disk" / ".lib.", kDiskFull));
  EXPECT_TRUE(Names(dir_ / "disk").empty());

  // A library met for the first time, with the device-id store on the full disk.
  auto elsewhere = create_library(dir_ / "lib");
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().text;
  env_.Set("VESKCITE_STORE", (dir_ / "disk" / "store").string());
  auto met = open_library(elsewhere->path);
  ASSERT_FALSE(met.ok());
  EXPECT_EQ(print_cite_error(met.error()),
            (dir_ / "disk" / "store" / "devices" / elsewhere->id).string() + ": " +
                std::string(kDiskFull));
  EXPECT_TRUE(Names(dir_ / "disk" / "store" / "devices").empty());

  disk.Free();
  ASSERT_TRUE(create_library(dir_ / "disk" / "lib").ok());
  auto reopened = open_library(elsewhere->path);
  ASSERT_TRUE(reopened.ok()) << reopened.error().text;
  EXPECT_EQ(ReadBytes(dir_ / "disk" / "store" / "devices" / elsewhere->id), reopened->device);
}

// The same without a full disk: each change that making a library, or its
// device id, makes to the disk fails in turn.
TEST_F(DiskFullTest, CreateFailingAtAnyStepLeavesNothingOrAWholeLibrary) {
  int steps = 0;
  {
    FaultyFileSystem counting;
    platform::ScopedFileSystem scope(counting);
    ASSERT_TRUE(create_library(dir_ / "counted").ok());
    steps = counting.changes();
  }
  ASSERT_GT(steps, 0);
  for (int step = 1; step <= steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    const fs::path folder = dir_ / ("step" + std::to_string(step));
    fs::create_directories(folder);
    Result<Library> created = CiteError::message("not run");
    {
      FaultyFileSystem faulty;
      faulty.fail_change(step);
      platform::ScopedFileSystem scope(faulty);
      created = create_library(folder / "lib");
    }
    if (fs::exists(folder / "lib")) {
      // Failed after the library was in place (in its device id, or the flush
      // of its folder), or not at all (a temporary file was not removed): the
      // library is whole, and opens.
      EXPECT_EQ(Names(folder), std::vector<std::string>{"lib"});
      if (!created) {
        EXPECT_THAT(print_cite_error(created.error()),
                    NamesFileIn(dir_.path(), "Input/output error"));
      }
      auto opened = open_library(folder / "lib");
      ASSERT_TRUE(opened.ok()) << opened.error().text;
    } else {
      ASSERT_FALSE(created.ok());
      EXPECT_THAT(print_cite_error(created.error()), NamesFileIn(folder, "Input/output error"));
      EXPECT_TRUE(Names(folder).empty()) << "a half-made library was left";
      ASSERT_TRUE(create_library(folder / "lib").ok());
    }
  }
}

TEST_F(DiskFullTest, DeviceIdFailingAtAnyStepIsMintedWhenOpenedAgain) {
  auto library = create_library(dir_ / "lib");
  ASSERT_TRUE(library.ok()) << library.error().text;
  const fs::path devices = dir_ / "store" / "devices";
  int steps = 0;
  {
    fs::remove_all(devices);
    FaultyFileSystem counting;
    platform::ScopedFileSystem scope(counting);
    ASSERT_TRUE(open_library(library->path).ok());
    steps = counting.changes();
  }
  ASSERT_GT(steps, 0);
  for (int step = 1; step <= steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    fs::remove_all(devices);
    Result<Library> opened = CiteError::message("not run");
    {
      FaultyFileSystem faulty;
      faulty.fail_change(step);
      platform::ScopedFileSystem scope(faulty);
      opened = open_library(library->path);
    }
    auto again = open_library(library->path);
    ASSERT_TRUE(again.ok()) << again.error().text;
    if (opened) {
      // What failed was the removal of a temporary file, which is hidden and
      // never read as a device id.
      EXPECT_EQ(again->device, opened->device);
    } else {
      EXPECT_THAT(print_cite_error(opened.error()), NamesFileIn(devices, "Input/output error"));
    }
    std::vector<std::string> names = Names(devices);
    std::erase_if(names, [](const std::string& name) { return name.starts_with("."); });
    EXPECT_EQ(names, std::vector<std::string>{library->id});
  }
}

}  // namespace
}  // namespace vesk::cite
