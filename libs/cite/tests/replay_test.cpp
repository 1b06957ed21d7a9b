/*
 * Tests that replay log entries into a LibraryState, checked against each other. replay_entries
 * folds per-field writes by stamp and applies work purges and their cascade. It also collects log
 * authors and builds groups from same/distinct pairs and redirects. load_library_state reads a
 * library's device log files and must equal replay_entries over what read_device_logs returns.
 * Replay applies entries in steps, must match a one-shot replay of the same prefix, and counts
 * stamp ties. The last tests check that field values kept as JSON text read back as the value
 * read_json builds.
 */
#include "vesk/cite/store/replay.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "vesk/testing/log_entries.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

using namespace testing;
using Redirects = std::map<std::string, std::string, std::less<>>;
using Groups = std::map<std::string, std::vector<std::string>, std::less<>>;

// Builds a write on the kPair entity; pair ids name two works joined by ':', and grouping splits
// the id at its first ':'.
Entry pair(std::uint64_t ms, std::string id, std::string field, Json value) {
  return write(ms, kPair, std::move(id), std::move(field), std::move(value));
}

// Empty input must leave every collection of the state empty.
TEST(ReplayTest, NothingReplaysToAnEmptyState) {
  LibraryState state = replay_entries(std::vector<Entry>{});
  EXPECT_TRUE(state.works.empty() && state.collections.empty() && state.notes.empty() &&
              state.attachments.empty() && state.memberships.empty() && state.pairs.empty() &&
              state.purged_works.empty() && state.purged_blobs.empty() &&
              state.log_authors.empty() && state.redirects.empty() && state.groups.empty());

  // A library folder that does not exist is not an error: ok() holds and the state is empty.
  auto missing = load_library_state(Library{"/nonexistent/library", {}, {}});
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->works.empty());
}

// One write per entity kind; each must land in its own map and nowhere else.
TEST(ReplayTest, EachKindGoesToItsOwnMap) {
  LibraryState state = replay_entries({
      write(1, kWork, "W", "title", "T"),
      write(2, kCollection, "C", "name", "N"),
      write(3, kNote, "N", "work", "W"),
      write(4, kAttachment, "A", "work", "W"),
      write(5, kMembership, "M", "work", "W"),
      write(6, kPair, "W:X", "relation", "distinct"),
  });
  for (const EntityMap* map : {&state.works, &state.collections, &state.notes, &state.attachments,
                               &state.memberships, &state.pairs}) {
    ASSERT_EQ(map->size(), 1u);
    // Each map is keyed by the entity's own id, so key and stored id always agree.
    EXPECT_EQ(map->begin()->first, map->begin()->second.id);
  }
  const ReplayedEntity& w = state.works.at("W");
  EXPECT_EQ(w.fields().at("title"), "T");
  // The winning write's stamp is kept per field, next to its value.
  EXPECT_EQ(w.stamps().at("title"), at(1));
  EXPECT_FALSE(w.deleted);
}

// Order is by stamp, not by position. The stamp 3 title loses to stamp 5 even though it comes
// later. The two stamp 7 ratings tie, and the one given later wins, so rating is 2.
TEST(ReplayTest, LaterStampWinsAndEqualStampsGoToTheLaterGiven) {
  LibraryState state = replay_entries({
      work(5, "W", "title", "second"),
      work(3, "W", "title", "written later, stamped earlier"),
      work(7, "W", "rating", 1),
      work(7, "W", "rating", 2),
  });
  const ReplayedEntity& w = state.works.at("W");
  EXPECT_EQ(w.fields().at("title"), "second");
  EXPECT_EQ(w.stamps().at("title"), at(5));
  EXPECT_EQ(w.fields().at("rating"), 2);
}

// Entries with a schema above 1 are ignored whole, even a purge. Entity names that are unknown, or
// differ only in case, are ignored too, so the only field left is title "kept".
TEST(ReplayTest, NewerSchemaAndUnknownEntitiesHaveNoEffect) {
  Entry newer = work(5, "W", "title", "from the future");
  newer.schema = 2;
  Entry newer_purge = work(6, "W", "purged", true);
  newer_purge.schema = 7;
  LibraryState state = replay_entries({
      work(1, "W", "title", "kept"),
      newer,
      newer_purge,
      write(7, Entity::from_name("tag"), "W", "title", "other"),
      write(8, Entity::from_name("Work"), "W", "title", "case counts"),
  });
  ASSERT_EQ(state.works.size(), 1u);
  EXPECT_EQ(built_entity(state.works.at("W")).fields, (Json::object_t{{"title", "kept"}}));
  EXPECT_TRUE(state.purged_works.empty());
}

