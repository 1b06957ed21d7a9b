/*
 * Tests duplicate finding and merging over a library log. It covers title_similarity, pair ids and
 * relation entries; find_duplicates and merge_entries over a replayed LibraryState; and the
 * library operations refresh_keys, merge_duplicates, keep_separate, split_merge and
 * settle_after_sync. DedupTest collects stamped entries in memory and replays them on each query.
 * DedupLibraryTest saves the same entries to device A's log in a scratch folder, so the operations
 * can read that log and append to it. A pair is found from stored keys both works share, or from
 * near titles by one first author, and whether it is strong depends on the kinds of keys shared.
 * Decisions on a pair are entries on kPair whose id is the two work ids, smaller first, joined by
 * a colon.
 */
#include "vesk/cite/curation/dedup.hpp"
#include "vesk/cite/curation/merge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/log_entries.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

using namespace testing;

// Works A < B < C < D by bytes.
const std::string A = "01AAAAAAAAAAAAAAAAAAAAAAAA";
const std::string B = "01BBBBBBBBBBBBBBBBBBBBBBBB";
const std::string C = "01CCCCCCCCCCCCCCCCCCCCCCCC";
const std::string D = "01DDDDDDDDDDDDDDDDDDDDDDDD";

// A nine-word title, long enough to be compared by title. Many tests give it to both works of a
// pair.
const char* const kTitle = "Seeing the Forest for the Trees in Distributed Logs";

// A 2020 journal article by one author with the given name "A.". `extra` is applied with update,
// so an author or issued member passed in replaces the default one.
Json article(const std::string& title, const std::string& family, Json extra = Json::object()) {
  Json item = {{"type", "article-journal"},
               {"title", title},
               {"author", {{{"family", family}, {"given", "A."}}}},
               {"issued", {{"date-parts", {{2020}}}}}};
  item.update(extra);
  return item;
}

// Collects the entries of a library in memory, each stamped one millisecond
// after the one before.
class DedupTest : public ::testing::Test {
 protected:
  // A work as an import writes it: each member, then the keys it derives.
  void add(const std::string& id, const Json& item) {
    // Without a keys member, stores the keys that identity_keys derives, in the form keys_to_json
    // writes, and stores no keys entry when none can be derived. An item that carries keys keeps
    // them as given, so tests can store stale or unreadable lists.
    for (const auto& [name, value] : item.items()) set(id, name, value);
    if (!item.contains("keys")) {
      auto keys = identity_keys(item.get<Json::object_t>());
      if (!keys.empty()) set(id, "keys", keys_to_json(keys));
    }
  }
  // Each write takes the next millisecond from ms_, so a later call always replays as the newer
  // value.
  void set(const std::string& id, const std::string& field, Json value) {
    entries_.push_back(work(ms_++, id, field, std::move(value)));
  }
  // Writes a decision on the pair a:b exactly in the order given, so callers pass the smaller id
  // first. A null keying writes no keying entry, and the decision-keying test shows that such a
  // decision is looked at again.
  void decide(const std::string& a, const std::string& b, Json relation, Json evidence,
              Json keying = kKeying) {
    std::string id = a + ":" + b;
    entries_.push_back(write(ms_++, kPair, id, "relation", std::move(relation)));
    entries_.push_back(write(ms_++, kPair, id, "evidence", std::move(evidence)));
    if (!keying.is_null()) entries_.push_back(write(ms_++, kPair, id, "keying", std::move(keying)));
  }
  // Replays all entries on every call, so entries added after one call are seen by the next.
  LibraryState state() const { return replay_entries(entries_); }
  std::vector<FoundPair> found() const { return find_duplicates(state()); }

  std::vector<Entry> entries_;
  // Stamp of the next entry. Tests that set it place their entries after kNow.
  std::uint64_t ms_ = 1000;
};

// "W0042": ids that sort as their numbers do.
std::string numbered(std::size_t n) {
  // Pads to four digits: 42 gives W0042. A number of five or more digits is not padded, so 12345
  // gives W12345.
  std::string digits = std::to_string(n);
  return "W" + std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits;
}

// The evidence kinds of a found pair, as collect_pair_rows lists them.
std::vector<std::string> kinds(const FoundPair& pair) { return collect_pair_rows(pair); }

TEST(TitleSimilarityTest, DiceOfFoldedWordSets) {
  // 12 and 13 distinct words, 9 shared: exactly 18/25.
  const char* nine = "alpha beta gamma delta epsilon zeta eta theta iota";
  std::string t12 = std::string(nine) + " kappa lambda mu";
  std::string t13 = std::string(nine) + " nu xi omicron pi";
  // The similarity is the Dice coefficient, 2·shared/(|words1|+|words2|), over word sets folded
  // for case and accents, with punctuation dropped. For example, "A study of mice" and "A study of
  // mice 2" have 4 and 5 words with 4 shared, giving 8/9. Numbers that differ on both sides give
  // 0, and a title with no words gives 0.
  struct Case {
    std::string t1, t2;
    double similarity;
  } cases[] = {
      {t12, t13, 18.0 / 25.0},
      {t12, t13 + " rho", 18.0 / 26.0},
      {"The Logs, the logs!", "LOGS the", 1.0},
      {"Ève à Paris", "eve a paris", 1.0},
      {"Results 2019 of the survey", "Results 2020 of the survey", 0.0},
      {"A study of 12 mice", "A study of 14 mice", 0.0},
      {"A study of mice", "A study of mice 2", 8.0 / 9.0},  // only one side has a number
      {"Volume 1", "Volume 1", 1.0},
      {"?!", "?!", 0.0},
      {"", "word", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_similarity(c.t1, c.t2), c.similarity) << c.t1 << " / " << c.t2;
  }
  // The near-title threshold is therefore no higher than 18/25.
  EXPECT_GE(title_similarity(t12, t13), kNearTitleSimilarity);
}

