/*
 * Exercises the library's edit operations on a library created in a scratch folder, usually while
 * another computer's log holds entries this computer never wrote. Helpers that only read
 * (notes_of_work, work_note_text, trashed_members) are checked on states replayed from in-memory
 * entries. The fixtures append entries to device B's log, call an edit and then check two things:
 * the reloaded state, and exactly which entries landed in this computer's own log. Works merged by
 * "same" pair entries run through most checks, since trash, restore, purge and collection removal
 * reach every member of a group through any member's id.
 */
#include "vesk/cite/curation/edits.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/log_entries.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

using testing::kDeviceB;
using testing::work;
using testing::write;

// In each merged group below, the id the group shows under (kA, and later kR) sorts before the
// other member's id.
const std::string kA = "01HR00000000000000000000AA";
const std::string kB = "01HR00000000000000000000BB";
const std::string kC = "01HR00000000000000000000CC";

// A pair entry's id joins both work ids with ':'. Its relation "same" puts the two works in one
// group.
Entry same(std::uint64_t ms, const std::string& a, const std::string& b) {
  return write(ms, kPair, a + ":" + b, "relation", "same");
}

// A note's owning work is its "work" field and its text is "body"; "deleted" rides on the same
// note id.
Entry note(std::uint64_t ms, const std::string& id, std::string field, Json value) {
  return write(ms, kNote, id, std::move(field), std::move(value));
}

TEST(NotesTest, NotesFollowTheGroupAndSkipDeletedOnes) {
  LibraryState state = replay_entries({
      work(1, kA, "title", "A"),
      work(2, kB, "title", "B"),
      same(3, kA, kB),
      note(4, "N2", "work", kB),
      note(5, "N2", "body", "b"),
      note(6, "N1", "work", kA),
      note(7, "N1", "body", "a"),
      note(8, "N3", "work", kA),
      note(9, "N3", "deleted", true),
      note(10, "N4", "work", kA),
      note(11, "N4", "body", 7),
      note(12, "N5", "work", 7),
      note(13, "N6", "work", kC),
  });
  // The list is ordered by note id, not write time: N2 was written first yet follows N1. N3 is
  // deleted and is left out. N4's body is no text and reads as empty. N5 names a number, not an
  // id, and is left out. Notes on kB count for kA because the pair joins them.
  std::vector<NoteOfWork> expected = {{"N1", "a"}, {"N2", "b"}, {"N4", ""}};
  EXPECT_EQ(notes_of_work(state, kA), expected);
  EXPECT_EQ(notes_of_work(state, kB), expected);
  // kC has no work record yet its note is listed, so notes are found by the id they name, not
  // through a known work.
  EXPECT_EQ(notes_of_work(state, kC), (std::vector<NoteOfWork>{{"N6", ""}}));
  // Bodies are joined with one blank line, in the same id order.
  EXPECT_EQ(work_note_text(state, kA), "a\n\nb");
}

TEST(NotesTest, NoteTextKeepsBodiesWholeAndDropsBlankOnes) {
  // Bodies made only of whitespace, or empty, are dropped. A body with text keeps its own leading
  // and trailing whitespace. When nothing is left the result is nullopt, not an empty string.
  struct Case {
    std::vector<std::string> bodies;
    std::optional<std::string> text;
  } cases[] = {
      {{}, std::nullopt},   {{"   "}, std::nullopt}, {{" \n\t\u00a0"}, std::nullopt},
      {{""}, std::nullopt}, {{"  a \n"}, "  a \n"},  {{"a", " ", "b"}, "a\n\nb"},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      std::string id = "N" + std::to_string(i);
      // Each note gets an odd then an even time, so every body is written after its work link.
      entries.push_back(note(2 * i + 1, id, "work", kA));
      entries.push_back(note(2 * i + 2, id, "body", c.bodies[i]));
    }
    EXPECT_EQ(work_note_text(replay_entries(entries), kA), c.text);
  }
}

// Any member id yields its group's trashed records. kA is live, so only kB shows. kC is trashed
// but in no group, so it stands alone. An unknown id gives an empty list, not an error.
TEST(TrashTest, TrashedMembersAreTheGroupsOwnTrashedRecords) {
  LibraryState state = replay_entries({
      work(1, kA, "title", "A"),
      work(2, kB, "deleted", true),
      work(3, kC, "deleted", true),
      same(4, kA, kB),
  });
  EXPECT_EQ(trashed_members(state, kA), std::vector<std::string>{kB});
  EXPECT_EQ(trashed_members(state, kB), std::vector<std::string>{kB});
  EXPECT_EQ(trashed_members(state, kC), std::vector<std::string>{kC});
  EXPECT_EQ(trashed_members(state, "nothing"), std::vector<std::string>{});
}

