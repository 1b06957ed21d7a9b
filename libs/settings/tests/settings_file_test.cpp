/*
 * Exercises the settings module inside a scratch folder, with XDG_CONFIG_HOME and HOME pointed
 * there so settings_path resolves to config/org.veskoffice.cite/settings.json. The tests compare
 * raw file bytes, so they pin the written format as well as the content: sorted keys, two-space
 * indent, no trailing newline. Failure cases swap in platform::FaultyFileSystem for one call, and
 * thread tests check that locked rewrites lose no key or increment.
 */
#include "vesk/settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::settings {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// Points XDG_CONFIG_HOME and HOME at a folder of its own for each test.
class SettingsFileTest : public ::testing::Test {
 protected:
  SettingsFileTest() {
    environment_.Set("XDG_CONFIG_HOME", dir_ / "config");
    environment_.Set("HOME", dir_ / "home");
  }

  fs::path Folder() const { return dir_ / "config" / "org.veskoffice.cite"; }
  fs::path File() const { return Folder() / "settings.json"; }

  // The names in the configuration folder, sorted.
  std::vector<std::string> Names() { return testing::FileNames(Folder()); }
  // Builds the name a rewrite with `counter` gives its temporary file;
  // RewritesTakeTheNextCountersAndLeaveNoTemporaryFile depends on it matching the module's format
  // exactly.
  fs::path Temporary(std::uint64_t counter) const {
    return Folder() / ("settings.json." + std::to_string(::getpid()) + "-" +
                       std::to_string(counter) + ".part");
  }

  testing::ScratchFolder scratch_;
  // Initialised from scratch_, so scratch_ must stay declared above it.
  fs::path dir_ = scratch_.path();
  testing::ScopedEnvironment environment_;
};

// Keeps only the permission bits, dropping the file type, so the result compares with 0600 or
// 0700.
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(SettingsFileTest, FirstWriteMakesAPrivateFolderAndFile) {
  // With umask 022, ordinary creation would give 0644 and 0755; the expected 0600 and 0700 must
  // come from the module's own modes.
  const mode_t saved = ::umask(022);
  ASSERT_TRUE(write_setting("uiTheme", "dark").ok());
  ::umask(saved);
  // Two-space indent and no newline after the closing brace.
  EXPECT_EQ(ReadBytes(File()), "{\n  \"uiTheme\": \"dark\"\n}");
  EXPECT_EQ(ModeOf(File()), 0600u);
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(read_setting("uiTheme"), "dark");
  EXPECT_EQ(read_setting("viewPrefs"), nullptr);
}