// pair_id puts the smaller id by bytes first. It refuses an id containing a colon, since the colon
// separates the two ids, and when both ids have one it names the first argument.
TEST(PairIdTest, SmallerIdFirstAndNoColons) {
  EXPECT_EQ(*pair_id(B, A), A + ":" + B);
  EXPECT_EQ(ordered_pair("ab", "a"), std::make_pair(std::string_view("a"), std::string_view("ab")));
  auto bad = pair_id("X:1", "Y:2");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text,
            "X:1 has a colon in it, and a pair's id is two work ids with one between them");
  EXPECT_EQ(pair_id(A, "Y:2").error().text,
            "Y:2 has a colon in it, and a pair's id is two work ids with one between them");
}

// The three entries take consecutive counters from the clock at 500 ms, 1 to 3, and leave the
// clock at counter 3. The evidence entry keeps only the key kinds, one per key with duplicates
// included.
TEST(PairIdTest, RelationEntriesAreThreeStampedWrites) {
  Hlc clock = at(500);
  std::vector<Key> evidence = {{"doi", "10.1/x", 0}, {"doi", "10.1/y", 2}, {"isbn", "9", 2}};
  auto entries = relation_entries(clock, 400, B, A, "distinct", evidence);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 3u);
  const std::string fields[] = {"relation", "evidence", "keying"};
  const Json values[] = {"distinct", {"doi", "doi", "isbn"}, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    const Entry& e = (*entries)[i];
    EXPECT_EQ(e.entity, kPair);
    EXPECT_EQ(e.id, A + ":" + B);
    EXPECT_EQ(e.field, fields[i]);
    EXPECT_EQ(e.value, values[i]);
    EXPECT_EQ(e.hlc, (Hlc{kDeviceA, 500, static_cast<std::uint16_t>(i + 1)}));
    EXPECT_TRUE(e.extra.empty());
  }
  EXPECT_EQ(clock, (Hlc{kDeviceA, 500, 3}));

  // A refused id uses no stamp: the clock stays at counter 3.
  auto bad = relation_entries(clock, 400, "X:1", A, "same", {});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(clock, (Hlc{kDeviceA, 500, 3}));  // no stamp used
}

// Follows parent links c→b→a until an id is its own parent. An id that is absent from the map is
// its own final id.
TEST(PairIdTest, FinalWorkIdFollowsTheChain) {
  GroupParents parents = {{"c", "b"}, {"b", "a"}, {"a", "a"}};
  EXPECT_EQ(final_work_id(parents, "c"), "a");
  EXPECT_EQ(final_work_id(parents, "a"), "a");
  EXPECT_EQ(final_work_id(parents, "z"), "z");
}

TEST_F(DedupTest, TwoCopiesOfOneArticleAreAStrongPair) {
  add(A, article(kTitle, "Aamport", {{"DOI", "10.1000/ABC"}}));
  // Both DOIs, differing in case and one given as a doi.org link, become the same doi key
  // 10.1000/abc.
  add(B, article(kTitle, "Aamport", {{"DOI", "https://doi.org/10.1000/abc"}}));
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].a, A);
  EXPECT_EQ(pairs[0].b, B);
  EXPECT_TRUE(pairs[0].strong);
  // The shared stored keys come first in kind order. The near-title evidence comes last, and its
  // value is the two folded titles joined by '|'.
  EXPECT_EQ(kinds(pairs[0]),
            (std::vector<std::string>{"doi", "title-author", "title-year-author", "title-near"}));
  EXPECT_EQ(pairs[0].evidence[0], (Key{"doi", "10.1000/abc", kKeying}));
  std::string folded = fold_text(kTitle);
  EXPECT_EQ(pairs[0].evidence[3], (Key{"title-near", folded + "|" + folded, kKeying}));
}

// Both works hold the doi key twice in different forms. It appears once in the evidence, and the
// evidence is sorted by kind and then value whatever order the keys were stored in.
TEST_F(DedupTest, EvidenceIsEveryStoredKeyBothHoldInKindValueOrder) {
  Json keys = {{{"kind", "pmid"}, {"value", "2"}},
               {{"kind", "doi"}, {"value", "10.1/b"}},
               {{"kind", "pmid"}, {"value", "1"}},
               {{"kind", "doi"}, {"value", "10.1/b"}, {"keying", 0}}};
  add(A, {{"title", "x"}, {"keys", keys}});
  add(B, {{"title", "y"}, {"keys", keys}});
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].evidence,
            (std::vector<Key>{
                {"doi", "10.1/b", kKeying}, {"pmid", "1", kKeying}, {"pmid", "2", kKeying}}));
  EXPECT_TRUE(pairs[0].strong);  // any kind other than the title keys is an identifier
}

TEST_F(DedupTest, TitleEvidenceAloneIsNotStrong) {
  // 12 and 13 words, 9 shared: similarity exactly 0.72.
  add(A, article("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", "Bo"));
  add(B, article("alpha beta gamma delta epsilon zeta eta theta iota nu xi omicron pi", "Bo"));
  // Same title keys, different years: title-author only.
  add(C, article(kTitle, "Cole"));
  add(D, article(kTitle, "Cole", {{"issued", {{"date-parts", {{2021}}}}}}));
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 2u);
  // A/B share no stored key, so they have only near-title evidence at 0.72. C/D share title-author
  // but not title-year-author, because their years differ.
  EXPECT_EQ(kinds(pairs[0]), std::vector<std::string>{"title-near"});
  EXPECT_FALSE(pairs[0].strong);
  EXPECT_EQ(pairs[1].a, C);
  EXPECT_EQ(kinds(pairs[1]), (std::vector<std::string>{"title-author", "title-near"}));
  EXPECT_FALSE(pairs[1].strong);
}

TEST_F(DedupTest, TitlesAreComparedOnlyWithinOneFirstAuthor) {
  add(A, article("A study of 12 mice", "Dahl"));
  add(B, article("A study of 14 mice", "Dahl"));
  add(C, article("Gnats and Gnus", "Dahl", {{"author", {{{"family", "Dähl"}}}}}));
  add(D, article("Gnats and Gnus", "Dahl", {{"issued", {{"date-parts", {{1999}}}}}}));
  add("E", article(kTitle, "Ekdahl"));
  add("F", article(kTitle, "Ekdahl-Other"));
  // G and H are identical, but their first author has no family name, so they are neither keyed
  // nor compared by title. E and F differ in first author.
  add("G", article(kTitle, "Someone", {{"author", {{{"given", "No Family"}}, {{"family", "X"}}}}}));
  add("H", article(kTitle, "Someone", {{"author", {{{"given", "No Family"}}, {{"family", "X"}}}}}));
  // Only C and D ("Dähl" folds to "dahl"): three words, both similar; A/B differ in numbers.
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].a, C);
  EXPECT_EQ(kinds(pairs[0]), (std::vector<std::string>{"title-author", "title-near"}));
}