// deleted is true only when the winning value is JSON true; 1, the text "true", null and false all
// leave it false, while the field still holds the raw value.
TEST(ReplayTest, DeletedIsTheWinningWriteBeingTrue) {
  struct Case {
    Json last;
    bool deleted;
  } cases[] = {{true, true}, {false, false}, {1, false}, {"true", false}, {nullptr, false}};
  for (const Case& c : cases) {
    LibraryState state =
        replay_entries({work(1, "W", "deleted", true), work(2, "W", "deleted", c.last)});
    const ReplayedEntity& w = state.works.at("W");
    EXPECT_EQ(w.deleted, c.deleted) << c.last;
    EXPECT_EQ(w.fields().at("deleted"), c.last);
  }
}

// A field is edited only when its winning write has the text origin "edit". rating: the edit at 1
// loses to the import at 2. read-state: the edit at 4 wins. note: the edit at 5 loses to the sync
// at 6. page: its origin is an array, not text. So the result is {read-state}.
TEST(ReplayTest, EditedMarksOnlyTheWinningWrite) {
  Entry other_origin = work(6, "W", "note", "x");
  other_origin.extra["origin"] = "sync";
  Entry origin_not_text = work(7, "W", "page", "1");
  origin_not_text.extra["origin"] = Json::array({"edit"});
  LibraryState state = replay_entries({
      edit(1, "W", "rating", 5),
      work(2, "W", "rating", 3),  // an import after the edit
      work(3, "W", "read-state", "unread"),
      edit(4, "W", "read-state", "read"),
      edit(5, "W", "note", "y"),
      other_origin,
      origin_not_text,
  });
  EXPECT_EQ(built_entity(state.works.at("W")).edited, (IdSet{"read-state"}));
}

// A purge of P removes the work and each note, membership and attachment whose work field is the
// text "P". It also removes any pair with P on either side of the ':', and records the text blobs
// of removed attachments. Later writes, including purged false, do not bring P back.
TEST(ReplayTest, PurgedWorkAndWhatHangsOnItAreGoneForGood) {
  LibraryState state = replay_entries({
      work(1, "P", "title", "purged"),
      work(1, "K", "title", "kept"),
      write(2, kNote, "N1", "work", "P"),
      write(2, kNote, "N2", "work", "K"),
      write(2, kMembership, "M1", "work", "P"),
      write(2, kMembership, "M2", "work", Json::array({"P"})),  // not a text: stays
      write(2, kAttachment, "A1", "work", "P"),
      write(3, kAttachment, "A1", "blob", "blob-of-p"),
      write(2, kAttachment, "A2", "work", "P"),
      write(3, kAttachment, "A2", "blob", 42),  // removed, but names no blob
      write(2, kAttachment, "A3", "work", "K"),
      write(3, kAttachment, "A3", "blob", "blob-of-k"),
      write(2, kCollection, "C", "work", "P"),  // collections are never purged
      pair(2, "K:P", "relation", "same"),
      pair(2, "A:K", "relation", "same"),
      pair(2, "P", "relation", "same"),  // no ':' to split at
      work(4, "P", "purged", true),
      work(5, "P", "title", "written after the purge"),
      work(6, "P", "purged", false),
  });
  EXPECT_EQ(state.purged_works, (IdSet{"P"}));
  EXPECT_FALSE(state.works.contains("P"));
  EXPECT_TRUE(state.works.contains("K"));
  // N1 named P and is gone; N2 names the kept work K.
  EXPECT_EQ(state.notes.size(), 1u);
  EXPECT_TRUE(state.notes.contains("N2"));
  // M2 keeps its place because its work value is an array, not the text "P".
  EXPECT_EQ(state.memberships.size(), 1u);
  EXPECT_TRUE(state.memberships.contains("M2"));
  EXPECT_EQ(state.attachments.size(), 1u);
  EXPECT_TRUE(state.attachments.contains("A3"));
  // Only A1's text blob is recorded: A2 was removed but its blob is a number, and A3's work was
  // kept.
  EXPECT_EQ(state.purged_blobs, (IdSet{"blob-of-p"}));
  EXPECT_TRUE(state.collections.contains("C"));
  // "K:P" is gone, while "P" stays because without a ':' it names no purged side.
  EXPECT_EQ(state.pairs.size(), 2u);
  EXPECT_TRUE(state.pairs.contains("A:K"));
  EXPECT_TRUE(state.pairs.contains("P"));
  // The purged work's "same" pair was removed before grouping.
  EXPECT_EQ(state.redirects, (Redirects{{"A", "A"}, {"K", "A"}}));
}