// Edits on a library of this computer, next to the log of another computer.
class EditsTest : public ::testing::Test {
 protected:
  // The store setting is pointed into the scratch folder before the library is created. If
  // creation fails, the failure is recorded and library_ stays default-built.
  EditsTest() {
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    auto created = create_library(dir_ / "lib");
    EXPECT_TRUE(created.ok());
    if (created) library_ = *created;
  }

  // Entries that the other computer wrote, stamped by it.
  void other_computer(std::vector<Entry> entries) {
    // Each entry is restamped with device B, whatever device the helper gave it, so the file name
    // and the stamps agree. An ASSERT failure here returns from this helper only.
    for (Entry& entry : entries) entry.hlc.device = kDeviceB;
    auto log = device_log_path(library_.path / "log", kDeviceB);
    ASSERT_TRUE(log.ok());
    ASSERT_TRUE(append_entries(*log, entries).ok());
  }

  LibraryState state() {
    // Reloads from disk on every call, so logs appended after construction are seen.
    auto loaded = load_library_state(library_);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? std::move(*loaded) : LibraryState{};
  }

  std::vector<Entry> own_entries() {
    DeviceLogs logs;
    // Reads only this computer's own log file, named after library_.device. A failed read gives an
    // empty list, which the size checks then catch.
    auto read = read_device_log(library_.path / "log" / (library_.device + ".jsonl"), logs);
    return read ? logs.entries : std::vector<Entry>{};
  }

  bool view_trashed(std::string_view id) {
    // Trashed means trashed as work_to_csl shows the id. For a group this is the group's view, not
    // the state of one record.
    auto view = work_to_csl(state(), id);
    return view && view->deleted;
  }

  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
  Library library_;
};

// Computer B trashed B while this computer, not yet synced, merged A and B:
// the merged work shows in the Trash under A, which has no trashed record.
class MergedTrashTest : public EditsTest {
 protected:
  // All four entries come from B, so every own entry counted later was written by the call under
  // test.
  MergedTrashTest() {
    other_computer({work(1, kA, "title", "A"), work(2, kB, "title", "B"),
                    work(3, kB, "deleted", true), same(4, kA, kB)});
  }
};

// kA has no trashed record, so the one write must be "deleted" false on kB.
TEST_F(MergedTrashTest, RestoringTheRepresentativeRestoresTheTrashedMember) {
  ASSERT_TRUE(view_trashed(kA));
  ASSERT_TRUE(set_trashed(library_, kA, false, 100).ok());
  EXPECT_FALSE(view_trashed(kA));
  std::vector<Entry> written = own_entries();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].id, kB);
  EXPECT_EQ(written[0].value, false);
}

// Restoring the unknown kC succeeds, writes nothing and creates no work. The second restore finds
// the group live and writes nothing, so only one entry exists.
TEST_F(MergedTrashTest, RestoringWritesOnlyForTrashedRecords) {
  ASSERT_TRUE(set_trashed(library_, kC, false, 100).ok());
  ASSERT_TRUE(set_trashed_many(library_, {kA}, false, 100).ok());
  ASSERT_TRUE(set_trashed(library_, kA, false, 200).ok());  // the group is live now
  EXPECT_EQ(own_entries().size(), 1u);
  EXPECT_FALSE(state().works.contains(kC));
}

// Purging by the representative marks both member ids purged.
TEST_F(MergedTrashTest, PurgingTheRepresentativePurgesTheWholeGroup) {
  auto purged = purge_works(library_, {kA}, 100);
  ASSERT_TRUE(purged.ok()) << purged.error().text;
  LibraryState after = state();
  EXPECT_EQ(after.purged_works, (IdSet{kA, kB}));
  EXPECT_TRUE(after.works.empty());
}

// C is trashed and in no group. The count is of trash items, the merged group counting once, while
// the own log gets one entry per id, in the order kA, kB, kC.
TEST_F(MergedTrashTest, EmptyingTheTrashPurgesTheWholeGroup) {
  other_computer({work(5, kC, "deleted", true)});
  auto count = empty_trash(library_, 100);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);  // the merged work and C
  EXPECT_TRUE(state().works.empty());
  std::vector<std::string> ids;
  for (const Entry& entry : own_entries()) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{kA, kB, kC}));
}