// The expected set is the brute-force rule applied to every pair: same folded first author,
// neither folded title with at most one space, and similarity at or above the threshold. The fixed
// seed makes the titles, and so the count above 100, the same on every run.
TEST_F(DedupTest, LargeBlocksFindExactlyThePairsOfComparingAll) {
  // Many titles by few authors, from few words, so that many pairs are near
  // and many just miss; some titles repeat words or carry numbers.
  const char* words[] = {"the",   "of",   "logs", "replay", "clock", "merge", "study",
                         "notes", "2019", "2020", "on",     "a",     "keys",  "near"};
  std::mt19937 random(7);
  std::vector<std::pair<std::string, std::string>> works;  // title, author
  for (int n = 0; n < 300; ++n) {
    std::string title;
    int length = 3 + static_cast<int>(random() % 9);
    for (int w = 0; w < length; ++w) title += std::string(words[random() % 14]) + " ";
    std::string author = n % 3 == 0 ? "Wang" : (n % 3 == 1 ? "WANG" : "Li");
    // An empty keys list stops add from deriving keys, so only title nearness can pair these
    // works.
    add(numbered(n),
        {{"title", title}, {"author", {{{"family", author}}}}, {"keys", Json::array()}});
    works.emplace_back(title, fold_text(author));
  }
  std::set<std::pair<std::string, std::string>> expected;
  for (std::size_t i = 0; i < works.size(); ++i) {
    for (std::size_t j = i + 1; j < works.size(); ++j) {
      if (works[i].second != works[j].second) continue;
      // A folded title with at most one space has two words at most, and such titles are never
      // compared by title.
      if (fold_text(works[i].first).find(' ') == fold_text(works[i].first).rfind(' ')) continue;
      if (fold_text(works[j].first).find(' ') == fold_text(works[j].first).rfind(' ')) continue;
      if (title_similarity(works[i].first, works[j].first) < kNearTitleSimilarity) continue;
      expected.emplace(numbered(i), numbered(j));
    }
  }
  std::set<std::pair<std::string, std::string>> actual;
  // "Wang" and "WANG" fold to one author, so they share a block, while "Li" forms its own.
  for (const FoundPair& pair : found()) actual.emplace(pair.a, pair.b);
  EXPECT_GT(expected.size(), 100u);
  EXPECT_EQ(actual, expected);
}

TEST_F(DedupTest, BiblatexExamplesHoldNoStrongPair) {
  // The items as the BibTeX reader makes them.
  std::ifstream in(std::string(VESK_TEST_DATA) + "/biblatex-examples.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto items = read_json(text);
  ASSERT_TRUE(items.ok() && items->is_array());
  std::map<std::string, std::string> keys_of;  // work id -> bibliography key
  for (std::size_t n = 0; n < items->size(); ++n) {
    Json item = (*items)[n];
    // Keeps the bibliography key for failure messages and then erases the id, so that add derives
    // keys from the rest of the item.
    keys_of[numbered(n)] = item["id"];
    item.erase("id");
    add(numbered(n), item);
  }
  // Volumes, reprints and related entries share title keys only, and a chapter
  // does not share its book's ISBN: a sync would merge none of them.
  std::vector<FoundPair> pairs = found();
  EXPECT_GE(pairs.size(), 10u);
  for (const FoundPair& pair : pairs) {
    EXPECT_FALSE(pair.strong) << keys_of[pair.a] << " " << keys_of[pair.b];
    // No found pair may start with an entry whose key begins with "gaonkar".
    EXPECT_NE(keys_of[pair.a].substr(0, 7), "gaonkar") << keys_of[pair.b];
  }
}

TEST_F(DedupTest, TwoWordTitlesAreNeverComparedByTitle) {
  // The same title, author and type still give no pair when the title has only two words.
  add(A, article("Gnus Document", "Eve", {{"issued", {{"date-parts", {{1}}}}}}));
  add(B, article("Gnus Document", "Eve", {{"issued", {{"date-parts", {{2}}}}}}));
  EXPECT_TRUE(found().empty());
}

TEST_F(DedupTest, TrashedAndFoldedWorksAreNotProposed) {
  Json same = article(kTitle, "Fry", {{"DOI", "10.1/same"}});
  add(A, same);
  add(B, same);
  add(C, same);
  // Four copies with one DOI would give six pairs. The deleted D and C, folded into A, leave only
  // A/B.
  add(D, same);
  set(D, "deleted", true);
  decide(A, C, "same", {"doi"});
  // A and C are one work known by A; D is in the Trash.
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].a, A);
  EXPECT_EQ(pairs[0].b, B);
}

TEST_F(DedupTest, UnreadableKeysGiveNoKeyEvidence) {
  // A's list has a member without a value. Although both lists name doi 10.1/x, the pair gets no
  // doi evidence, only title-near.
  add(A, article(kTitle, "Gold", {{"keys", *read_json(R"([["doi","10.1/x"],["doi"]])")}}));
  add(B, article(kTitle, "Gold", {{"keys", *read_json(R"([["doi","10.1/x"]])")}}));
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(kinds(pairs[0]), std::vector<std::string>{"title-near"});
}

