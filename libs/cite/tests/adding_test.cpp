/*
 * Tests how works and their authors are written into the log. new_work_entries turns a CSL item
 * into one entry per member in key order, then a date-added entry and, when identity keys can be
 * derived, a keys entry, all under one minted id with rising clock stamps. cited_work_entries
 * copies a cited item but leaves out the fields only the library writes. Further tests look up
 * which author name held at a stamp, check that the author is recorded only once per device, and
 * check the process-wide name source that person_name reads.
 */
#include "vesk/cite/curation/adding.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "vesk/testing/environment.hpp"
#include "vesk/testing/log_entries.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

using testing::kDeviceA;
using testing::kDeviceB;

// Collects the field names in order, so a whole sequence can be compared in one assertion.
std::vector<std::string> fields(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& entry : entries) out.push_back(entry.field);
  return out;
}

// Stamps must rise strictly. On failure, the message names the later entry's field.
void expect_increasing(const std::vector<Entry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].hlc, entries[i].hlc) << entries[i].field;
  }
}

TEST(AddingTest, NewWorkEntriesAreMembersThenDateAddedThenKeys) {
  Hlc clock{kDeviceA, 5000, 0};
  std::vector<Entry> entries;
  // "deleted" and "id" are kept here as ordinary members, and "DOI" sorts before the lower-case
  // names in the expected order.
  Json::object_t item = {{"title", "T"}, {"DOI", "10.1000/X"}, {"id", "key1"}, {"deleted", true}};
  // The time 1999 ms is cut to whole seconds, so date-added reads second 1 of the epoch.
  auto id = new_work_entries(entries, clock, item, 1999);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(fields(entries),
            (std::vector<std::string>{"DOI", "deleted", "id", "title", "date-added", "keys"}));
  EXPECT_EQ(entries[4].value, "1970-01-01T00:00:01Z");
  // The keys entry holds the identity keys derived from the item, here from its DOI.
  EXPECT_EQ(entries[5].value, keys_to_json(identity_keys(item)));
  // The caller's clock is left at the stamp of the last entry written.
  EXPECT_EQ(clock, entries.back().hlc);
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry.id, *id);
    EXPECT_TRUE(entry.extra.empty());
  }
  expect_increasing(entries);

  // Nothing to derive: no "keys" entry.
  std::vector<Entry> bare;
  // A note alone yields no identity keys. A time of 0 ms gives the epoch itself.
  ASSERT_TRUE(new_work_entries(bare, clock, {{"note", "x"}}, 0).ok());
  EXPECT_EQ(fields(bare), (std::vector<std::string>{"note", "date-added"}));
  EXPECT_EQ(bare[1].value, "1970-01-01T00:00:00Z");
}

TEST(AddingTest, MintFailureAddsNothing) {
  Hlc clock{kDeviceA, 0, 0};
  std::vector<Entry> entries;
  // A time of 2^48 ms makes minting fail. The failure leaves both the entries vector and the clock
  // untouched.
  EXPECT_FALSE(new_work_entries(entries, clock, {{"title", "T"}}, 1ULL << 48).ok());
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(clock, (Hlc{kDeviceA, 0, 0}));
}

TEST(AddingTest, CitedWorkWritesNoMemberOnlyTheLibraryWrites) {
  Item item{"W1", {}, {Key{"doi", "10.1000/x", 2}, Key{"isbn", "9780000000002", 1}}};
  for (const char* name : {"keys", "rating", "deleted", "date-added", "library-id", "read-state",
                           "redirect_to", "date-modified", "purged"}) {
    item.csl[name] = true;
  }
  item.csl["DOI"] = "10.1000/X";
  item.csl["title"] = "A title";
  item.csl["id"] = "W1";
  Hlc clock{kDeviceA, 7, 0};
  std::vector<Entry> entries = cited_work_entries(item, clock, 7);
  // The item's own "keys" member is not copied; the final keys entry is built from item.keys
  // instead.
  EXPECT_EQ(fields(entries), (std::vector<std::string>{"DOI", "id", "title", "keys"}));
  // The carried DOI key stands for the derived one; the others follow it.
  Json keys = entries.back().value;
  ASSERT_TRUE(keys.is_array());
  EXPECT_EQ(keys[0], key_to_json(item.keys[0]));
  EXPECT_EQ(keys[1], key_to_json(item.keys[1]));
  for (const Json& key : keys) {
    EXPECT_EQ(key_to_json(*key_from_json(key)), key);
  }
  std::size_t dois = 0;
  // The DOI key is counted once, even though the csl DOI would also derive one.
  for (const Json& key : keys) dois += key["kind"] == "doi";
  EXPECT_EQ(dois, 1u);
  expect_increasing(entries);
  for (const char* name : {"keys", "redirect_to", "date-modified"}) {
    EXPECT_TRUE(is_library_field(name)) << name;
  }
  EXPECT_FALSE(is_library_field("purged"));
  EXPECT_FALSE(is_library_field("title"));
}

TEST(AddingTest, CitedWorkWithoutKeysHasNoKeysEntry) {
  Hlc clock{kDeviceA, 7, 0};
  // With empty keys, no keys entry is written at all.
  EXPECT_EQ(fields(cited_work_entries(Item{"W1", {{"note", "n"}}, {}}, clock, 7)),
            std::vector<std::string>{"note"});
}

