/*
 * Tests the temporary-file helpers inside a scratch folder, with environment changes undone by a
 * scoped guard. It covers temporary_folder's choice between TMPDIR and /tmp, make_private_folder's
 * owner-only mode and its refusal of anything already present, and remove_tree's deletion of links
 * without following them.
 */
#include "vesk/platform/temporary.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

class TemporaryTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_;
  // This member is initialised from scratch_, which is declared before it, so the path exists
  // before any test uses it.
  fs::path dir_ = scratch_.path();
  testing::ScopedEnvironment environment_;
};

TEST_F(TemporaryTest, TemporaryFolderIsAnAbsoluteTmpdirElseTmp) {
  environment_.Set("TMPDIR", dir_);
  EXPECT_EQ(temporary_folder(), dir_);
  environment_.Set("TMPDIR", "relative/tmp");
  // Only an absolute TMPDIR counts; a relative or empty one, or none at all, falls back to /tmp.
  EXPECT_EQ(temporary_folder(), "/tmp");
  environment_.Set("TMPDIR", "");
  EXPECT_EQ(temporary_folder(), "/tmp");
  environment_.Unset("TMPDIR");
  EXPECT_EQ(temporary_folder(), "/tmp");
}

TEST_F(TemporaryTest, PrivateFolderIsOnlyTheUsers) {
  // A zero umask shows that the 0700 mode comes from make_private_folder itself and not from the
  // process mask. The old mask is put back before any assertion can return early.
  const mode_t saved = ::umask(0);
  auto failure = make_private_folder(dir_ / "private");
  ::umask(saved);
  ASSERT_FALSE(failure) << *failure;
  EXPECT_EQ(fs::status(dir_ / "private").permissions(), fs::perms::owner_all);
}

TEST_F(TemporaryTest, PrivateFolderIsNeverOneThatExists) {
  fs::create_directory(dir_ / "there");
  fs::create_directory(dir_ / "target");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_TRUE(make_private_folder(dir_ / "there").already_there());
  // A symlink to a folder is refused as already there rather than followed. A missing parent gives
  // not_found, so parents are not made.
  EXPECT_TRUE(make_private_folder(dir_ / "link").already_there());
  EXPECT_TRUE(make_private_folder(dir_ / "missing" / "child").not_found());
}

TEST_F(TemporaryTest, RemoveTreeRemovesLinksButNotWhatTheyPointAt) {
  fs::create_directories(dir_ / "outside" / "keep");
  std::ofstream(dir_ / "outside" / "file") << "x";
  fs::create_directories(dir_ / "tree" / "a" / "b");
  std::ofstream(dir_ / "tree" / "a" / "b" / "file") << "x";
  std::ofstream(dir_ / "tree" / "top") << "x";
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree" / "a" / "folder-link");
  fs::create_symlink(dir_ / "outside" / "file", dir_ / "tree" / "file-link");
  fs::permissions(dir_ / "tree" / "a" / "b", fs::perms::owner_all);

  auto failure = remove_tree(dir_ / "tree");
  ASSERT_FALSE(failure) << *failure;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "file"));
}

TEST_F(TemporaryTest, RemoveTreeOfALinkRemovesTheLinkOnly) {
  fs::create_directory(dir_ / "target");
  std::ofstream(dir_ / "target" / "file") << "x";
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  ASSERT_FALSE(remove_tree(dir_ / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::exists(dir_ / "target" / "file"));
}

TEST_F(TemporaryTest, RemoveTreeOfNothingIsNotFound) {
  EXPECT_TRUE(remove_tree(dir_ / "nothing").not_found());
}

}  // namespace
}  // namespace vesk::platform
