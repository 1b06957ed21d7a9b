/*
 * Tests unopkg_reason with a table of outputs. find_unopkg is tested against shell scripts made in
 * a scratch folder, with PATH and VESKCITE_UNOPKG set through a scoped environment. run_unopkg is
 * tested with a script that echoes its arguments and exits 4.
 */
#include "vesk/office/unopkg.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::office {
namespace {

namespace fs = std::filesystem;

TEST(UnopkgReasonTest, FirstPlainLineAfterTheMarkers) {
  struct Case {
    const char* out;
    const char* err;
    const char* reason;
  };
  // \xff is not UTF-8 and becomes U+FFFD, written as EF BF BD. The no-break space is trimmed like
  // other white space.
  const Case cases[] = {
      {"ERROR:ERROR:  msg", "", "msg"},
      // A blank between the markers leaves the second in the reason.
      {"ERROR: ERROR:  msg", "", "ERROR:  msg"},
      {"", "ERROR: unopkg failed.", "unopkg gave no reason"},
      {"ERROR: unopkg failed.\n\n  \n", "\r\nERROR:\n", "unopkg gave no reason"},
      {"", "", "unopkg gave no reason"},
      {"unopkg failed.", "", "unopkg gave no reason"},
      {"plain first\nERROR: second", "", "plain first"},
      {"\n  \r\nERROR: Cannot add: the file is damaged\r\n", "ERROR: unopkg failed.\r\n",
       "Cannot add: the file is damaged"},
      {"", "ERROR: from standard error", "from standard error"},
      {"ERROR: unopkg failed. more", "", "unopkg failed. more"},
      {"ERROR:\xff bad", "", "\xEF\xBF\xBD bad"},
      {"\xC2\xA0 spaced \xC2\xA0\n", "", "spaced"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unopkg_reason(c.out, c.err), c.reason) << c.out << " | " << c.err;
  }
}

class FindUnopkgTest : public ::testing::Test {
 protected:
  // The default owner_all makes the script executable; owner_read leaves a file that is not.
  fs::path Tool(const fs::path& folder, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(folder);
    fs::path path = folder / "unopkg";
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
    return path;
  }

  testing::ScratchFolder scratch_;
  // scratch_ is declared first, so its path already exists when this member is initialised.
  fs::path dir_ = scratch_.path();
  testing::ScopedEnvironment environment_;
};

// The variable wins even though PATH holds a working tool.
TEST_F(FindUnopkgTest, TheVariableDecidesAlone) {
  Tool(dir_ / "bin");
  environment_.Set("PATH", (dir_ / "bin").string());
  fs::path chosen = Tool(dir_ / "chosen");

  environment_.Set("VESKCITE_UNOPKG", chosen.string());
  EXPECT_EQ(find_unopkg(), chosen);

  fs::create_symlink(chosen, dir_ / "link");
  environment_.Set("VESKCITE_UNOPKG", (dir_ / "link").string());
  // The link is returned as given, not resolved to its target.
  EXPECT_EQ(find_unopkg(), dir_ / "link");

  // Neither a folder, nor nothing, nor a file that cannot run falls back to PATH.
  for (const fs::path& nothing : {dir_ / "chosen", dir_ / "missing",
                                  Tool(dir_ / "plain", fs::perms::owner_read), fs::path()}) {
    // An empty path sets the variable to an empty string, which still counts as set and gives
    // nothing.
    environment_.Set("VESKCITE_UNOPKG", nothing.string());
    EXPECT_EQ(find_unopkg(), std::nullopt) << nothing;
  }
}

TEST_F(FindUnopkgTest, PathFoldersInOrder) {
  environment_.Unset("VESKCITE_UNOPKG");
  Tool(dir_ / "plain", fs::perms::owner_read);
  fs::path second = Tool(dir_ / "second");
  Tool(dir_ / "third");
  fs::create_directories(dir_ / "empty");
  // empty has no unopkg and plain's is not executable, so second is found before third.
  environment_.Set("PATH", (dir_ / "empty").string() + ":" + (dir_ / "plain").string() + ":" +
                               second.parent_path().string() + ":" + (dir_ / "third").string());
  EXPECT_EQ(find_unopkg(), second);
}

TEST_F(FindUnopkgTest, RelativeAndEmptyPathEntriesArePassedOver) {
  environment_.Unset("VESKCITE_UNOPKG");
  Tool(dir_ / "here");
  // The current folder holds a tool, so any relative entry that was used would find it.
  testing::ScopedCurrentFolder in(dir_ / "here");
  // The empty entry, the dot and both relative entries are skipped. The answer is Debian's path if
  // it exists, else nothing.
  environment_.Set("PATH", ":.:here/..:here");
  const fs::path debian = "/usr/lib/libreoffice/program/unopkg";
  if (fs::exists(debian)) {
    EXPECT_EQ(find_unopkg(), debian);
  } else {
    EXPECT_EQ(find_unopkg(), std::nullopt);
  }
}

TEST_F(FindUnopkgTest, RunsWithTheUserInstallationLast) {
  fs::path tool = dir_ / "tool";
  // The script prints each argument followed by |, writes oops to standard error and exits 4.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$@\"\necho oops >&2\nexit 4\n";
  fs::permissions(tool, fs::perms::owner_all);
  // x y stays one argument, and the profile option comes after the caller's arguments.
  auto run = run_unopkg(tool, {"list", "x y"}, "file:///tmp/profile");
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->out, "list|x y|-env:UserInstallation=file:///tmp/profile|");
  EXPECT_EQ(run->err, "oops\n");
  // A nonzero exit is still a successful run; only the code shows it.
  EXPECT_EQ(run->exit_code, 4);
  run = run_unopkg(tool, {"list"}, std::nullopt);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "list|");
}

TEST_F(FindUnopkgTest, AToolThatCannotStartIsASentence) {
  // A path that does not exist cannot start. The reason comes from run_program, after the fixed
  // prefix.
  auto run = run_unopkg(dir_ / "missing", {"list"}, std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text, "Could not run LibreOffice's extension tool: " +
                                  (dir_ / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vesk::office
