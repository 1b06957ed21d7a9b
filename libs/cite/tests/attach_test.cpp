#include "vesk/cite/attach.hpp"

#include <gtest/gtest.h>

#include "scratch_folder.hpp"
#include "vesk/platform/faulty_file_system.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using testing::WriteBytes;

const std::string kDigest(64, 'a');

std::string blob(std::string_view extension, char digit = 'a') {
  return std::string(64, digit) + "." + std::string(extension);
}

class AttachTest : public ::testing::Test {
 protected:
  Library library() const { return Library{dir_.path(), "", ""}; }
  fs::path blobs() const { return dir_ / "blobs"; }

  // A state in which purged works left `purged` behind and live or detached
  // attachments name `in_use`.
  static LibraryState purged_state(std::initializer_list<std::string> purged,
                                   std::initializer_list<std::string> in_use) {
    LibraryState state;
    state.purged_blobs.insert(purged.begin(), purged.end());
    int n = 0;
    for (const std::string& name : in_use) {
      EntityState& attachment = state.attachments["att" + std::to_string(n)];
      attachment.fields["blob"] = name;
      attachment.deleted = n++ % 2 == 1;  // a detached attachment still uses its blob
    }
    return state;
  }

  testing::ScratchFolder dir_;
};

TEST_F(AttachTest, BlobPathOnlyForWellFormedNames) {
  struct Case {
    std::string name;
    bool well_formed;
  } cases[] = {
      {blob("pdf"), true},
      {blob("bin"), true},
      {blob("0123456789"), true},
      {std::string(32, 'a') + std::string(32, '9') + ".gz", true},
      {blob("01234567890"), false},  // an extension of 11
      {blob(""), false},
      {kDigest, false},
      {blob("PDF"), false},
      {blob("pdf", 'A'), false},
      {blob("pdf", 'g'), false},
      {blob("tar.gz"), false},
      {blob("pd-f"), false},
      {std::string(63, 'a') + ".pdf", false},
      {std::string(65, 'a') + ".pdf", false},
      {"../" + std::string(61, 'a') + ".pdf", false},
      {std::string(64, 'a') + "./", false},
      {"." + blob("pdf") + ".123.part", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto path = blob_path(library(), c.name);
    if (c.well_formed) {
      EXPECT_EQ(path, dir_ / "blobs" / c.name) << c.name;
    } else {
      EXPECT_EQ(path, std::nullopt) << c.name;
    }
  }
}

TEST_F(AttachTest, RemovesOnlyUnusedBlobFilesOfPurgedWorks) {
  for (const std::string& name : {blob("pdf"), blob("txt"), blob("png"), blob("md", 'b')}) {
    WriteBytes(blobs() / name, name);
  }
  LibraryState state = purged_state({blob("md", 'b'), blob("pdf"), blob("txt"), blob("gz")},
                                    {blob("txt"), blob("png")});
  // Ascending names; the unpurged png stays, the used txt stays, the missing gz is passed over.
  EXPECT_EQ(remove_unused_blobs(library(), state),
            (std::vector<std::string>{blob("pdf"), blob("md", 'b')}));
  EXPECT_FALSE(fs::exists(blobs() / blob("pdf")));
  EXPECT_TRUE(fs::exists(blobs() / blob("txt")));
  EXPECT_TRUE(fs::exists(blobs() / blob("png")));
}

// Blob names arrive in synced logs: no name outside the form, and no link or
// folder at a well-formed name, is ever deleted.
TEST_F(AttachTest, NeverDeletesWhatIsNoBlobFile) {
  WriteBytes(dir_ / "library.json", "{}");
  WriteBytes(dir_ / "outside" / blob("pdf"), "keep");
  fs::create_directories(blobs() / blob("odt"));
  fs::create_symlink(dir_ / "outside" / blob("pdf"), blobs() / blob("pdf"));
  LibraryState state =
      purged_state({"../library.json", "../outside/" + blob("pdf"), blob("odt"), blob("pdf")}, {});
  EXPECT_EQ(remove_unused_blobs(library(), state), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir_ / "library.json"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / blob("pdf")));
  EXPECT_TRUE(fs::is_symlink(blobs() / blob("pdf")));
  EXPECT_TRUE(fs::is_directory(blobs() / blob("odt")));
}

TEST_F(AttachTest, FailedDeletionIsPassedOver) {
  WriteBytes(blobs() / blob("pdf"), "1");
  WriteBytes(blobs() / blob("txt"), "2");
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  faulty.fail(platform::FaultyFileSystem::Op::Remove, 1);
  EXPECT_EQ(remove_unused_blobs(library(), purged_state({blob("pdf"), blob("txt")}, {})),
            std::vector<std::string>{blob("txt")});
  EXPECT_TRUE(fs::exists(blobs() / blob("pdf")));
}

}  // namespace
}  // namespace vesk::cite