// A purge needs the JSON value true on a work: the text "true", the number 1 and a note's purged
// field all leave W in place.
TEST(ReplayTest, PurgeNeedsTheValueTrue) {
  LibraryState state = replay_entries({
      work(1, "W", "purged", "true"), work(2, "W", "purged", 1),
      write(3, kNote, "W", "purged", true),  // only works are purged
  });
  EXPECT_TRUE(state.purged_works.empty());
  EXPECT_TRUE(state.works.contains("W"));
}

// log_authors holds, per log id, one record per author write, in stamp order. A non-text value
// (null, 7) gives a record with no name. Other fields of the log entity add nothing, and log
// entities never reach works.
TEST(ReplayTest, LogAuthorsInStampOrder) {
  LibraryState state = replay_entries({
      write(3, kLogEntity, kDeviceA, "author", nullptr),
      write(1, kLogEntity, kDeviceA, "author", "Ann"),
      write(2, kLogEntity, kDeviceA, "colour", "red"),  // other log fields are ignored
      write(2, kLogEntity, kDeviceB, "author", 7),
  });
  ASSERT_EQ(state.log_authors.size(), 2u);
  const auto& a = state.log_authors.at(kDeviceA);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].stamp, at(1));
  EXPECT_EQ(a[0].name, "Ann");
  EXPECT_EQ(a[1].stamp, at(3));
  EXPECT_FALSE(a[1].name.has_value());
  EXPECT_FALSE(state.log_authors.at(kDeviceB)[0].name.has_value());
  EXPECT_TRUE(state.works.empty());
}

// Same pairs and redirect_to values join ids into groups. A distinct pair whose two ends sit in
// one group dissolves that whole group into singletons. Deleted pairs, non-text values, relations
// other than the exact text "same"/"distinct", and pair ids without ':' count for nothing. A
// redirect to a purged work joins nothing.
TEST(ReplayTest, GroupsFromSamePairsAndRedirects) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // Each id touched by a same pair or redirect maps to its group root, the smallest id; ids of a
    // dissolved group map to themselves.
    Redirects redirects;
    // Keyed by root; members sorted, so the root comes first.
    Groups groups;
  } cases[] = {
      {"redirect and same pair join three",
       {work(1, "A", "title", "a"), work(1, "B", "redirect_to", "A"), work(1, "C", "title", "c"),
        pair(2, "B:C", "relation", "same")},
       {{"A", "A"}, {"B", "A"}, {"C", "A"}},
       {{"A", {"A", "B", "C"}}}},
      {"a distinct pair inside a group undoes the whole group",
       {work(1, "A", "title", "a"), work(1, "B", "redirect_to", "A"), work(1, "C", "title", "c"),
        pair(2, "B:C", "relation", "same"), pair(3, "A:C", "relation", "distinct")},
       {{"A", "A"}, {"B", "B"}, {"C", "C"}},
       {{"A", {"A"}}, {"B", {"B"}}, {"C", {"C"}}}},
      {"deleted pairs neither join nor split",
       {pair(1, "A:B", "relation", "same"), pair(2, "A:B", "deleted", true),
        pair(1, "C:D", "relation", "same"), pair(1, "C:E", "relation", "same"),
        pair(1, "D:E", "relation", "distinct"), pair(2, "D:E", "deleted", true)},
       {{"C", "C"}, {"D", "C"}, {"E", "C"}},
       {{"C", {"C", "D", "E"}}}},
      {"a redirect to a purged work joins nothing",
       {work(1, "A", "title", "a"), work(2, "A", "purged", true), work(1, "B", "redirect_to", "A")},
       {},
       {}},
      {"a redirect target need not exist, and direction does not decide the root",
       {work(1, "Z", "redirect_to", "M"), work(1, "B", "redirect_to", "Y")},
       {{"B", "B"}, {"M", "M"}, {"Y", "B"}, {"Z", "M"}},
       {{"B", {"B", "Y"}}, {"M", {"M", "Z"}}}},
      {"trashed works still redirect",
       {work(1, "B", "redirect_to", "A"), work(2, "B", "deleted", true)},
       {{"A", "A"}, {"B", "A"}},
       {{"A", {"A", "B"}}}},
      {"relations and targets that are not texts, and pair ids without ':'",
       {pair(1, "A:B", "relation", Json::array({"same"})), pair(1, "AB", "relation", "same"),
        work(1, "C", "redirect_to", 5), pair(1, "D:E", "relation", "Same")},
       {},
       {}},
      {"a pair id splits at its first ':'",
       {pair(1, "A:B:C", "relation", "same")},
       {{"A", "A"}, {"B:C", "A"}},
       {{"A", {"A", "B:C"}}}},
      {"a distinct pair across two groups splits nothing",
       {pair(1, "A:B", "relation", "same"), pair(1, "C:D", "relation", "same"),
        pair(1, "B:C", "relation", "distinct"), pair(1, "A:X", "relation", "distinct")},
       {{"A", "A"}, {"B", "A"}, {"C", "C"}, {"D", "C"}},
       {{"A", {"A", "B"}}, {"C", {"C", "D"}}}},
  };
  for (const Case& c : cases) {
    // Every case is replayed from scratch, so earlier cases cannot leak into later ones.
    LibraryState state = replay_entries(c.entries);
    EXPECT_EQ(state.redirects, c.redirects) << c.name;
    EXPECT_EQ(state.groups, c.groups) << c.name;
  }
}

