/*
 * Tests the nameInDocuments preference in prefs.json under a LOCALAPPDATA that points into a
 * scratch folder. The tests cover which file texts read as false, how anything missing, unreadable
 * or malformed falls back to true, and how setting the flag creates the folder and file, rewrites
 * other members sorted by key, and replaces a file that is not an object. FaultyFileSystem,
 * swapped in for one scope, injects failures to show that a failed write leaves the old file as it
 * was.
 */
#include "vesk/suite/prefs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::suite {
namespace {

namespace fs = std::filesystem;

class PrefsTest : public ::testing::Test {
 protected:
  // The VeskOffice folder is created up front so tests can write prefs.json directly; tests that
  // need it missing remove it themselves.
  PrefsTest() {
    fs::create_directories(folder_ / "VeskOffice");
    environment_.Set("LOCALAPPDATA", folder_);
  }

  fs::path prefs() const { return folder_ / "VeskOffice" / "prefs.json"; }
  void write_prefs(const std::string& text) const {
    // Binary mode writes each case's bytes, such as a trailing "\r\n" or a byte-order mark,
    // exactly as given.
    std::ofstream(prefs(), std::ios::binary) << text;
  }
  std::string read_prefs() const { return testing::ReadBytes(prefs()); }
  std::vector<std::string> Names() const { return testing::FileNames(prefs().parent_path()); }

  testing::ScratchFolder scratch_;
  // folder_ is declared after scratch_, so the scratch folder already exists when folder_ is
  // computed from it.
  fs::path folder_ = scratch_ / "local";
  testing::ScopedEnvironment environment_;
};

TEST_F(PrefsTest, PathIsInTheSuiteFolderOfLocalAppData) { EXPECT_EQ(*suite_prefs_path(), prefs()); }

// Only a JSON boolean under nameInDocuments in a top-level object yields its value; every other
// shape reads as true. Unlike the recent-entry parser, a key given twice here lets the last one
// win.
TEST_F(PrefsTest, OnlyABooleanMemberOfAnObjectCounts) {
  struct Case {
    const char* text;
    bool name;
  } cases[] = {
      {R"({"nameInDocuments":false})", false},
      {R"({"nameInDocuments":true})", true},
      {" \t\r\n{\"other\":[1,{}],\"nameInDocuments\":false} \t\r\n", false},
      {R"({"nameInDocuments":true,"nameInDocuments":false})", false},  // the last one counts
      {R"({"nameInDocuments":"false"})", true},
      {R"({"nameInDocuments":0})", true},
      {R"({"nameInDocuments":null})", true},
      {R"({})", true},
      {R"([false])", true},
      {"null", true},
      {"false", true},
      {"", true},
      {"\xEF\xBB\xBF{\"nameInDocuments\":false}", true},  // a byte-order mark
      {"{\"nameInDocuments\":false}\f", true},            // only JSON white space may follow
      {"{\"nameInDocuments\":false}\xC2\xA0", true},
      {"{\"nameInDocuments\":false} x", true},
      {"{\"nameInDocuments\":false}{}", true},
      {"{\"nameInDocuments\":false,\"n\":\"\xFF\"}", true},  // not UTF-8
      {"{\"nameInDocuments\":false /* off */}", true},
      {"{\"nameInDocuments\":false,}", true},
  };
  for (const Case& c : cases) {
    // Each text is checked twice: once through the explicit path and once through the lookup that
    // starts from the environment.
    write_prefs(c.text);
    EXPECT_EQ(read_name_in_documents(prefs()), c.name) << c.text;
    EXPECT_EQ(name_in_documents(), c.name) << c.text;
  }
}

TEST_F(PrefsTest, UnreadableFileReadsAsTrue) {
  EXPECT_TRUE(read_name_in_documents(prefs()));  // missing
  // A folder in the file's place cannot be read as text, so it also falls back to true.
  fs::create_directory(prefs());
  EXPECT_TRUE(read_name_in_documents(prefs()));  // a folder
}

TEST_F(PrefsTest, NoFolderReadsAsTrue) {
  write_prefs(R"({"nameInDocuments":false})");
  ASSERT_FALSE(name_in_documents());
  // With all three variables unset, no state folder can be found.
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) environment_.Unset(name);
  auto path = suite_prefs_path();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(print_cite_error(path.error()),
            "VeskOffice has no state directory for its preferences");
  // Even though a prefs.json holding false still exists, reading without a folder gives true, and
  // setting fails with the same message that the path lookup gave.
  EXPECT_TRUE(name_in_documents());
  auto set = set_name_in_documents(false);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(print_cite_error(set.error()), print_cite_error(path.error()));
}