TEST_F(SettingsFileTest, RewriteSortsEveryObjectAndKeepsForeignKeys) {
  WriteBytes(File(), R"({"zeta":{"b":1,"a":[{"y":true,"x":null}]},"Alpha":"kept","empty":{}})");
  ASSERT_TRUE(write_setting("titlebar", "integrated").ok());
  // Keys sort by byte at every depth, so "Alpha" (capital A) comes before "empty", and nested
  // arrays keep their order.
  EXPECT_EQ(ReadBytes(File()),
            "{\n"
            "  \"Alpha\": \"kept\",\n"
            "  \"empty\": {},\n"
            "  \"titlebar\": \"integrated\",\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"x\": null,\n"
            "        \"y\": true\n"
            "      }\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
}

TEST_F(SettingsFileTest, NullRemovesTheKeyAndAnAbsentKeyStillRewrites) {
  // Removing an absent key from a missing file still creates the file.
  ASSERT_TRUE(write_setting("viewPrefs", nullptr).ok());
  EXPECT_EQ(ReadBytes(File()), "{}");  // a missing file becomes "{}"
  ASSERT_TRUE(write_setting("uiTheme", "dark").ok());
  ASSERT_TRUE(write_setting("uiTheme", nullptr).ok());
  EXPECT_EQ(ReadBytes(File()), "{}");
}

TEST_F(SettingsFileTest, AnythingButOneObjectReadsAsEmpty) {
  // Each is refused for a different reason: not an object, bytes after the object (a form feed is
  // not allowed space), a byte-order mark, invalid UTF-8, not JSON, empty, or cut short.
  const std::string unreadable[] = {
      "[1]",
      "{}x",
      "{} {}",
      "{}\f",
      "\xEF\xBB\xBF{\"uiTheme\":\"dark\"}",  // a byte-order mark
      "{\"uiTheme\":\"\xFF\"}",              // not UTF-8
      "\"text\"",
      "",
      "{\"uiTheme\":",
  };
  for (const std::string& text : unreadable) {
    WriteBytes(File(), text);
    EXPECT_EQ(read_settings_file(File()), Json::object()) << text;
    EXPECT_EQ(ReadBytes(File()), text);  // reading changes nothing
  }
  // Space, tab, CR and LF on both sides of the object are accepted.
  WriteBytes(File(), " \t\r\n{\"uiTheme\":\"dark\"} \t\r\n");
  EXPECT_EQ(read_settings_file(File()), (Json{{"uiTheme", "dark"}}));
  EXPECT_EQ(read_settings_file(Folder() / "missing.json"), Json::object());
}

// A hand edit that broke the file must not cost the token and the other keys.
TEST_F(SettingsFileTest, RewriteKeepsAnUnreadableFileAside) {
  const fs::path aside = Folder() / "settings.json.unreadable";
  // The trailing comma makes it invalid JSON, so the rewrite starts from an empty object.
  const std::string broken = "{\"accountToken\": \"t\", \"citeLocalOnly\": [\"L1\"],}";
  WriteBytes(File(), broken);
  ASSERT_TRUE(write_setting("uiTheme", "dark").ok());
  EXPECT_EQ(ReadBytes(File()), "{\n  \"uiTheme\": \"dark\"\n}");  // only the key written
  EXPECT_EQ(ReadBytes(aside), broken);

  // The rest is valid JSON, yet the byte-order mark alone makes the file unreadable.
  WriteBytes(File(), "\xEF\xBB\xBF{}");
  ASSERT_TRUE(write_setting("uiTheme", "light").ok());
  EXPECT_EQ(ReadBytes(aside), "\xEF\xBB\xBF{}");  // the newer one replaces the older

  // A readable file, or none, is not set aside.
  fs::remove(aside);
  // The file is readable now, so it is replaced without being set aside.
  ASSERT_TRUE(write_setting("uiTheme", "dark").ok());
  fs::remove(File());
  // With no file at all, the rewrite creates one and sets nothing aside.
  ASSERT_TRUE(write_setting("uiTheme", "dark").ok());
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(SettingsFileTest, RewritesTakeTheNextCountersAndLeaveNoTemporaryFile) {
  auto path = settings_path();
  ASSERT_TRUE(path.ok());
  // From counter n: the first update takes n, the second n + 1 and meets the leftover,
  // forget_account n + 2, the last update n + 3, so the counter ends at n + 4.
  const std::uint64_t n = peek_settings_temp_counter();
  // A leftover with the name of the second rewrite shows which counters are used.
  WriteBytes(Temporary(n + 1), "left over");
  ASSERT_TRUE(update_settings(*path, "uiTheme", "dark").ok());
  auto second = update_settings(*path, "uiTheme", "light");
  ASSERT_FALSE(second.ok());
  // The temporary is created only when its name is new, so the leftover makes the rewrite fail
  // with the system's text alone; its counter is still spent.
  EXPECT_EQ(print_cite_error(second.error()), "File exists");
  EXPECT_EQ(ReadBytes(File()), "{\n  \"uiTheme\": \"dark\"\n}");  // untouched
  EXPECT_FALSE(fs::exists(Temporary(n + 1)));                     // the leftover is gone
  ASSERT_TRUE(forget_account(*path).ok());                        // n + 2, shared counter
  ASSERT_TRUE(update_settings(*path, "uiTheme", "light").ok());
  EXPECT_EQ(peek_settings_temp_counter(), n + 4);
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, FailedWriteFlushOrRenameLeavesTheFileAsItWas) {
  auto path = settings_path();
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(update_settings(*path, "uiTheme", "dark").ok());
  using Op = platform::FaultyFileSystem::Op;
  // Each pass makes one step fail with an I/O error; the file must keep its earlier content and no
  // .part file may remain.
  for (Op op : {Op::Create, Op::Write, Op::Sync, Op::Rename}) {
    platform::FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(op);
    auto written = update_settings(*path, "uiTheme", "light");
    ASSERT_FALSE(written.ok()) << static_cast<int>(op);
    EXPECT_EQ(print_cite_error(written.error()), "Input/output error");
    EXPECT_EQ(ReadBytes(File()), "{\n  \"uiTheme\": \"dark\"\n}");
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
  }
  {
    // The write stops half way, as on a full disk.
    platform::FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    // Only failure is checked inside; content and names are checked after the block.
    faulty.fail_short_write();
    EXPECT_FALSE(update_settings(*path, "uiTheme", "light").ok());
  }
  EXPECT_EQ(ReadBytes(File()), "{\n  \"uiTheme\": \"dark\"\n}");
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, ConcurrentRewritesOfDifferentKeysAllLand) {
  auto path = settings_path();
  ASSERT_TRUE(path.ok());
  std::vector<std::thread> threads;
  // 8 threads times 50 distinct keys give 400 keys; a rewrite that read a stale file would drop
  // another thread's key and fail the size check.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        const std::string key = "ui.t" + std::to_string(t) + "k" + std::to_string(k);
        EXPECT_TRUE(update_settings(*path, key, t * 100 + k).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Json settings = read_settings_file(*path);
  ASSERT_EQ(settings.size(), 400u);
  for (int t = 0; t < 8; ++t) {
    for (int k = 0; k < 50; ++k) {
      EXPECT_EQ(settings["ui.t" + std::to_string(t) + "k" + std::to_string(k)], t * 100 + k);
    }
  }
}

// The change runs under the lock, so no increment of another thread is lost.
TEST_F(SettingsFileTest, ReadModifyWriteSeesTheLatestValue) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int k = 0; k < 25; ++k) {
        EXPECT_TRUE(write_setting("ui.count", [](const Json& current) {
                      // An absent key reads as null, so the first change writes 1; 8 threads times
                      // 25 increments reach 200 only if each change sees the previous result.
                      return Json(current.is_number_unsigned() ? current.get<unsigned>() + 1 : 1u);
                    }).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_setting("ui.count"), 200u);
  // A change that answers null removes the key.
  ASSERT_TRUE(write_setting("ui.count", [](const Json&) { return Json(); }).ok());
  EXPECT_EQ(read_setting("ui.count"), nullptr);
}

TEST_F(SettingsFileTest, ForgetAccountRemovesExactlyTheFourAccountKeys) {
  // accountSite, citeLocalOnly and the other keys must survive alongside the four removed ones.
  WriteBytes(File(), R"({"accountToken":"t","accountState":{"name":"Ann"},"accountCache":{},
    "accountName":"Ann","accountSite":"https://example.com","citeLocalOnly":["L1"],
    "uiTheme":"dark","ui.x":1,"foreign":true})");
  auto path = settings_path();
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(forget_account(*path).ok());
  EXPECT_EQ(read_settings_file(*path), (Json{{"accountSite", "https://example.com"},
                                             {"citeLocalOnly", {"L1"}},
                                             {"uiTheme", "dark"},
                                             {"ui.x", 1},
                                             {"foreign", true}}));
  ASSERT_TRUE(forget_account(*path).ok());  // nothing to forget still rewrites
}

TEST_F(SettingsFileTest, PathFailuresAreSentencesAndReadsGiveDefaults) {
  // With neither variable set, no configuration folder can be found.
  environment_.Unset("XDG_CONFIG_HOME");
  environment_.Unset("HOME");
  auto path = settings_path();
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(print_cite_error(path.error()).starts_with("Failed to resolve app config dir: "));
  // write_setting returns settings_path's failure unchanged, so both print the same.
  EXPECT_EQ(print_cite_error(write_setting("uiTheme", "dark").error()),
            print_cite_error(path.error()));

  // A plain file where the configuration folder should be makes folder creation fail; the read
  // functions still answer defaults instead of failing.
  WriteBytes(dir_ / "plain", "not a folder");
  environment_.Set("XDG_CONFIG_HOME", dir_ / "plain");
  path = settings_path();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(print_cite_error(path.error()), "Failed to create app config dir: Not a directory");
  EXPECT_EQ(load_settings(), Json::object());
  EXPECT_EQ(read_setting("uiTheme"), nullptr);
}

}  // namespace
}  // namespace vesk::settings