// The first call succeeds. The later two are checked before anything is written: the first unknown
// id is named (X, not Y), and purge stops at the live kC before reaching X. So both entries left
// come from the first call.
TEST_F(MergedTrashTest, ChecksAcceptTheRepresentativeAndNameTheFailingId) {
  other_computer({work(5, kC, "title", "C")});
  EXPECT_TRUE(set_trashed_many(library_, {kA, kB}, true, 100).ok());
  auto unknown = set_trashed_many(library_, {kA, "X", "Y"}, true, 200);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text, "There is no reference X in this library");
  auto live = purge_works(library_, {kA, kC, "X"}, 300);
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error().text,
            kC + " is not in the Trash; move it there before deleting it for good");
  EXPECT_EQ(own_entries().size(), 2u);
}

// Beside the group of MergedTrashTest, a second one whose representative R has
// no record of its own (only the pair names it) and whose other member D is trashed.
const std::string kR = "01HR00000000000000000000D0";
const std::string kD = "01HR00000000000000000000DD";

class TwoMergedGroupsInTrashTest : public MergedTrashTest {
 protected:
  // Entries 5 to 7 join the base fixture's 1 to 4 in B's log, so both groups replay together.
  TwoMergedGroupsInTrashTest() {
    other_computer({work(5, kD, "title", "D"), work(6, kD, "deleted", true), same(7, kR, kD)});
  }

  // This computer's work entries as (id, field, value).
  std::vector<std::tuple<std::string, std::string, Json>> own_work_writes() {
    // Only work entries count, so writes to other entities stay out of the compared list.
    std::vector<std::tuple<std::string, std::string, Json>> writes;
    for (const Entry& entry : own_entries()) {
      if (entry.entity == kWork) writes.emplace_back(entry.id, entry.field, entry.value);
    }
    return writes;
  }
};

using Restore = Result<void> (*)(const Library&, const std::string&, std::uint64_t);

// Each restore path gets a name, so the parameterised suite reports SetTrashed, SetTrashedMany and
// CitingIt as separate tests.
struct RestoreCase {
  const char* name;
  Restore restore;
};

class RestoringAGroupTest : public TwoMergedGroupsInTrashTest,
                            public ::testing::WithParamInterface<RestoreCase> {};