TEST_F(DedupTest, ContainerIsbnAndNonArxivNumbersAreNotIdentifiers) {
  // As older versions stored them: a chapter with its book's ISBN, and report
  // numbers taken for arXiv ids.
  Json isbn = {{{"kind", "isbn"}, {"value", "9780822327141"}, {"keying", 2}}};
  add(A, {{"type", "book"}, {"title", "Alternative Modernities"}, {"keys", isbn}});
  add(B, {{"type", "chapter"}, {"title", "On Alternative Modernities"}, {"keys", isbn}});
  Json report = {{{"kind", "arxiv"}, {"value", "2021-01"}, {"keying", 2}}};
  add(C, {{"type", "report"}, {"title", "First"}, {"keys", report}});
  add(D, {{"type", "report"}, {"title", "Second"}, {"keys", report}});
  Json arxiv = {{{"kind", "arxiv"}, {"value", "hep-th/9901001"}, {"keying", 2}}};
  add("E", {{"type", "article"}, {"title", "Third"}, {"keys", arxiv}});
  add("F", {{"type", "article"}, {"title", "Fourth"}, {"keys", arxiv}});
  Json books = {{{"kind", "isbn"}, {"value", "9780816520664"}, {"keying", 2}}};
  add("G", {{"type", "book"}, {"title", "Fifth"}, {"keys", books}});
  add("H", {{"title", "Sixth"}, {"keys", books}});
  // The isbn shared by a book and a chapter, and a shared arxiv value that is not an arXiv id, are
  // found but weak. A real arXiv id shared by two articles, and an isbn shared by a book and an
  // untyped work, are strong.
  auto pairs = found();
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(kinds(pairs[0]), std::vector<std::string>{"isbn"});
  EXPECT_FALSE(pairs[0].strong);
  EXPECT_EQ(kinds(pairs[1]), std::vector<std::string>{"arxiv"});
  EXPECT_FALSE(pairs[1].strong);
  EXPECT_TRUE(pairs[2].strong);
  EXPECT_TRUE(pairs[3].strong);
}

TEST_F(DedupTest, DistinctDecisionHidesThePairUntilNewEvidence) {
  add(A, article(kTitle, "Hale", {{"title", std::string(kTitle) + " Revisited"}}));
  add(B, article(kTitle, "Hale"));
  // The decision records the evidence kinds it was made on. While the evidence found is no more
  // than that, the pair stays hidden.
  decide(A, B, "distinct", {"title-near"});
  EXPECT_TRUE(found().empty());
  // A shared DOI is new evidence; replay takes the newer "keys".
  add(A, {{"DOI", "10.1/x"}});
  add(B, {{"DOI", "10.1/x"}});
  set(A, "keys", keys_to_json({{"doi", "10.1/x", kKeying}}));
  set(B, "keys", keys_to_json({{"doi", "10.1/x", kKeying}}));
  ASSERT_EQ(found().size(), 1u);
  // A new decision naming the doi hides the pair again.
  decide(A, B, "distinct", {"doi", "title-near"});
  EXPECT_TRUE(found().empty());
}

TEST_F(DedupTest, DecisionsOfAnotherKeyingAreLookedAtAgain) {
  struct Case {
    Json keying;
    bool open;
  } cases[] = {
      {2, false}, {4294967298ULL, false}, {Json(), true}, {2.0, true}, {"2", true}, {-2, true},
      {0, true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty log, so decisions from earlier cases do not add up. The table
    // lists which stored keying values keep the pair closed.
    entries_.clear();
    add(A, article(kTitle, "Ives"));
    add(B, article(kTitle, "Ives"));
    decide(A, B, "distinct", {"title-author", "title-year-author"}, c.keying);
    EXPECT_EQ(found().size(), c.open ? 1u : 0u) << c.keying;
  }
}

TEST_F(DedupTest, DistinctDecisionCoversTheGroupsOfItsWorks) {
  // B first, so the view of A's group below shows A's fields.
  add(B, article("A wholly unrelated title here", "Other"));
  add(A, article(kTitle, "Jay", {{"DOI", "10.1/x"}}));
  add(C, article(kTitle, "Jay", {{"DOI", "10.1/x"}}));
  // B was kept apart from C; then B joined A's group, so A and C are covered.
  decide(B, C, "distinct", {"doi", "title-author", "title-near", "title-year-author"});
  decide(A, B, "same", Json::array());
  LibraryState s = state();
  // The lookup goes through the groups of both works, so A (grouped with B) and C meet the B:C
  // decision. D is in no decision and gets nullptr.
  const ReplayedEntity* d = distinct_decision(s, A, C);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, B + ":" + C);
  EXPECT_TRUE(find_duplicates(s).empty());
  EXPECT_EQ(distinct_decision(s, A, D), nullptr);
}

TEST_F(DedupTest, SharedKeysAreAsKeysInAsOrder) {
  add(A, {{"title", "a"}, {"keys", {{"pmid", "1", 0}, {"doi", "10.1/x", 2}, {"isbn", "1", 2}}}});
  add(B, {{"title", "b"}, {"keys", {{"doi", "10.1/x", 0}, {"pmid", "1", 2}}}});
  // shared_keys keeps A's order and A's keying values for the keys B also holds, while
  // shared_key_kinds gives their kinds sorted. An unknown work shares nothing.
  EXPECT_EQ(shared_keys(state(), A, B), (std::vector<Key>{{"pmid", "1", 0}, {"doi", "10.1/x", 2}}));
  EXPECT_EQ(shared_key_kinds(state(), A, B), (std::vector<std::string>{"doi", "pmid"}));
  EXPECT_TRUE(shared_keys(state(), A, "nobody").empty());
}

// Merges the one found pair of the state, or the pairs given.
std::vector<Entry> merged(const LibraryState& state, std::vector<FoundPair> pairs = {}) {
  // The clock of device B at 900000 ms puts the merge's stamps after every entry a test writes.
  if (pairs.empty()) pairs = find_duplicates(state);
  Hlc clock = at(900000, kDeviceB);
  auto entries = merge_entries(state, pairs, clock, 900000);
  EXPECT_TRUE(entries.ok());
  return entries.ok() ? *entries : std::vector<Entry>{};
}

// field -> value of the entries on work `id`.
Json::object_t field_writes(const std::vector<Entry>& entries, const std::string& id) {
  // A later entry on the same field overwrites an earlier one, so each field shows its last write.
  Json::object_t writes;
  for (const Entry& e : entries) {
    if (e.entity == kWork && e.id == id) writes[e.field] = e.value;
  }
  return writes;
}