// GroupParents is joined pairwise. Whatever the argument order, the root of a merged group is the
// smallest id among its members.
TEST(ReplayTest, GroupRootIsAlwaysTheSmallestId) {
  GroupParents parents;
  join_group(parents, "D", "C");
  join_group(parents, "B", "E");
  // E is in {B,E} and D in {C,D}; merging puts both under B, the smaller root.
  join_group(parents, "E", "D");  // joins {C,D} and {B,E} under B
  join_group(parents, "C", "B");  // already one group
  for (const char* id : {"B", "C", "D", "E"}) EXPECT_EQ(group_root(parents, id), "B") << id;
  // An id never joined is its own root.
  EXPECT_EQ(group_root(parents, "Q"), "Q");
  // Joining an id with itself changes nothing.
  join_group(parents, "A", "A");
  EXPECT_EQ(group_root(parents, "A"), "A");
  // Joining E with A moves the whole five-id group under A, the new smallest id.
  join_group(parents, "E", "A");
  for (const char* id : {"A", "B", "C", "D", "E"}) EXPECT_EQ(group_root(parents, id), "A") << id;
}

// Random logs over a few ids, checked against the invariants that every reader
// of a state relies on.
TEST(ReplayTest, InvariantsHoldForRandomLogs) {
  // Fixed seed, so a failing round can be run again.
  std::mt19937 random(20240305);
  const std::vector<std::string> ids = {"A", "B", "C", "D", "E"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // 200 rounds of 40 entries with stamps in 0..19, so equal stamps, purges and splits meet often.
  for (int round = 0; round < 200; ++round) {
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i) {
      std::uint64_t ms = random() % 20;
      std::string a = pick(ids);
      std::string b = pick(ids);
      switch (random() % 7) {
        case 0:
          entries.push_back(work(ms, a, "redirect_to", b));
          break;
        case 1:
          entries.push_back(work(ms, a, "purged", random() % 4 == 0));
          break;
        case 2:
          // Relation pairs put the smaller id first, while the deleted writes below do not, so a
          // deleted write may hit a pair that was never related.
          entries.push_back(pair(ms, std::min(a, b) + ":" + std::max(a, b), "relation",
                                 random() % 2 ? "same" : "distinct"));
          break;
        case 3:
          entries.push_back(pair(ms, a + ":" + b, "deleted", random() % 2 == 0));
          break;
        case 4:
          // Thing ids are "T" plus an id, so notes and memberships can share ids and point at any
          // work.
          entries.push_back(write(ms, random() % 2 ? kNote : kMembership, "T" + b, "work", a));
          break;
        case 5:
          // An attachment gets either a work or a blob set to a work id, so its blob text may
          // equal a work id.
          entries.push_back(write(ms, kAttachment, "T" + b, random() % 2 ? "work" : "blob", a));
          break;
        default:
          entries.push_back(work(ms, a, "deleted", random() % 2 == 0));
          break;
      }
    }
    LibraryState state = replay_entries(entries);
    // A purged work is neither a work nor part of any group.
    for (const std::string& id : state.purged_works) {
      EXPECT_FALSE(state.works.contains(id));
      EXPECT_FALSE(state.redirects.contains(id));
    }
    // No remaining note, membership or attachment names a purged work as a text.
    for (const EntityMap* map : {&state.notes, &state.memberships, &state.attachments}) {
      for (const auto& [id, thing] : *map) {
        auto it = thing.fields().find("work");
        if (it != thing.fields().end() && it->second.is_text()) {
          EXPECT_FALSE(state.purged_works.contains(it->second.text()));
        }
      }
    }
    // Every pair id here has a ':', and neither side may be purged.
    for (const auto& [id, thing] : state.pairs) {
      auto colon = id.find(':');
      EXPECT_FALSE(state.purged_works.contains(id.substr(0, colon)));
      EXPECT_FALSE(state.purged_works.contains(id.substr(colon + 1)));
    }
    // Each redirect points to a root that has a group listing that id.
    for (const auto& [id, root] : state.redirects) {
      ASSERT_TRUE(state.groups.contains(root)) << id;
      const auto& members = state.groups.at(root);
      EXPECT_NE(std::find(members.begin(), members.end(), id), members.end());
    }
    // Groups and redirects mirror each other: a group is non-empty and sorted, its root comes
    // first, and every member redirects back to it.
    for (const auto& [root, members] : state.groups) {
      ASSERT_FALSE(members.empty());
      EXPECT_EQ(members.front(), root);
      EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
      for (const auto& id : members) EXPECT_EQ(state.redirects.at(id), root);
    }
    // Handing the entries over replays to the same state.
    LibraryState taken = replay_entries(std::vector<Entry>(entries));
    // Only sizes and redirects are compared here; full equality is checked by the loading tests.
    EXPECT_EQ(taken.works.size(), state.works.size());
    EXPECT_EQ(taken.redirects, state.redirects);
  }
}