TEST_F(PrefsTest, FirstSetCreatesTheFolderAndTheFile) {
  // remove_all also takes the VeskOffice folder, so the first set has to create it.
  fs::remove_all(folder_);
  ASSERT_TRUE(set_name_in_documents(false).ok());
  // The file is written with two-space indentation and no final line feed.
  EXPECT_EQ(read_prefs(), "{\n  \"nameInDocuments\": false\n}");
  EXPECT_FALSE(name_in_documents());
  ASSERT_TRUE(set_name_in_documents(true).ok());
  EXPECT_TRUE(name_in_documents());
  EXPECT_EQ(Names(), std::vector<std::string>{"prefs.json"});  // no temporary file left
}

TEST_F(PrefsTest, SetKeepsOtherMembersInKeyOrder) {
  // The result is sorted by key bytes, so "Accent" comes before "nameInDocuments" (capitals sort
  // first) and the nested zoom members become a, b. The string "false" is replaced by a boolean.
  write_prefs(R"({"zoom":{"b":2,"a":1},"nameInDocuments":"false","Accent":"teal"})");
  ASSERT_TRUE(write_name_in_documents(prefs(), false).ok());
  EXPECT_EQ(read_prefs(),
            "{\n  \"Accent\": \"teal\",\n  \"nameInDocuments\": false,\n  \"zoom\": {\n"
            "    \"a\": 1,\n    \"b\": 2\n  }\n}");
}

TEST_F(PrefsTest, SetReplacesAFileThatIsNoObject) {
  // Each of these texts fails to read as an object (an array, null, a leading byte-order mark,
  // trailing text), so the file is rewritten whole and the "kept" member is lost.
  for (const char* text : {"[1]", "null", "\xEF\xBB\xBF{\"kept\":1}", "{\"a\":1} x"}) {
    write_prefs(text);
    ASSERT_TRUE(write_name_in_documents(prefs(), false).ok()) << text;
    EXPECT_EQ(read_prefs(), "{\n  \"nameInDocuments\": false\n}") << text;
  }
}

TEST_F(PrefsTest, FailedWriteLeavesPrefsAsTheyWere) {
  write_prefs(R"({"nameInDocuments":true})");
  using Op = platform::FaultyFileSystem::Op;
  for (Op op : {Op::Create, Op::Write, Op::Sync, Op::Rename}) {
    // A fresh FaultyFileSystem per pass fails only the named operation, and each pass checks that
    // the old bytes survive untouched.
    platform::FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(op);
    auto set = set_name_in_documents(false);
    ASSERT_FALSE(set.ok()) << static_cast<int>(op);
    EXPECT_EQ(print_cite_error(set.error()), "Input/output error");
    EXPECT_EQ(read_prefs(), R"({"nameInDocuments":true})");
  }
  // Only the failed rename takes its temporary file away.
  fs::remove(prefs().string() + "." + std::to_string(::getpid()) + ".tmp");
  // The temporary name depends only on the process id, so every pass that left a file behind left
  // this same one; once it is removed, prefs.json must be the only name.
  EXPECT_EQ(Names(), std::vector<std::string>{"prefs.json"});
}

TEST_F(PrefsTest, AFolderThatCannotBeMadeFailsTheWrite) {
  fs::remove_all(prefs().parent_path());
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  faulty.fail(platform::FaultyFileSystem::Op::MakeFolder);
  auto set = set_name_in_documents(false);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(print_cite_error(set.error()), "Input/output error");
  // The injected MakeFolder failure means the folder is never created, and the error reads as an
  // I/O failure.
  EXPECT_FALSE(fs::exists(prefs().parent_path()));
}

}  // namespace
}  // namespace vesk::suite
