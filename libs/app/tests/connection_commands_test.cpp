/*
 * Tests the connection-at-login commands in a scratch environment. The fixture points APPIMAGE at
 * a shell stub in a folder with a space in its name, and the stub notes its arguments in a started
 * file beside it. The tests check the autostart entry under the scratch XDG_CONFIG_HOME, its Exec
 * line, a single start of the service, replacement and removal of the entry, and refusals for
 * paths and folders that cannot take it.
 */
#include "vesk/app/commands/connection_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_fixture.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The item's entry under the scratch XDG_CONFIG_HOME, and APPIMAGE naming a
// stub in a folder with a space, which notes each start in "started".
class ConnectionCommandsTest : public testing::CommandFixture {
 protected:
  ConnectionCommandsTest() {
    fs::create_directories(folder_ / "my apps");
    // The stub appends "$*" to started beside itself, so each start adds one line of its
    // arguments.
    std::ofstream(stub_) << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/started\"\n";
    // owner_all lets the stub's owner run it.
    fs::permissions(stub_, fs::perms::owner_all);
    environment_.Set("APPIMAGE", stub_.string());
  }

  std::string Entry() {
    std::ifstream in(entry_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the stub noted, once it has noted anything (10 seconds at most).
  std::string Started() {
    const fs::path started = folder_ / "my apps" / "started";
    // 500 tries of 20 ms make the 10 seconds; after that the read returns empty text.
    for (int i = 0; i < 500 && !fs::exists(started); ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::ifstream in(started);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const fs::path stub_ = folder_ / "my apps" / "Vesk Cite.AppImage";
  // The autostart entry's path under the scratch config folder.
  const fs::path entry_ = folder_ / "config" / "autostart" / "VeskCiteConnection.desktop";
};

TEST_F(ConnectionCommandsTest, OnWritesTheEntryAndStartsTheServiceOnce) {
  EXPECT_EQ(Outcome("connection_at_login"), "ok false");
  EXPECT_EQ(Outcome("set_connection_at_login", {{"on", true}}), "ok true");
  EXPECT_EQ(Outcome("connection_at_login"), "ok true");
  const std::string entry = Entry();
  // Exec quotes the path because "my apps" holds a space, and passes --service.
  EXPECT_NE(entry.find("\nExec=\"" + stub_.string() + "\" --service\n"), std::string::npos)
      << entry;
  // A single "--service" line shows the service started exactly once.
  EXPECT_EQ(Started(), "--service\n");
  // Nothing of the write is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(ConnectionCommandsTest, OnAgainReplacesTheEntry) {
  ASSERT_EQ(Outcome("set_connection_at_login", {{"on", true}}), "ok true");
  const fs::path other = folder_ / "other";
  // A new APPIMAGE path must replace the Exec line in the same entry.
  environment_.Set("APPIMAGE", other.string());
  EXPECT_EQ(Outcome("set_connection_at_login", {{"on", true}}), "ok true");
  EXPECT_NE(Entry().find("\nExec=\"" + other.string() + "\" --service\n"), std::string::npos);
}

TEST_F(ConnectionCommandsTest, OffRemovesTheEntryAndAbsentIsFine) {
  ASSERT_EQ(Outcome("set_connection_at_login", {{"on", true}}), "ok true");
  EXPECT_EQ(Outcome("set_connection_at_login", {{"on", false}}), "ok false");
  EXPECT_FALSE(fs::exists(entry_));
  // Turning off again with no entry present still answers ok false.
  EXPECT_EQ(Outcome("set_connection_at_login", {{"on", false}}), "ok false");
  EXPECT_EQ(Outcome("connection_at_login"), "ok false");
}

TEST_F(ConnectionCommandsTest, APathThatNoEntryCanCarryIsRefused) {
  // Both paths hold a control character, a line feed and a tab, and neither may leave an entry
  // behind.
  for (const std::string& path : {stub_.string() + "\nExec=/bin/evil", stub_.string() + "\t"}) {
    environment_.Set("APPIMAGE", path);
    EXPECT_EQ(Outcome("set_connection_at_login", {{"on", true}}),
              "Cannot tell where VeskCite is installed: its path holds a control character");
    EXPECT_FALSE(fs::exists(entry_));
  }
  // Switching off needs no entry to be written.
  EXPECT_EQ(Outcome("set_connection_at_login", {{"on", false}}), "ok false");
}

TEST_F(ConnectionCommandsTest, AnEntryThatCannotBeWrittenGivesTheSystemsReason) {
  fs::create_directories(entry_.parent_path());
  ::chmod(entry_.parent_path().c_str(), 0500);
  // As root the 0500 mode does not stop the write, so a plain file is put where the folder should
  // be.
  if (::geteuid() == 0) {
    // Root writes anywhere: a file where the folder should be stops it instead.
    ::chmod(entry_.parent_path().c_str(), 0700);
    fs::remove(entry_.parent_path());
    std::ofstream(entry_.parent_path()) << "";
  }
  const std::string outcome = Outcome("set_connection_at_login", {{"on", true}});
  // Only that this is a refusal with some text is checked, since the system's reason varies.
  EXPECT_FALSE(outcome.starts_with("ok")) << outcome;
  EXPECT_FALSE(outcome.empty());
  // A failed write leaves the setting off.
  EXPECT_EQ(Outcome("connection_at_login"), "ok false");
  ::chmod(entry_.parent_path().c_str(), 0700);
}

}  // namespace
}  // namespace vesk::app