// Loading applies the lines of each log in file order, one log after another,
// not in stamp order: the state must be the one that stamp order gives, equal
// stamps going to the later file and line.
TEST(ReplayTest, LoadingInFileOrderReplaysAsStampOrderDoes) {
  // ScratchFolder gives a folder of its own for the test's log files.
  const testing::ScratchFolder scratch;
  const std::filesystem::path dir = scratch.path();
  std::mt19937 random(20240305);
  const std::vector<std::string> devices = {kDeviceA, kDeviceB, "cccccccccccc"};
  const std::vector<std::string> ids = {"A", "B", "C"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 100; ++round) {
    // Cleared each round so log files from an earlier round are not read again.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "log");
    std::map<std::string, std::string> logs;
    for (int i = 0; i < 60; ++i) {
      // Few stamps, so that equal ones meet, within a file and across files.
      const Hlc stamp{pick(devices), random() % 4, static_cast<std::uint16_t>(random() % 2)};
      // Works are weighted three to one; "x" is an entity name that replay ignores.
      const Entity kinds[] = {
          kWork, kWork, kWork, kPair, kNote, kLogEntity, Entity::from_name("x")};
      const Entity& kind = kinds[random() % 7];
      const char* fields[] = {"title",    "deleted", "purged", "redirect_to",
                              "relation", "work",    "author"};
      Json value = random() % 3 == 0 ? Json(random() % 2 == 0) : Json(pick(ids));
      // Pair values are always same/distinct, but the field is random, so a relation may land
      // under any field name.
      if (kind == kPair) value = random() % 2 ? "same" : "distinct";
      // Pair ids may join an id with itself, such as "A:A".
      std::string id = kind == kPair ? pick(ids) + ":" + pick(ids) : pick(ids);
      Entry entry = new_entry(stamp, kind, id, fields[random() % 7], std::move(value));
      if (random() % 3 == 0) entry = mark_edit_origin(std::move(entry));
      // Newer-schema lines must be skipped alike by loading and by replay.
      if (random() % 9 == 0) entry.schema = 2;
      ASSERT_TRUE(append_entry_line(logs[pick(devices)], entry));
    }
    for (const auto& [device, text] : logs) {
      std::ofstream(dir / "log" / (device + ".jsonl"), std::ios::binary) << text;
    }
    auto loaded = load_library_state(Library{dir, {}, {}});
    auto read = read_device_logs(dir / "log");
    ASSERT_TRUE(loaded.ok() && read.ok());
    // LibraryState equality compares the whole state, so any difference between loading and
    // replaying the read entries fails the round.
    ASSERT_EQ(*loaded, replay_entries(read->entries)) << "round " << round;
  }
}

