/*
 * Tests work_for_document, which turns ids held by a replayed library into a CitationSet. The set
 * has a fixed format, version and schema, the given source, and one CitedWork for each requested
 * id, in request order. Each CitedWork carries the id of the work that answers for it, a clock,
 * the stored keys, and a CSL object holding only document variables. A merged-away id is answered
 * by its survivor. The clock is the latest change among the group's fields and the memberships
 * that name it, old ids included. The first id that cannot be answered ends the call with an
 * error.
 */
#include "vesk/cite/citing/document_works.hpp"

#include <gtest/gtest.h>

#include "vesk/testing/log_entries.hpp"

namespace vesk::cite {
namespace {

using testing::at;
using testing::kDeviceB;
using testing::work;
using testing::write;

// kSmith is a one-name author list. kDoiKeys is one stored key, which reads as Key{"doi",
// "10.1/x", 2}.
const Json kSmith = Json::array({{{"family", "Smith"}, {"given", "Ann"}}});
const Json kDoiKeys = Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1/x"}}});

// A membership entry: its "work" and "collection" fields say what it files and where, and
// "deleted" ends it.
Entry membership(std::uint64_t ms, const std::string& id, std::string field, Json value) {
  return write(ms, kMembership, id, std::move(field), std::move(value));
}

Result<CitationSet> for_document(const LibraryState& state, std::vector<std::string> ids) {
  return work_for_document(state, ids, {"LIB", "", std::nullopt});
}

// note, editor, number and rating are left out of the CSL object, and keys go into keys instead of
// the CSL object. The clock is at(7) because the rating is the latest field written.
TEST(DocumentWorksTest, CarriesOnlyTheDocumentVariablesAndTheStoredKeys) {
  LibraryState state = replay_entries({
      work(1, "W", "title", "On Things"),
      work(2, "W", "author", kSmith),
      work(3, "W", "note", "a note"),
      work(4, "W", "editor", kSmith),
      work(5, "W", "number", "7"),
      work(6, "W", "keys", kDoiKeys),
      work(7, "W", "rating", 5),
  });
  auto set = for_document(state, {"W"});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->format, "veskoffice/citations");
  EXPECT_EQ(set->version, "1.0.0");
  EXPECT_EQ(set->schema, 1);
  EXPECT_EQ(set->source, (CitationSource{"LIB", "", std::nullopt}));
  ASSERT_EQ(set->cited_works.size(), 1u);
  const CitedWork& cited = set->cited_works[0];
  EXPECT_EQ(cited.id, "W");
  EXPECT_EQ(cited.clock, at(7));  // the rating counts, though no document carries it
  EXPECT_EQ(cited.keys, (std::vector<Key>{{"doi", "10.1/x", 2}}));
  EXPECT_EQ(cited.csl.dump(),
            R"({"author":[{"family":"Smith","given":"Ann"}],"title":"On Things"})");
}

// Names are matched exactly, so "doi", "Title" and "keys" are dropped. The check expects
// kDocumentVariables to give 20 members, each with the value 1.
TEST(DocumentWorksTest, VariablesAreMatchedExactlyAndIdIsTheItemsOwn) {
  Json::object_t fields;
  for (std::string_view name : kDocumentVariables) fields[std::string(name)] = 1;
  for (const char* other : {"doi", "Title", "container-title-short", "date-added", "keys"}) {
    fields[other] = 2;
  }
  Json csl = document_variables(fields);
  EXPECT_EQ(csl.size(), 20u);
  for (const auto& [name, value] : csl.items()) EXPECT_EQ(value, 1) << name;

  // A stored "id" field stays in the CSL object as a variable, while the cited id remains the
  // work's own "W"; uppercase "DOI" is a document variable.
  LibraryState state =
      replay_entries({work(1, "W", "id", "smith2020"), work(2, "W", "DOI", "10.1/x")});
  auto set = for_document(state, {"W"});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->cited_works[0].id, "W");
  EXPECT_EQ(set->cited_works[0].csl, Json::parse(R"({"DOI":"10.1/x","id":"smith2020"})"));
}

// B is merged into A, so both requests are answered by A. The clock is at(9), taken from B's note
// written after the merge.
TEST(DocumentWorksTest, AMergedWorkAnswersForItsGroupWithTheGroupsLatestChange) {
  LibraryState state = replay_entries({
      work(1, "A", "title", "Published"),
      work(2, "B", "title", "Preprint"),
      write(3, kPair, "A:B", "relation", "same"),
      work(9, "B", "note", "changed last"),
  });
  auto set = for_document(state, {"B", "A"});
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set->cited_works.size(), 2u);
  for (const CitedWork& cited : set->cited_works) {
    EXPECT_EQ(cited.id, "A");
    EXPECT_EQ(cited.clock, at(9));
  }
}

// A membership still naming the old id counts for the group it was merged into.
TEST(DocumentWorksTest, FilingAMergedWorkByItsOldIdMovesTheGroupsClock) {
  // The membership at 10 names B by its old id, so it moves A's clock to at(10).
  LibraryState state = replay_entries({
      work(1, "A", "title", "Published"),
      work(2, "B", "title", "Preprint"),
      write(3, kPair, "A:B", "relation", "same"),
      membership(10, "M1", "work", "B"),
  });
  auto set = for_document(state, {"A"});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->cited_works[0].clock, at(10));
}

// Setting M1's collection at 5 does not move W's clock, but filing W at 6 does; M2, which names
// another work, does not. Ending M1 at 8 from device B gives at(8, kDeviceB), so the clock keeps
// the device of the entry that set it.
TEST(DocumentWorksTest, FilingAWorkAndEndingTheMembershipMoveItsClock) {
  std::vector<Entry> entries = {work(1, "W", "title", "T"), membership(5, "M1", "collection", "C"),
                                membership(6, "M1", "work", "W"),
                                membership(7, "M2", "work", "other")};
  auto clock = [&] { return for_document(replay_entries(entries), {"W"})->cited_works[0].clock; };
  EXPECT_EQ(clock(), at(6));
  Entry ended = membership(8, "M1", "deleted", true);
  ended.hlc.device = kDeviceB;
  entries.push_back(ended);
  EXPECT_EQ(clock(), at(8, kDeviceB));
}

// A text, an array of texts and an object without a value all read as no keys, and the call still
// succeeds.
TEST(DocumentWorksTest, KeysThatDoNotReadGiveNoneAndNoError) {
  for (Json keys : {Json("doi:10.1/x"), Json::array({"doi"}), Json::array({{{"kind", "doi"}}})}) {
    auto set = for_document(replay_entries({work(1, "W", "keys", keys)}), {"W"});
    ASSERT_TRUE(set.ok()) << keys;
    EXPECT_EQ(set->cited_works[0].keys, std::vector<Key>{}) << keys;
  }
}

// "gone" ends the call with its sentence even though a valid W follows. A work whose only field
// carries no stamp gives an error instead of a clock.
TEST(DocumentWorksTest, TheFirstFailingIdEndsTheCall) {
  LibraryState state = replay_entries({work(1, "W", "title", "T")});
  EXPECT_EQ(for_document(state, {"W", "gone", "W"}).error(),
            CiteError::message("this library holds no work gone"));
  // A work with no stamped field, as no replay makes but a caller might.
  state.works["U"].id = "U";
  state.works["U"].set_value("title", Json("Unstamped"));
  EXPECT_EQ(for_document(state, {"U"}).error(),
            CiteError::message("U has no entries, so it has no clock"));
}

}  // namespace
}  // namespace vesk::cite