TEST(AddingTest, LogAuthorIsTheLatestEntryAtOrBeforeTheStamp) {
  LibraryState state;
  // Each device's list holds stamp and name pairs. A nullopt name clears the author from that
  // stamp on.
  state.log_authors[kDeviceA] = {
      {Hlc{kDeviceA, 10, 0}, "Ann"},
      {Hlc{kDeviceA, 20, 0}, "Bea"},
      {Hlc{kDeviceA, 20, 0}, "Cy"},
      {Hlc{kDeviceA, 30, 0}, std::nullopt},
  };
  state.log_authors[kDeviceB] = {{Hlc{kDeviceB, 1, 0}, "Other"}};
  // The stamps are made in the loop: g++ 12 at -O3 takes the strings of a
  // table of stamps for unset (maybe-uninitialized).
  struct Case {
    std::string_view device;
    std::uint64_t ms;
    std::uint16_t count;
    std::optional<std::string> name;
  } cases[] = {
      {kDeviceA, 9, 0, std::nullopt},
      {kDeviceA, 10, 0, "Ann"},
      {kDeviceA, 19, 9, "Ann"},
      {kDeviceA, 20, 0, "Cy"},  // of equal stamps the last
      {kDeviceA, 30, 0, std::nullopt},
      {kDeviceB, 99, 0, "Other"},
      {"cccccccccccc", 99, 0, std::nullopt},
  };
  // Tracing the cases: 9 ms comes before any entry, so there is no name. 19 ms with count 9 is
  // still before 20, so it gives Ann. At 30 ms the clearing entry applies, so there is none.
  // Device B at 99 ms falls back to its only entry. An unknown device has no list, so it gives
  // none.
  for (const Case& c : cases) {
    const Hlc stamp{std::string(c.device), c.ms, c.count};
    EXPECT_EQ(log_author_at(state, stamp), c.name) << print_hlc(stamp);
  }
}

TEST(AddingTest, AuthorIsRecordedOnceAndNeverWhenBlank) {
  testing::ScratchFolder dir;
  testing::EnvironmentWithoutPlaces env;
  // Pointing VESKCITE_STORE into the scratch folder keeps the test's store there.
  env.Set("VESKCITE_STORE", (dir / "store").string());
  auto library = create_library(dir / "lib");
  ASSERT_TRUE(library.ok());
  // Returns this device's author list, or an empty list when the device has none.
  auto authors = [&] {
    auto state = load_library_state(*library);
    EXPECT_TRUE(state.ok());
    auto it = state->log_authors.find(library->device);
    return it == state->log_authors.end() ? std::vector<LogAuthor>{} : it->second;
  };
  // Both nullopt and white space only, including U+3000, count as blank, and nothing is recorded
  // for either.
  for (const std::optional<std::string>& blank :
       {std::optional<std::string>(), std::optional<std::string>(" \t\u3000")}) {
    ASSERT_TRUE(record_log_author(*library, 10, blank).ok());
  }
  EXPECT_TRUE(authors().empty());
  // Ann is the first non-blank name, so it is recorded. The later call with Bea writes nothing,
  // because an author is already recorded.
  ASSERT_TRUE(record_log_author(*library, 20, " Ann ").ok());
  ASSERT_TRUE(record_log_author(*library, 30, "Bea").ok());
  std::vector<LogAuthor> recorded = authors();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, " Ann ");  // as the source gave it
}

TEST(AddingTest, AuthorIsRecordedOnceWhenAnotherComputerRunsAhead) {
  testing::ScratchFolder dir;
  testing::EnvironmentWithoutPlaces env;
  env.Set("VESKCITE_STORE", (dir / "store").string());
  auto library = create_library(dir / "lib");
  ASSERT_TRUE(library.ok());
  // An hour ahead of this computer, whose clock then stamps the author entry later than now.
  auto other = device_log_path(library->path / "log", kDeviceB);
  ASSERT_TRUE(other.ok());
  // This entry is stamped 3,600,000 ms on device B, an hour past the 1000 and 2000 ms passed
  // below.
  Entry ahead = new_entry(Hlc{kDeviceB, 3'600'000, 0}, kWork, "W1", "title", "T");
  ASSERT_TRUE(append_entries(*other, {ahead}).ok());
  ASSERT_TRUE(record_log_author(*library, 1000, "Ann").ok());
  // The first record's entry is stamped after device B's hour. The second call must still find it
  // and write nothing.
  ASSERT_TRUE(record_log_author(*library, 2000, "Bea").ok());
  auto state = load_library_state(*library);
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->log_authors[library->device].size(), 1u);
  EXPECT_EQ(state->log_authors[library->device][0].name, "Ann");
}

TEST(AddingTest, PersonNameIsNoneWhenTheSuiteSaysNo) {
  testing::ScratchFolder dir;
  // The suite's preferences, under the folder LOCALAPPDATA names, turn nameInDocuments off.
  // person_name must then give nothing.
  testing::WriteBytes(dir / "VeskOffice" / "prefs.json", R"({"nameInDocuments":false})");
  testing::EnvironmentWithoutPlaces env;
  env.Set("LOCALAPPDATA", dir.path().string());
  EXPECT_EQ(person_name(), std::nullopt);
}

// The slot lives for the whole process, so each case runs in a child of its own.
TEST(AddingDeathTest, FirstInstalledNameSourceStays) {
  // Each EXPECT_EXIT body runs in its own child process, so the slots filled here do not leak
  // between the two cases.
  EXPECT_EXIT(
      {
        set_name_source(NameSource());  // an empty source fills nothing
        set_name_source([] { return std::optional<std::string>("First"); });
        set_name_source([] { return std::optional<std::string>("Second"); });
        std::exit(person_name() == "First" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // An installed source that returns nothing makes person_name return nothing too.
  EXPECT_EXIT(
      {
        set_name_source([] { return std::optional<std::string>(); });
        std::exit(person_name() == std::nullopt ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::cite