// A library's logs are read a piece at a time; a state from logs of several
// pieces is the state of all their entries.
TEST(ReplayTest, LoadingLogsOfManyPiecesReplaysEveryEntry) {
  const testing::ScratchFolder scratch;
  const std::filesystem::path dir = scratch.path();
  std::filesystem::create_directories(dir / "log");
  std::string text;
  // 20000 works, two lines each; titles of 60 to 109 characters make the text long.
  for (int n = 0; n < 20000; ++n) {
    const std::string id = "W" + std::to_string(n);
    ASSERT_TRUE(append_entry_line(text, work(n, id, "title", std::string(60 + n % 50, 't'))));
    ASSERT_TRUE(append_entry_line(text, edit(n, id, "rating", n % 6)));
  }
  std::ofstream(dir / "log" / (kDeviceA + ".jsonl"), std::ios::binary) << text;
  // 2u << 20 is 2097152 bytes, so the text must be larger than that for the test to mean anything.
  ASSERT_GT(text.size(), 2u << 20);
  auto loaded = load_library_state(Library{dir, {}, {}});
  auto read = read_device_logs(dir / "log");
  ASSERT_TRUE(loaded.ok() && read.ok());
  // Each n gives a distinct id, so all 20000 works must be present.
  EXPECT_EQ(loaded->works.size(), 20000u);
  EXPECT_EQ(*loaded, replay_entries(read->entries));
}