TEST_F(DedupTest, MergeWritesSameDecisionsAndPreferredValuesOnTheSmallestId) {
  Json shared = {{"DOI", "10.1/x"}};
  add(C, article(std::string(kTitle) + " (extended)", "Kim", shared));
  add(B, article(kTitle, "Kim", shared));
  add(A, article(kTitle, "Kim", shared));
  LibraryState s = state();
  FoundPair bc{B, C, {{"doi", "10.1/x", 2}}, true};
  FoundPair ac{A, C, {{"doi", "10.1/x", 2}}, true};
  std::vector<Entry> entries = merged(s, {bc, ac});
  // Two pairs give three decision entries each, in the order given. The preferred values then go
  // on A, the smallest id. Only the title differs from what A holds, so one work entry follows.
  ASSERT_EQ(entries.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(entries[i].entity, kPair);
  EXPECT_EQ(entries[0].id, B + ":" + C);
  EXPECT_EQ(entries[0].value, "same");
  EXPECT_EQ(entries[3].id, A + ":" + C);
  // C's longer title beats A's latest one, and goes on A.
  EXPECT_EQ(entries[6].entity, kWork);
  EXPECT_EQ(entries[6].id, A);
  EXPECT_EQ(entries[6].field, "title");
  EXPECT_EQ(entries[6].value, std::string(kTitle) + " (extended)");
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].hlc, entries[i].hlc);
}

TEST_F(DedupTest, MergeRulesPickTheRicherValue) {
  std::string title30(30, 't');
  std::string title42 = std::string(41, 'u') + "\xC3\xA9";  // 42 characters, 43 bytes
  Json three = {{{"family", "X"}}, {{"family", "Y"}}, {{"family", "Z"}}};
  add(A, {{"type", "article-journal"},
          {"title", title42},
          {"author", three},
          {"issued", {{"date-parts", {{2020, 5, 1}}}}},
          {"date-added", "2023-01-01T00:00:00Z"},
          {"read-state", "read"},
          {"note", "   "},
          {"rating", 3},
          {"keys", {{"doi", "10.1/x", 2}}}});
  add(B, {{"type", "article"},
          {"title", "  " + title30 + "  "},
          {"author", {{{"family", "X"}}, {{"family", "Y"}}}},
          {"issued", {{"date-parts", {{2020}}}}},
          {"date-added", "2024-05-01T00:00:00Z"},
          {"read-state", "unread"},
          {"note", "kept"},
          {"rating", 5},
          {"keys", {{"doi", "10.1/x", 2}}}});
  // B's values are the latest writes; the rules prefer A's where it has more.
  EXPECT_EQ(field_writes(merged(state()), A), (Json::object_t{
                                                  {"type", "article-journal"},
                                                  {"title", title42},
                                                  {"author", three},
                                                  {"issued", {{"date-parts", {{2020, 5, 1}}}}},
                                                  {"date-added", "2023-01-01T00:00:00Z"},
                                                  {"read-state", "read"},
                                              }));
}

TEST_F(DedupTest, MergeKeepsTheLatestValueWhereNoRuleDecides) {
  Json keys = *read_json(R"([["k","v"]])");
  add(A, {{"type", "book"}, {"title", "Same"}, {"read-state", "unread"}, {"keys", keys}});
  add(B, {{"type", "chapter"}, {"title", "Same"}, {"read-state", "read"}, {"keys", keys}});
  // Type and read-state differ, but no rule overrides B's latest "read", so nothing is written.
  EXPECT_TRUE(field_writes(merged(state()), A).empty());
  // When the latest write says unread, a read copy still wins.
  set(A, "read-state", "unread");
  EXPECT_EQ(field_writes(merged(state()), A), (Json::object_t{{"read-state", "read"}}));
}

TEST_F(DedupTest, MergeWithAColonInAnIdFailsWhole) {
  LibraryState s = state();
  Hlc clock = at(1);
  FoundPair good{A, B, {}, true};
  FoundPair bad{A, "X:Y", {}, true};
  // The good pair is not written either: the whole merge fails on the colon.
  auto entries = merge_entries(s, {good, bad}, clock, 1);
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().text,
            "X:Y has a colon in it, and a pair's id is two work ids with one between them");
  Hlc unused = at(1);
  // An empty pair list succeeds with no entries.
  EXPECT_TRUE(merge_entries(s, {}, unused, 1)->empty());
}

// The same works in a library folder, for the operations that read and append.
class DedupLibraryTest : public DedupTest {
 protected:
  // Writes the collected entries to this device's log.
  void save() {
    // Appends to device A's log and clears entries_, so later add and set calls collect only
    // entries for the next save.
    auto log = device_log_path(folder_ / "log", kDeviceA);
    ASSERT_TRUE(log.ok());
    ASSERT_TRUE(append_entries(*log, entries_).ok());
    entries_.clear();
  }
  // Every log file's name and bytes, to see that nothing was written.
  std::string logs() const {
    // File names are sorted so that the text does not depend on directory order. Non-regular files
    // are listed by name only.
    std::string all;
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(folder_ / "log")) {
      files.push_back(f.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      all += f.filename().string() + "\n";
      if (std::filesystem::is_regular_file(f)) all += ReadBytes(f) + "\n";
    }
    return all;
  }
  LibraryState loaded() const {
    auto state = load_library_state(library_);
    EXPECT_TRUE(state.ok());
    return state.ok() ? std::move(state).value() : LibraryState{};
  }
  std::vector<Entry> written_since(std::size_t count) const {
    // The entries beyond the first `count` across all device logs, with `count` taken by
    // entry_count before the operation.
    auto logs = read_device_logs(folder_ / "log");
    EXPECT_TRUE(logs.ok());
    return std::vector<Entry>(logs->entries.begin() + count, logs->entries.end());
  }
  std::size_t entry_count() const { return read_device_logs(folder_ / "log")->entries.size(); }

  // Far above the stamps add and set give, so each operation's entries replay as the newest.
  static constexpr std::uint64_t kNow = 5000000;
  ScratchFolder folder_;
  // The library uses device A, the same device whose log save() writes.
  Library library_{folder_.path(), "01LIBRARY00000000000000000", kDeviceA};
};

