/*
 * Tests how library_name turns a path into a display name, how library_info counts a library, and
 * how reading the default library ahead relates to opening it. The read-ahead tests lock the
 * fixture's open and read_ahead slots directly to see what reading ahead left behind.
 */
#include "vesk/app/commands/library_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/folders.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::app {
namespace {

TEST(LibraryNameTest, TheLastPlainComponentOfThePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing separators and "." components are skipped; a path with no plain last component, such
  // as "/", "", "." or one ending in "..", gets "Library"; a byte that is not valid text is
  // replaced, not dropped.
  const Case cases[] = {
      {"/data/Default.vkct", "Default.vkct"},
      {"/data/Default.vkct/", "Default.vkct"},
      {"/data/Default.vkct//./", "Default.vkct"},
      {"relative/My Library", "My Library"},
      {"Papers", "Papers"},
      {"/", "Library"},
      {"", "Library"},
      {".", "Library"},
      {"/data/x/..", "Library"},
      {"/data/x/../", "Library"},
      {"/data/\xFF.vkct", "\xEF\xBF\xBD.vkct"},
  };
  for (const Case& c : cases) EXPECT_EQ(library_name(c.path), c.name) << c.path;
}

// Expected counts, by hand: works A to D, C trashed, A and B paired as "same" so they count once,
// giving 2; of two collections one is deleted, giving 1.
TEST(LibraryInfoTest, CountsLiveWorksOnceAGroupAndLiveCollections) {
  vesk::testing::ScratchFolder folder;
  vesk::testing::EnvironmentWithoutPlaces environment;
  environment.Set("VESKCITE_STORE", (folder / "state").string());
  auto library = cite::create_library(folder / "Papers.vkct");
  ASSERT_TRUE(library);
  for (const char* id : {"A", "B", "C", "D"}) {
    ASSERT_TRUE(cite::set_work_field(*library, id, "title", "T", 1000));
  }
  ASSERT_TRUE(cite::set_trashed(*library, "C", true, 1000));
  auto merge = cite::Batch::start(*library, 1000);
  ASSERT_TRUE(merge);
  merge->add(cite::kPair, "A:B", "relation", "same");
  ASSERT_TRUE(merge->append(*library));
  ASSERT_TRUE(cite::create_collection(*library, "One", "collection", std::nullopt, 1000));
  auto gone = cite::create_collection(*library, "Two", "tag", std::nullopt, 1000);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(cite::delete_collection(*library, *gone, 1000));
  cite::Session session(*library);
  auto info = library_info(session);
  ASSERT_TRUE(info);
  // The whole dump is compared as text, so the keys must come in this order: id, name, works,
  // collections.
  EXPECT_EQ(library_info_json(*info).dump(),
            R"({"id":")" + library->id + R"(","name":"Papers.vkct","works":2,"collections":1})");
}

// The default library read while the page loads: nothing is open or made by
// it, and the page's open then finds it read.
class ReadAheadTest : public testing::CommandFixture {
 protected:
  std::uint64_t WholeReadings() {
    auto open = app_.open.lock();
    EXPECT_TRUE(open && **open);
    return (**open)->hold()->whole_readings();
  }
};

TEST_F(ReadAheadTest, NoDefaultLibraryIsMadeByReadingAhead) {
  read_default_library_ahead(app_);
  auto path = cite::default_library_path();
  ASSERT_TRUE(path);
  // open_library must fail, showing that reading ahead created no default library.
  EXPECT_FALSE(cite::open_library(*path));
  EXPECT_EQ(Outcome("list_works"), std::string(kNoLibraryOpen));
}

TEST_F(ReadAheadTest, TheOpenFindsTheDefaultLibraryRead) {
  auto library = cite::open_or_create_default_library();
  ASSERT_TRUE(library);
  ASSERT_TRUE(cite::set_work_field(*library, "A", "title", "T", 1000));
  read_default_library_ahead(app_);
  // Reading ahead alone does not open anything for the window.
  EXPECT_EQ(Outcome("list_works"), std::string(kNoLibraryOpen));
  auto opened = Run("open_default_library");
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ((*opened)["works"], 1);
  // One whole reading after the open shows the read-ahead's reading was used rather than a second
  // one.
  EXPECT_EQ(WholeReadings(), 1u);
  auto ahead = app_.read_ahead.lock();
  ASSERT_TRUE(ahead);
  // The open empties the read-ahead slot.
  EXPECT_FALSE(**ahead);
}

}  // namespace
}  // namespace vesk::app