TEST(ReplayTest, InStepsItGivesWhatOneReplayOfEverythingGives) {
  std::mt19937 random(7);
  const std::vector<std::string> ids = {"A", "B", "C", "D"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // 300 rounds of 30 entries, compared after each step against a replay of the same prefix.
  for (int round = 0; round < 300; ++round) {
    // Distinct stamps in any order: a later step may reach back before an earlier one.
    std::vector<std::uint64_t> times(30);
    // Stamps 1 to 30, each used once and shuffled, so no two entries tie.
    std::iota(times.begin(), times.end(), 1);
    std::shuffle(times.begin(), times.end(), random);
    std::vector<Entry> entries;
    for (std::uint64_t ms : times) {
      const std::string a = pick(ids), b = pick(ids);
      switch (random() % 9) {
        case 0:
          entries.push_back(work(ms, a, "redirect_to", b));
          break;
        case 1:
          entries.push_back(work(ms, a, "purged", random() % 3 == 0));
          break;
        case 2:
          // Pair ids are unordered and may repeat an id. Both relation and deleted get either a
          // text or a boolean, so invalid values are mixed in.
          entries.push_back(pair(
              ms, a + ":" + b, random() % 3 ? "relation" : "deleted",
              random() % 3 ? Json(random() % 2 ? "same" : "distinct") : Json(random() % 2 == 0)));
          break;
        case 3:
          entries.push_back(write(ms, random() % 2 ? kNote : kMembership, "T" + b,
                                  random() % 2 ? "work" : "body", a));
          break;
        case 4:
          entries.push_back(write(ms, kAttachment, "T" + b, random() % 2 ? "work" : "blob", a));
          break;
        case 5:
          entries.push_back(write(ms, kLogEntity, b, "author", a));
          break;
        case 6:
          entries.push_back(edit(ms, a, "title", b));
          break;
        default:
          entries.push_back(work(ms, a, "deleted", random() % 2 == 0));
          break;
      }
    }
    Replay replay;
    for (std::size_t at = 0; at < entries.size();) {
      // Steps of 1 to 6 entries, the last one cut short at the end.
      const std::size_t end = std::min(entries.size(), at + 1 + random() % 6);
      replay.apply(std::vector<Entry>(entries.begin() + at, entries.begin() + end));
      // A later step may carry earlier stamps, so purges, cascades and groups already applied must
      // be redone to match.
      ASSERT_EQ(replay.state(),
                replay_entries(std::vector<Entry>(entries.begin(), entries.begin() + end)))
          << "round " << round << " after " << end;
      at = end;
    }
    // With distinct stamps no tie may ever be counted.
    EXPECT_EQ(replay.ties(), 0u);
  }
}

// Things removed by a purge are not lost. Once their work field points at a work that is not
// purged, they return with every field written before the purge, and their blob is no longer
// listed as purged.
TEST(ReplayTest, AThingOfAPurgedWorkComesBackWholeWhenItsWorkChanges) {
  Replay replay;
  replay.apply({write(1, kNote, "N", "work", "A"), write(2, kNote, "N", "body", "text"),
                write(3, kAttachment, "F", "work", "A"), write(4, kAttachment, "F", "blob", "b1"),
                work(5, "A", "purged", true)});
  EXPECT_FALSE(replay.state().notes.contains("N"));
  // b1 is recorded because attachment F, which held it, went with purged work A.
  EXPECT_EQ(replay.state().purged_blobs, IdSet{"b1"});
  replay.apply({write(6, kNote, "N", "work", "B"), write(7, kAttachment, "F", "work", "B")});
  ASSERT_TRUE(replay.state().notes.contains("N"));
  EXPECT_EQ(replay.state().notes.at("N").fields().at("body"), "text");
  // F now belongs to B, so b1 is no longer purged.
  EXPECT_TRUE(replay.state().purged_blobs.empty());
  // The stepped state must still equal a single replay of all seven entries.
  EXPECT_EQ(
      replay.state(),
      replay_entries({write(1, kNote, "N", "work", "A"), write(2, kNote, "N", "body", "text"),
                      write(3, kAttachment, "F", "work", "A"),
                      write(4, kAttachment, "F", "blob", "b1"), work(5, "A", "purged", true),
                      write(6, kNote, "N", "work", "B"), write(7, kAttachment, "F", "work", "B")}));
}

// ties() counts each time two writes with equal stamps meet on one field, whether within one step
// or against a write from an earlier step.
TEST(ReplayTest, EqualStampsMetInALaterStepAreCounted) {
  Replay replay;
  replay.apply({work(1, "A", "title", "x"), work(1, "A", "title", "y")});
  const std::uint64_t within = replay.ties();
  // The two stamp 1 titles in one step give one tie; "y", given later, wins for now.
  EXPECT_EQ(within, 1u);
  // "z" ties with the earlier step's stamp 1 title and, given later, wins. The first author write
  // at stamp 2 meets nothing.
  replay.apply({work(1, "A", "title", "z"), write(2, kLogEntity, "L", "author", "P")});
  EXPECT_EQ(replay.ties(), within + 1);
  EXPECT_EQ(replay.state().works.at("A").fields().at("title"), "z");
  // A second author write at the same stamp is a tie as well, and the later one comes last.
  replay.apply({write(2, kLogEntity, "L", "author", "Q")});
  EXPECT_EQ(replay.ties(), within + 2);
  EXPECT_EQ(replay.state().log_authors.at("L").back().name, "Q");
}

TEST(ReplayTest, LoadReadsEveryLogOfTheLibrary) {
  const testing::ScratchFolder scratch;
  const std::filesystem::path dir = scratch.path();
  std::filesystem::create_directories(dir / "log");
  std::string a, b;
  ASSERT_TRUE(append_entry_line(a, work(1, "W", "title", "from a")));
  // Device B writes W at time 1, the same time as device A's write of W.
  ASSERT_TRUE(append_entry_line(b, new_entry(at(1, kDeviceB), kWork, "W", "title", "from b")));
  ASSERT_TRUE(append_entry_line(b, new_entry(at(2, kDeviceB), kWork, "X", "title", "x")));
  // A line that is not an entry is skipped; the load still succeeds with the entries around it.
  std::ofstream(dir / "log" / (kDeviceA + ".jsonl")) << a << "not an entry\n";
  std::ofstream(dir / "log" / (kDeviceB + ".jsonl")) << b;
  auto state = load_library_state(Library{dir, {}, {}});
  ASSERT_TRUE(state.ok());
  // W from both devices is one work; X comes only from B.
  EXPECT_EQ(state->works.size(), 2u);
  EXPECT_EQ(state->works.at("W").fields().at("title"), "from b");  // equal times go by device
}

// Values in the forms another writer may give them: kept, they must read and
// write as the value that read_json builds from the text.
TEST(FieldValueTest, AValueKeptAsTextIsTheValueItsTextHolds) {
  // Texts cover escapes, raw UTF-8 bytes, negative zero, long integers, decimals, an exponent,
  // extra spaces, and unsorted, duplicate and nested object keys.
  const char* texts[] = {R"("plain")",
                         R"("caf\u00e9 \"q\"\n")",
                         "\"caf\xc3\xa9\"",
                         "0",
                         "-5",
                         "-0",
                         "123456789012345678",
                         "1234567890123456789",
                         "1.5",
                         "1.0",
                         "1e3",
                         "true",
                         "false",
                         "null",
                         "[]",
                         "[ 1 ,2]",
                         "{}",
                         R"({"b":1,"a":2})",
                         R"({"a":1,"a":2})",
                         R"({"a":{"c":1,"b":[true]}})",
                         R"({"a":"x\"y"})",
                         R"(["\u0001"])",
                         R"({"A":1,"_":2,"a":3})"};
  for (const char* text : texts) {
    const Json value = *read_json(text);
    ReplayedEntity from_text;
    ReplayedEntity from_value;
    // One field kept from the JSON text and one set from the parsed value; the two must compare
    // equal.
    from_text.set_value_from_json_text("f", text);
    from_value.set_value("f", value);
    const FieldValue kept = from_text.fields().at("f");
    EXPECT_EQ(kept, from_value.fields().at("f")) << text;
    EXPECT_EQ(kept.json(), value) << text;
    // Only JSON strings count as text.
    EXPECT_EQ(kept.is_text(), value.is_string()) << text;
    if (value.is_string()) {
      EXPECT_EQ(kept.text(), value.get<std::string>()) << text;
    } else {
      // Non-string values print as the parsed value prints (value.dump()), not as their original
      // text.
      EXPECT_EQ(kept.json_text(), value.dump()) << text;
    }
    // A KeptValue built from the same text must view as the same field value.
    EXPECT_EQ(KeptValue::from_json_text(text).view(), kept) << text;
  }
  // is_true holds for JSON true, never for the string "true".
  EXPECT_TRUE(KeptValue::from_json_text("true").view().is_true());
  EXPECT_FALSE(KeptValue::from_json_text(R"("true")").view().is_true());
}