TEST_F(DedupLibraryTest, RefreshRewritesOnlyStaleKeys) {
  set(A, "DOI", "10.1/A");
  set(A, "keys", *read_json(R"([{"kind":"doi","value":"10.1/a"}])"));  // keying 0
  add(B, {{"DOI", "10.1/b"}});                                         // up to date
  set(C, "DOI", "10.1/c");
  set(C, "deleted", true);
  set(D, "title", "Unkeyed");
  set(D, "keys", *read_json(R"([["x"]])"));  // unreadable, and nothing to derive
  set("E", "DOI", "10.1/e");
  set("E", "keys", *read_json(R"([["x"]])"));
  save();
  std::size_t before = entry_count();

  auto count = refresh_keys(library_, kNow);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);
  std::vector<Entry> written = written_since(before);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].id, A);
  // A's new list keeps its old keying-0 key alongside the freshly derived one.
  EXPECT_EQ(written[0].value, *read_json(R"([{"keying":0,"kind":"doi","value":"10.1/a"},
                                            {"keying":2,"kind":"doi","value":"10.1/a"}])"));
  EXPECT_EQ(written[1].id, "E");
  EXPECT_EQ(written[1].value, keys_to_json({{"doi", "10.1/e", kKeying}}));
  for (const Entry& e : written) {
    EXPECT_EQ(e.entity, kWork);
    EXPECT_EQ(e.field, "keys");
    EXPECT_TRUE(e.extra.empty());
    EXPECT_EQ(e.hlc.ms, kNow);
  }
  EXPECT_LT(written[0].hlc, written[1].hlc);

  std::string bytes = logs();
  // A second refresh finds nothing stale and leaves every byte as it was.
  EXPECT_EQ(*refresh_keys(library_, kNow), 0u);
  EXPECT_EQ(logs(), bytes);
}

TEST_F(DedupLibraryTest, KeysOfAGroupAreRefreshedOnItsRepresentative) {
  set(B, "DOI", "10.1/x");
  set(A, "title", "Other");
  decide(A, B, "same", Json::array());
  set(C, "DOI", "10.1/c");
  set(C, "deleted", true);
  save();
  std::size_t before = entry_count();
  // B's DOI is keyed on A, the representative of the A/B group. The deleted C is skipped.
  EXPECT_EQ(*refresh_keys(library_, kNow), 1u);
  std::vector<Entry> written = written_since(before);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].id, A);
  EXPECT_EQ(written[0].value, keys_to_json({{"doi", "10.1/x", kKeying}}));
}

// The view of an article with its preprint joins both lists, and the merge
// leaves the preprint's DOI key out of what it writes: written once, the
// representative's list is fresh, however the view's list compares with it.
TEST_F(DedupLibraryTest, AnArticleWithItsPreprintIsRefreshedOnlyWhenStale) {
  const Json published =
      article(kTitle, "Nash", {{"container-title", "Journal"}, {"DOI", "10.1/a"}});
  add(A, published);
  add(B, article(kTitle, "Nash", {{"type", "preprint"}, {"DOI", "10.48550/arXiv.2101.1"}}));
  decide(A, B, "same", Json::array({"title-author"}));
  save();
  auto refreshed = [&](std::uint64_t now) {
    std::size_t before = entry_count();
    EXPECT_TRUE(refresh_keys(library_, now).ok());
    return written_since(before);
  };

  std::vector<Entry> first = refreshed(kNow);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, A);
  EXPECT_EQ(first[0].value, keys_to_json(identity_keys(published.get<Json::object_t>())));
  const std::string bytes = logs();
  // The refreshed list, once written, counts as fresh: refreshing again writes nothing.
  EXPECT_TRUE(refreshed(kNow + 1).empty());
  EXPECT_EQ(logs(), bytes);

  // A member's list written since, then an edited DOI, are each written once.
  ms_ = kNow + 10;
  set(B, "keys", keys_to_json({{"doi", "10.48550/arxiv.2101.1", kKeying}}));
  save();
  ASSERT_EQ(refreshed(kNow + 20).size(), 1u);
  EXPECT_TRUE(refreshed(kNow + 21).empty());
  ms_ = kNow + 30;
  set(A, "DOI", "10.1/b");
  save();
  std::vector<Entry> edited = refreshed(kNow + 40);
  ASSERT_EQ(edited.size(), 1u);
  std::vector<Key> keys = *keys_from_json(edited[0].value);
  EXPECT_NE(std::find(keys.begin(), keys.end(), Key{"doi", "10.1/b", kKeying}), keys.end());
  EXPECT_TRUE(refreshed(kNow + 41).empty());
}

TEST_F(DedupLibraryTest, WorkKeysIndexLiveWorksUnderTheirRepresentative) {
  // Only the first member is an object with a kind and a value, and it is the only key indexed.
  Json doi = *read_json(R"([{"kind":"doi","value":"10.1/x"},["isbn","1"],{"kind":"pmid"}])");
  set(B, "keys", doi);
  set(A, "title", "t");
  decide(A, B, "same", Json::array());
  set(C, "keys", *read_json(R"([{"kind":"doi","value":"10.1/trash"}])"));
  set(C, "deleted", true);
  set(D, "keys", *read_json(R"([{"kind":"doi","value":"10.1/trash"}])"));
  set(D, "deleted", true);
  WorkKeyIndex index = work_keys(state());
  // The deleted C and D are left out of the index. B's doi is indexed under A, its group's
  // representative.
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at({"doi", "10.1/x"}), A);
}

TEST_F(DedupLibraryTest, FailureBeforeAnAppendLeavesEveryLogUntouched) {
  // A hand-made log may name a work with a colon; no pair can be named for it.
  Json item = article(kTitle, "Lund", {{"DOI", "10.1/x"}});
  add("W1", item);
  add("X:Y", item);
  save();
  const std::string bytes = logs();
  const std::string sentence =
      "X:Y has a colon in it, and a pair's id is two work ids with one between them";

  // Every operation that would name the pair fails with the colon sentence before appending, so
  // the logs keep their bytes.
  auto merged = merge_duplicates(library_, {{"W1", "X:Y"}}, kNow);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().text, sentence);
  EXPECT_EQ(logs(), bytes);

  auto kept = keep_separate(library_, "X:Y", "W1", kNow);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().text, sentence);
  EXPECT_EQ(logs(), bytes);

  auto split = split_merge(library_, "W1", "X:Y", kNow);
  ASSERT_FALSE(split.ok());
  EXPECT_EQ(split.error().text, sentence);
  EXPECT_EQ(logs(), bytes);

  // The keys are fresh, so the refresh writes nothing and the merge fails whole.
  auto settled = settle_after_sync(library_, kNow);
  ASSERT_FALSE(settled.ok());
  EXPECT_EQ(settled.error().text, sentence);
  EXPECT_EQ(logs(), bytes);
}