// Every way out of the Trash, by a representative with or without a record of
// its own, writes "deleted" false on the trashed member and nothing else.
TEST_P(RestoringAGroupTest, WritesFalseOnTheTrashedMemberOnly) {
  // Both groups are restored from the same library before any writes are compared, so the expected
  // list holds one write per group, in this order.
  const std::pair<std::string, std::string> groups[] = {{kA, kB}, {kR, kD}};
  for (const auto& [representative, trashed] : groups) {
    ASSERT_TRUE(view_trashed(representative));
    auto restored = GetParam().restore(library_, representative, 100);
    ASSERT_TRUE(restored.ok()) << restored.error().text;
    EXPECT_FALSE(view_trashed(representative)) << representative;
  }
  using Write = std::tuple<std::string, std::string, Json>;
  EXPECT_EQ(own_work_writes(),
            (std::vector<Write>{{kB, "deleted", false}, {kD, "deleted", false}}));
  // Restoring through R must not create a record for R.
  EXPECT_FALSE(state().works.contains(kR));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, RestoringAGroupTest,
    ::testing::Values(
        RestoreCase{"SetTrashed",
                    [](const Library& library, const std::string& id, std::uint64_t now) {
                      return set_trashed(library, id, false, now);
                    }},
        RestoreCase{"SetTrashedMany",
                    [](const Library& library, const std::string& id, std::uint64_t now) {
                      return set_trashed_many(library, {id}, false, now);
                    }},
        RestoreCase{
            "CitingIt",
            [](const Library& library, const std::string& id, std::uint64_t now) -> Result<void> {
              // Citing the id restores the trashed work. The title given here must not be written,
              // as the outer write list checks.
              auto added = add_cited_works(library, {Item{id, {{"title", "X"}}, {}}}, now);
              // A failed add is returned as this path's error, so its text is printed.
              if (!added) return std::move(added).error();
              if (added->restored != std::vector<std::string>{id}) {
                return CiteError::message("not listed as restored");
              }
              return {};
            }}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

TEST_F(TwoMergedGroupsInTrashTest, RepresentativeWithoutARecordIsPurgedWithItsGroup) {
  // R has no record, so only D is marked purged. The A-B group is then the only trash item left,
  // and emptying counts one.
  auto purged = purge_works(library_, {kR}, 100);
  ASSERT_TRUE(purged.ok()) << purged.error().text;
  EXPECT_EQ(state().purged_works, IdSet{kD});
  auto count = empty_trash(library_, 200);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
  EXPECT_TRUE(state().works.empty());
}

TEST_F(EditsTest, RemovingFromACollectionFollowsMerges) {
  other_computer({work(1, kA, "title", "A"), work(2, kB, "title", "B")});
  // Memberships are made while A and B are still separate; each call returns the membership id
  // checked at the end.
  auto in_b = add_to_collection(library_, "C1", kB, 100);
  auto elsewhere = add_to_collection(library_, "C2", kB, 100);
  ASSERT_TRUE(in_b.ok() && elsewhere.ok());
  other_computer({same(200, kA, kB)});
  // After the merge, removing A from C1 reaches B's membership there (count 1), and C2 is left
  // alone.
  auto removed = remove_from_collection(library_, "C1", kA, 300);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1u);
  LibraryState after = state();
  EXPECT_TRUE(after.memberships.at(*in_b).deleted);
  EXPECT_FALSE(after.memberships.at(*elsewhere).deleted);
}

TEST_F(EditsTest, NoteIsKeptOnTheSmallestIdAndOthersDeleted) {
  // With two notes on kA, setting a note keeps the one whose id sorts first (B's note), writes the
  // new body there and deletes the other. nullopt then deletes the one that remains.
  ASSERT_TRUE(set_note(library_, kA, "first", 100).ok());
  other_computer({note(150, "00000000000000000000000000", "work", kA),
                  note(151, "00000000000000000000000000", "body", "other")});
  ASSERT_TRUE(set_note(library_, kA, "second", 200).ok());
  EXPECT_EQ(notes_of_work(state(), kA),
            (std::vector<NoteOfWork>{{"00000000000000000000000000", "second"}}));
  ASSERT_TRUE(set_note(library_, kA, std::nullopt, 300).ok());
  EXPECT_EQ(notes_of_work(state(), kA), std::vector<NoteOfWork>{});
}

TEST_F(EditsTest, BatchStampsStrictlyIncrease) {
  ASSERT_TRUE(create_collection(library_, "Reading", "tag", "#fff", 100).ok());
  ASSERT_TRUE(add_to_collection(library_, "C1", kA, 100).ok());
  // Three calls write six entries. The last call's time is behind the earlier ones, yet each stamp
  // must still exceed the one before it.
  ASSERT_TRUE(set_rating(library_, kA, 5, 50).ok());  // a clock behind the log
  std::vector<Entry> written = own_entries();
  ASSERT_EQ(written.size(), 6u);
  for (std::size_t i = 1; i < written.size(); ++i) EXPECT_LT(written[i - 1].hlc, written[i].hlc);
}

// An entry of another computer at the very end of the clock's range (come in
// a folder copied whole, not through a sync) pins every later stamp of this
// computer to it: an edit could no longer take effect, and says so.
TEST_F(EditsTest, AnEditThatCannotTakeEffectFailsWithASentence) {
  other_computer({work(1, kA, "title", "A")});
  // This entry holds the clock's top time and count, so no stamp this computer can make sorts
  // after it.
  std::ofstream(library_.path / "log" / "ffffffffffff.jsonl", std::ios::binary)
      << R"({"hlc":"9999-12-31T23:59:59.999Z-ffff-ffffffffffff","entity":"work","id":")" << kA
      << R"(","field":"title","value":"Pinned","schema":1})"
      << "\n";
  // Counted before the edit, to show that a refused edit appends nothing.
  const std::size_t before = own_entries().size();
  auto edited = set_work_field(library_, kA, "title", Json("Later"), 200);
  ASSERT_FALSE(edited.ok());
  EXPECT_EQ(edited.error().text,
            "This library holds a change stamped at the end of the clock's range (year 9999), so "
            "no later change can take effect; nothing was changed.");
  EXPECT_EQ(own_entries().size(), before);
  auto view = work_to_csl(state(), kA);
  ASSERT_TRUE(view);
  // The pinned title still shows, since it holds the latest stamp.
  EXPECT_EQ(view->fields.at("title"), Json("Pinned"));
}

}  // namespace
}  // namespace vesk::cite
