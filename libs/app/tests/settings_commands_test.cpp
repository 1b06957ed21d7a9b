/*
 * Tests the settings and shell commands through the command fixture: the per-library sync switch
 * kept in citeLocalOnly, the window's limited get_setting and set_setting, the name-in-documents
 * switch, cancelling a pending sign-in listener and opening addresses in a browser. The settings
 * file is written and read directly as JSON under the fixture's config folder, so a test can plant
 * odd contents and see exactly what a command leaves. Two tests throw while holding a lock to show
 * that a poisoned lock makes later commands fail without side effects.
 */
#include "vesk/app/commands/settings_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "command_fixture.hpp"
#include "vesk/settings/settings_file.hpp"
#include "vesk/testing/fake_opener.hpp"

namespace vesk::app {
namespace {

using vesk::testing::ReadBytes;
using vesk::testing::WriteBytes;
namespace fs = std::filesystem;

class SettingsCommandsTest : public testing::CommandFixture {
 protected:
  fs::path SettingsFile() const {
    return folder_ / "config" / "org.veskoffice.cite" / "settings.json";
  }
  void WriteSettings(const Json& object) { WriteBytes(SettingsFile(), object.dump()); }
  Json Settings() const { return settings::read_settings_file(SettingsFile()); }
};

TEST_F(SettingsCommandsTest, SyncSwitchKeepsTheListOfLocalLibraries) {
  const std::string id = OpenLibrary().id;
  EXPECT_EQ(Outcome("library_syncs"), "ok true");  // no citeLocalOnly yet

  EXPECT_EQ(Outcome("set_library_syncs", {{"on", false}}), "ok false");
  // Turning sync off a second time must not add the id again; the list keeps one copy.
  EXPECT_EQ(Outcome("set_library_syncs", {{"on", false}}), "ok false");
  EXPECT_EQ(Settings()["citeLocalOnly"], Json::array({id}));
  EXPECT_EQ(Outcome("library_syncs"), "ok false");

  // Turning sync on removes the id but leaves an empty array rather than removing the key.
  EXPECT_EQ(Outcome("set_library_syncs", {{"on", true}}), "ok true");
  EXPECT_EQ(Settings()["citeLocalOnly"], Json::array());
  EXPECT_EQ(Outcome("library_syncs"), "ok true");
}

TEST_F(SettingsCommandsTest, SyncSwitchRewritesWhatItFinds) {
  const std::string id = OpenLibrary().id;
  struct Case {
    Json before;  // citeLocalOnly as found
    bool on;
    Json after;
  };
  // Each case plants a citeLocalOnly value and checks the rewrite: anything that is not an array
  // is replaced, items that are not text are dropped, every copy of the id is removed and, when
  // switching off, it is added once at the end, and only an exact byte match counts as the id.
  const Case cases[] = {
      {"x", false, Json::array({id})},
      {Json::object({{"a", 1}}), false, Json::array({id})},
      {nullptr, true, Json::array()},
      {Json::array({1, "a", id, nullptr, "b", id}), true, Json::array({"a", "b"})},
      {Json::array({id, "a", id}), false, Json::array({"a", id})},
      {Json::array({"a", id + " ", "A"}), true, Json::array({"a", id + " ", "A"})},  // exact bytes
  };
  for (const Case& c : cases) {
    WriteSettings({{"citeLocalOnly", c.before}, {"accountToken", "t"}});
    EXPECT_EQ(Outcome("set_library_syncs", {{"on", c.on}}), c.on ? "ok true" : "ok false");
    const Json written = Settings();
    EXPECT_EQ(written["citeLocalOnly"], c.after) << c.before.dump();
    EXPECT_EQ(written["accountToken"], "t");  // the other keys stay
  }
  // Only text items count when reading, in order.
  WriteSettings({{"citeLocalOnly", Json::array({1, Json::array({id})})}});
  // The id inside a nested array is not a text item, so the library still syncs.
  EXPECT_EQ(Outcome("library_syncs"), "ok true");
  WriteSettings({{"citeLocalOnly", Json::array({1, id})}});
  // Here the id is a text item after a number, so the switch reads as off.
  EXPECT_EQ(Outcome("library_syncs"), "ok false");
}

TEST_F(SettingsCommandsTest, SyncSwitchWithoutALibraryWritesNothing) {
  EXPECT_EQ(Outcome("library_syncs"), "No library is open");
  EXPECT_EQ(Outcome("set_library_syncs", {{"on", false}}), "No library is open");
  // Without an open library neither command creates the settings file.
  EXPECT_FALSE(fs::exists(SettingsFile()));

  // A task that failed while holding Open breaks it for good.
  OpenLibrary();
  try {
    auto guard = app_.open.lock();
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  // Both commands answer with the lock's error, and the settings file is still never created.
  EXPECT_EQ(Outcome("library_syncs"), "poisoned lock: another task failed inside");
  EXPECT_EQ(Outcome("set_library_syncs", {{"on", false}}),
            "poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(SettingsCommandsTest, TheWindowReachesOnlyItsOwnSettings) {
  WriteSettings({{"accountToken", "secret"}, {"citeLocalOnly", Json::array({"a"})}});
  const std::string refused = "That setting is not available to the window.";
  // accountToken and citeLocalOnly are refused for reading and for writing, even though the file
  // holds them.
  EXPECT_EQ(Outcome("get_setting", {{"key", "accountToken"}}), refused);
  EXPECT_EQ(Outcome("get_setting", {{"key", "citeLocalOnly"}}), refused);
  EXPECT_EQ(Outcome("set_setting", {{"key", "citeLocalOnly"}, {"value", Json::array()}}), refused);
  EXPECT_EQ(Outcome("set_setting", {{"key", "accountToken"}, {"value", "mine"}}), refused);

  // A key missing from the file reads as null.
  EXPECT_EQ(Outcome("get_setting", {{"key", "uiTheme"}}), "ok null");
  EXPECT_EQ(Outcome("set_setting", {{"key", "uiTheme"}, {"value", "dark"}}), "ok null");
  EXPECT_EQ(Outcome("set_setting", {{"key", "ui.zoom"}, {"value", {{"b", 1}, {"a", 2}}}}),
            "ok null");
  EXPECT_EQ(Outcome("get_setting", {{"key", "uiTheme"}}), "ok \"dark\"");
  // The object sent with b first comes back with its keys sorted.
  EXPECT_EQ(Outcome("get_setting", {{"key", "ui.zoom"}}), R"(ok {"a":2,"b":1})");
  // A present null is a value: it removes the key.
  EXPECT_EQ(Outcome("set_setting", {{"key", "uiTheme"}, {"value", nullptr}}), "ok null");
  const Json written = Settings();
  EXPECT_FALSE(written.contains("uiTheme"));
  // Removing one key rewrites the file but leaves the refused keys exactly as they were.
  EXPECT_EQ(written["accountToken"], "secret");
  EXPECT_EQ(written["citeLocalOnly"], Json::array({"a"}));
}

TEST_F(SettingsCommandsTest, ShellAnswers) {
  EXPECT_EQ(Outcome("titlebar_default"), "ok true");
  // Asked twice to show the answer is the same on each call.
  EXPECT_EQ(Outcome("titlebar_default"), "ok true");

  app_.framework_version = "WebKitGTK 2.50.6";
  auto about = Run("about_info");
  ASSERT_TRUE(about);
  EXPECT_EQ((*about)["app"], "Zavo");
  EXPECT_EQ((*about)["version"], "0.8.0");
  EXPECT_EQ((*about)["framework"], "WebKitGTK 2.50.6");
  // The first key must be app, so the reply keeps its members in insertion order.
  EXPECT_EQ(about->begin().key(), "app");
}

TEST_F(SettingsCommandsTest, NameInDocuments) {
  EXPECT_EQ(Outcome("name_in_documents_get"), "ok true");  // no preferences yet
  EXPECT_EQ(Outcome("name_in_documents_set", {{"on", false}}), "ok null");
  EXPECT_EQ(Outcome("name_in_documents_get"), "ok false");
  // The preview names the account even while the switch is off.
  WriteSettings({{"accountName", "  Ada Lovelace "}});
  // Spaces at both ends of the stored name are trimmed in the preview.
  EXPECT_EQ(Outcome("name_in_documents_preview"), "ok \"Ada Lovelace\"");
  EXPECT_EQ(Outcome("name_in_documents_set", {{"on", true}}), "ok null");
  EXPECT_EQ(Outcome("name_in_documents_get"), "ok true");
}

// Marks its own destruction, as the real listener closes its socket.
class FakeListener : public SignInListener {
 public:
  explicit FakeListener(bool* closed) : closed_(closed) {}
  ~FakeListener() override { *closed_ = true; }

 private:
  // Points at a flag the test owns, which must outlive the listener.
  bool* closed_;
};

TEST_F(SettingsCommandsTest, CancelSignInClosesThePendingListener) {
  EXPECT_EQ(Outcome("cancel_sign_in"), "ok null");  // nothing under way

  bool closed = false;
  **app_.pending_sign_in.lock() = std::make_unique<FakeListener>(&closed);
  // The command destroys the listener and clears the slot, which the next two checks confirm.
  EXPECT_EQ(Outcome("cancel_sign_in"), "ok null");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(**app_.pending_sign_in.lock());

  bool kept_closed = false;
  **app_.pending_sign_in.lock() = std::make_unique<FakeListener>(&kept_closed);
  // Throwing while the guard lives poisons pending_sign_in; cancelling then reports the lock error
  // and does not destroy the listener.
  try {
    auto guard = app_.pending_sign_in.lock();
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Outcome("cancel_sign_in"), "poisoned lock: another task failed inside");
  EXPECT_FALSE(kept_closed);  // the listener stays
}

// A fake xdg-open first on PATH writes each call's arguments as one line.
TEST_F(SettingsCommandsTest, OpenInBrowserOpensOnlySecureAddresses) {
  vesk::testing::FakeOpener opener;

  // Plain http is refused.
  EXPECT_EQ(Outcome("open_in_browser", {{"url", "http://example.com"}}),
            "Only a secure web address can be opened");
  // An address with a space is refused too, even over https.
  EXPECT_EQ(Outcome("open_in_browser", {{"url", "https://example.com/a b"}}),
            "Only a secure web address can be opened");
  EXPECT_EQ(Outcome("open_in_browser", {{"url", "https://example.com/x"}}), "ok null");
  opener.Opened();
  // The short wait gives the opener's line time to reach the log before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One line holding the one address shows a single call was made.
  EXPECT_EQ(ReadBytes(opener.log()), "https://example.com/x|\n");
}

}  // namespace
}  // namespace vesk::app