TEST_F(DedupLibraryTest, AFailedReadWritesNothing) {
  // A found pair and stale keys, so that every operation would write.
  add(A, article(kTitle, "Moss", {{"DOI", "10.1/x"}}));
  add(B, article(kTitle, "Moss", {{"DOI", "10.1/x"}}));
  set(C, "DOI", "10.1/c");
  save();
  const std::string bytes = logs();
  using platform::FaultyFileSystem;
  FaultyFileSystem faulty;
  platform::ScopedFileSystem scoped(faulty);
  // One reading of the logs serves the replay and the clock.
  for (int nth : {1}) {
    auto attempt = [&](auto&& operation) {
      faulty.clear();
      faulty.fail(FaultyFileSystem::Op::Read, nth);
      return operation().ok();
    };
    EXPECT_FALSE(attempt([&] { return refresh_keys(library_, kNow); })) << nth;
    EXPECT_FALSE(attempt([&] { return settle_after_sync(library_, kNow); })) << nth;
    EXPECT_FALSE(attempt([&] { return keep_separate(library_, A, B, kNow); })) << nth;
    EXPECT_FALSE(attempt([&] { return split_merge(library_, A, B, kNow); })) << nth;
    EXPECT_FALSE(attempt([&] { return merge_duplicates(library_, {{A, B}}, kNow); })) << nth;
    EXPECT_EQ(logs(), bytes) << nth;
  }
}

TEST_F(DedupLibraryTest, SettleKeepsTheRefreshWhenTheMergeCannotBeWritten) {
  add(A, article(kTitle, "Moss", {{"DOI", "10.1/x"}}));
  set(B, "DOI", "10.1/x");
  save();
  std::size_t before = entry_count();
  using platform::FaultyFileSystem;
  FaultyFileSystem faulty;
  platform::ScopedFileSystem scoped(faulty);
  faulty.fail(FaultyFileSystem::Op::Write, 2);  // the refresh's append writes first
  EXPECT_FALSE(settle_after_sync(library_, kNow).ok());
  faulty.clear();
  std::vector<Entry> written = written_since(before);
  ASSERT_EQ(written.size(), 1u);
  // The refresh's append of B's keys stays written even though the merge append fails, and no pair
  // decision is stored.
  EXPECT_EQ(written[0].id, B);
  EXPECT_EQ(written[0].field, "keys");
  EXPECT_TRUE(loaded().pairs.empty());
}

TEST_F(DedupLibraryTest, SettleMergesStrongPairsOnce) {
  add(A, article(kTitle, "Nash", {{"DOI", "10.1/x"}}));
  set(B, "DOI", "10.1/X");  // keys come from the refresh
  set(B, "title", "Untitled copy");
  // Title keys alone are left for the person.
  add(C, article("Another work of some length", "Oak"));
  add(D, article("Another work of some length", "Oak"));
  save();
  auto merges = settle_after_sync(library_, kNow);
  ASSERT_TRUE(merges.ok());
  ASSERT_EQ(merges->size(), 1u);
  // A is kept and reports its title, and the evidence kind is doi. C/D share only title keys and
  // stay unmerged.
  EXPECT_EQ((*merges)[0], (SyncMerge{A, B, kTitle, {"doi"}}));
  LibraryState s = loaded();
  EXPECT_EQ(resolve_work_id(s, B), A);
  EXPECT_EQ(resolve_work_id(s, D), D);

  // The merged view may refresh its keys once more; nothing is merged again.
  auto again = settle_after_sync(library_, kNow + 1);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  const std::string bytes = logs();
  EXPECT_TRUE(settle_after_sync(library_, kNow + 2)->empty());
  EXPECT_EQ(logs(), bytes);
}

TEST_F(DedupLibraryTest, SettledSurvivorGetsThePreferredValues) {
  std::string title30(30, 'x');
  std::string title42 = std::string(kTitle).substr(0, 42);
  ASSERT_EQ(title42.size(), 42u);
  add(A, {{"type", "article-journal"},
          {"title", title42},
          {"DOI", "10.1/x"},
          {"date-added", "2020-01-01T00:00:00Z"}});
  add(B, {{"type", "article"},
          {"title", title30},
          {"DOI", "10.1/x"},
          {"date-added", "2021-01-01T00:00:00Z"}});
  save();
  auto merges = settle_after_sync(library_, kNow);
  ASSERT_TRUE(merges.ok());
  ASSERT_EQ(merges->size(), 1u);
  EXPECT_EQ((*merges)[0].title, title42);
  // Resolving B gives the group's view on A with the preferred type, the longer title and the
  // earlier date-added.
  auto view = work_to_csl(loaded(), B);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->id, A);
  EXPECT_EQ(view->fields.at("type"), "article-journal");
  EXPECT_EQ(view->fields.at("title"), title42);
  EXPECT_EQ(view->fields.at("date-added"), "2020-01-01T00:00:00Z");
}

TEST_F(DedupLibraryTest, SettleReportsTheIdWhenTheKeptWorkHasNoTitleText) {
  add(A, {{"DOI", "10.1/x"}, {"title", {"not", "text"}}});
  add(B, {{"DOI", "10.1/x"}});
  save();
  auto merges = settle_after_sync(library_, kNow);
  ASSERT_TRUE(merges.ok());
  // When the kept work's title is not text, its id stands in the title's place.
  EXPECT_EQ(*merges, (std::vector<SyncMerge>{{A, B, A, {"doi"}}}));
}