// A thing keeps its names, values and devices in one text of its own: values
// written over, longer and shorter, and copies must read as they were set.
TEST(FieldValueTest, AThingWrittenOverAndCopiedKeepsEachFieldsLastValue) {
  ReplayedEntity thing;
  thing.id = "W";
  for (int round = 0; round < 200; ++round) {
    // Lengths 0 to 240 in steps of 40, so value b is written over with longer and shorter text.
    const std::string long_text(static_cast<std::size_t>(round % 7) * 40, 'x');
    thing.set_value("b", Json(long_text));
    thing.set_value("a", Json(round));
    // Only b gets a stamp, with the device alternating between rounds.
    thing.set_stamp("b", Hlc{round % 2 == 0 ? "aaaaaaaaaaaa" : "bbbbbbbbbbbb", 10u + round, 0});
    thing.set_edited("a", round % 3 == 0);
    // The copy must equal the original and read every field as set.
    const ReplayedEntity copy = thing;
    ASSERT_EQ(copy, thing);
    EXPECT_EQ(copy.fields().at("b").text(), long_text);
    EXPECT_EQ(copy.fields().at("a"), Json(round));
    EXPECT_EQ(copy.stamps().at("b").device, round % 2 == 0 ? "aaaaaaaaaaaa" : "bbbbbbbbbbbb");
    EXPECT_EQ(copy.is_edited("a"), round % 3 == 0);
    // Setting a value adds no stamp.
    EXPECT_FALSE(copy.stamps().contains("a"));
  }
  // Writing over a field never adds one, so only a and b exist.
  EXPECT_EQ(thing.fields().size(), 2u);
  // Converting to a built entity and back must lose nothing.
  EXPECT_EQ(built_entity(replayed_entity(built_entity(thing))), built_entity(thing));
}

TEST(ReplayTest, LinesWrittenByAnotherHandReplayAsTheirEntries) {
  const testing::ScratchFolder scratch;
  const std::filesystem::path dir = scratch.path();
  std::filesystem::create_directories(dir / "log");
  // Stamp text printed by print_hlc, shared by all three lines.
  const std::string stamp = print_hlc(at(1));
  std::ofstream(dir / "log" / (kDeviceA + ".jsonl"))
      << R"({ "hlc": ")" << stamp
      << R"(", "entity": "work", "id": "W", "field": "issued", "value": {"date-parts": [[2020, 1]], "circa" : true}, "schema": 1 })"
      << "\n"
      << R"({"hlc":")" << stamp
      << R"(","entity":"work","id":"W","field":"title","value":"caf\u00e9","schema":1,"origin":"edit"})"
      << "\n"
      << R"({"hlc":")" << stamp
      << R"(","entity":"work","id":"W","field":"rating","value":4.0,"schema":1})"
      << "\n";
  auto logs = read_device_logs(dir / "log");
  ASSERT_TRUE(logs.ok());
  ASSERT_EQ(logs->entries.size(), 3u);
  auto state = load_library_state(Library{dir, {}, {}});
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, replay_entries(logs->entries));
  const ReplayedEntity& w = state->works.at("W");
  // Objects are kept compact with their keys sorted.
  EXPECT_EQ(w.fields().at("issued").json_text(), R"({"circa":true,"date-parts":[[2020,1]]})");
  EXPECT_EQ(w.fields().at("title").text(), "caf\xc3\xa9");
  // 4.0 keeps its decimal form instead of turning into 4.
  EXPECT_EQ(w.fields().at("rating").json_text(), "4.0");
  // The edit origin is read from a hand-written line too.
  EXPECT_EQ(built_entity(w).edited, (IdSet{"title"}));
}

}  // namespace
}  // namespace vesk::cite