TEST_F(DedupLibraryTest, SettleLeavesAChapterAndItsBookApart) {
  // A collection and one of its chapters with the book's ISBN, keyed by an
  // older version that gave chapters an ISBN key.
  Json isbn = *read_json(R"([{"keying":2,"kind":"isbn","value":"9780822327141"}])");
  add(A, {{"type", "book"},
          {"title", "Alternative Modernities"},
          {"editor", {{{"family", "Gaonkar"}}}},
          {"ISBN", "0-822-32714-7"},
          {"keys", isbn}});
  add(B, {{"type", "chapter"},
          {"title", "On Alternative Modernities"},
          {"author", {{{"family", "Gaonkar"}}}},
          {"container-title", "Alternative Modernities"},
          {"ISBN", "0-822-32714-7"},
          {"keys", isbn}});
  save();
  auto pairs = find_duplicates(loaded());
  ASSERT_EQ(pairs.size(), 1u);
  // The pair is found through the stale isbn, but it is weak, so settling leaves the chapter
  // apart.
  EXPECT_FALSE(pairs[0].strong);
  auto merges = settle_after_sync(library_, kNow);
  ASSERT_TRUE(merges.ok());
  EXPECT_TRUE(merges->empty());
  EXPECT_EQ(resolve_work_id(loaded(), B), B);
}

TEST_F(DedupLibraryTest, PapersOfOneVolumeAreNotOneWorkForItsIsbn) {
  std::ifstream in(std::string(VESK_TEST_DATA) + "/spie-papers.bib");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BibtexParse parse = parse_bibtex(text);
  ASSERT_EQ(parse.entries.size(), 2u);
  const Key isbn{"isbn", "9780819414762", kKeying};
  const std::string ids[] = {A, B};
  for (std::size_t i = 0; i < 2; ++i) {
    Json item = parse.entries[i];
    item.erase("id");
    std::vector<Key> derived = identity_keys(item.get<Json::object_t>());
    EXPECT_TRUE(std::none_of(derived.begin(), derived.end(),
                             [](const Key& k) { return k.kind == "isbn"; }));
    // As older versions stored them, with the volume's ISBN.
    derived.insert(derived.begin(), isbn);
    item["keys"] = keys_to_json(derived);
    add(ids[i], item);
  }
  save();
  auto pairs = find_duplicates(loaded());
  ASSERT_EQ(pairs.size(), 1u);
  // The two papers share no title key, so the stale volume isbn is their only evidence.
  EXPECT_EQ(kinds(pairs[0]), std::vector<std::string>{"isbn"});
  EXPECT_FALSE(pairs[0].strong);

  auto merges = settle_after_sync(library_, kNow);
  ASSERT_TRUE(merges.ok());
  EXPECT_TRUE(merges->empty());
  EXPECT_EQ(resolve_work_id(loaded(), B), B);
  // The refresh took the stale keys away, so the pair is not proposed either.
  EXPECT_TRUE(find_duplicates(loaded()).empty());
  // The refresh dropped the stale isbn, so A's stored list now begins with title-year-author.
  EXPECT_EQ(stored_keys(loaded(), A).front().kind, "title-year-author");
}

TEST_F(DedupLibraryTest, KeepSeparateTakesTheFoundPairInEitherOrder) {
  add(A, article(kTitle, "Penn"));
  add(B, article(kTitle, "Penn", {{"issued", {{"date-parts", {{1999}}}}}}));
  save();
  std::size_t before = entry_count();
  // The arguments are given in reverse order, but the decision is still written on A:B. Its
  // evidence is title-author and title-near, since the years differ.
  auto kept = keep_separate(library_, B, A, kNow);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(*kept);
  std::vector<Entry> written = written_since(before);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].id, A + ":" + B);
  EXPECT_EQ(written[0].value, "distinct");
  EXPECT_EQ(written[1].value, (Json{"title-author", "title-near"}));
  EXPECT_TRUE(find_duplicates(loaded()).empty());

  const std::string bytes = logs();
  // Keeping apart a pair already decided, or a pair that is not found, returns false and writes
  // nothing.
  EXPECT_FALSE(*keep_separate(library_, A, B, kNow));
  EXPECT_FALSE(*keep_separate(library_, A, C, kNow));
  EXPECT_EQ(logs(), bytes);
}

TEST_F(DedupLibraryTest, SplitMergeUndoesAMergeWithTheSharedKeys) {
  add(A, article(kTitle, "Quinn", {{"DOI", "10.1/x"}}));
  add(B, article(kTitle, "Quinn", {{"DOI", "10.1/x"}}));
  add(C, {{"title", "Unrelated"}});
  save();
  // Only B/A is a found pair, so one merge is made and A/C is ignored.
  ASSERT_EQ(*merge_duplicates(library_, {{B, A}, {A, C}}, kNow), 1u);
  ASSERT_EQ(resolve_work_id(loaded(), B), A);

  const std::string bytes = logs();
  // Splitting unknown works, or works that were never merged, returns false and writes nothing.
  EXPECT_FALSE(*split_merge(library_, "nobody", "else", kNow));
  EXPECT_FALSE(*split_merge(library_, A, C, kNow));
  EXPECT_EQ(logs(), bytes);

  std::size_t before = entry_count();
  EXPECT_TRUE(*split_merge(library_, A, B, kNow));
  std::vector<Entry> written = written_since(before);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].value, "distinct");
  // The group's view carries both works' keys, which match B's own.
  EXPECT_EQ(written[1].value, (Json{"doi", "title-year-author", "title-author"}));
  LibraryState s = loaded();
  EXPECT_EQ(resolve_work_id(s, B), B);
  EXPECT_TRUE(find_duplicates(s).empty());
}

TEST_F(DedupLibraryTest, MergeDuplicatesIgnoresPairsNoLongerFound) {
  add(A, article(kTitle, "Rook"));
  add(B, {{"title", "Other"}});
  save();
  const std::string bytes = logs();
  // Neither pair is found, B/C because C does not exist: no merges, and the logs stay unchanged.
  auto merged = merge_duplicates(library_, {{A, B}, {B, C}}, kNow);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(*merged, 0u);
  EXPECT_EQ(logs(), bytes);
}

}  // namespace
}  // namespace vesk::cite
