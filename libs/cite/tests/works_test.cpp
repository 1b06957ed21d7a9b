/*
 * Tests how works joined by redirects or "same" pair decisions show as one CSL view. Entries come
 * from the log_entries helpers and are replayed into a LibraryState; work_to_csl then names the
 * view by its smallest member id and folds the members' fields. Beside a published work a
 * preprint, or a document, is secondary: the published data leads, the secondary fills in missing
 * fields, its keys are merged, and its DOI and URL go into "_related". An edit of a secondary
 * member later than the latest "same" decision wins; imports and earlier edits do not. fold_states
 * is also checked alone.
 */
#include "vesk/cite/curation/works.hpp"

#include <gtest/gtest.h>

#include "vesk/testing/log_entries.hpp"

namespace vesk::cite {
namespace {

using namespace testing;

// A "same" relation written on a pair id such as "A:B" joins the two works into one view.
Entry same_pair(std::uint64_t ms, std::string id) {
  return write(ms, kPair, std::move(id), "relation", "same");
}

// An article A and its preprint B, imported at 1 and 2 and joined at 10.
std::vector<Entry> article_and_preprint() {
  // B's DOI is stamped 3 while its other fields are stamped 2, so the stamp of "_related" shows
  // which of DOI and URL it took.
  return {
      work(1, "A", "type", "article-journal"),
      work(1, "A", "title", "The published title"),
      work(1, "A", "container-title", "Journal"),
      work(1, "A", "DOI", "10.1000/Published"),
      work(1, "A", "URL", "https://journal.example/a"),
      work(1, "A", "keys", Json::array({"k1", "k2"})),
      work(2, "B", "type", "preprint"),
      work(2, "B", "title", "The preprint title"),
      work(2, "B", "abstract", "What the preprint says"),
      work(3, "B", "DOI", "10.48550/arXiv.2101.1"),
      work(2, "B", "URL", "https://arxiv.example/b"),
      work(2, "B", "keys", Json::array({"k2", "k3"})),
      same_pair(10, "A:B"),
  };
}

// The extra entries go after the given ones and the whole list is replayed as one log.
LibraryState replay_with(std::vector<Entry> entries, std::vector<Entry> more = {}) {
  for (Entry& entry : more) entries.push_back(std::move(entry));
  return replay_entries(std::move(entries));
}

// When a work has no view the expectation fails and an empty state is returned, so the calling
// test can go on.
EntityState view_of(const LibraryState& state, std::string_view id) {
  auto view = work_to_csl(state, id);
  EXPECT_TRUE(view.has_value()) << id;
  return view.value_or(EntityState{});
}

// A work alone is its own group: the view equals built_entity of its state, field by field, keeps
// its deleted mark, and resolves and groups to itself.
TEST(WorksTest, AWorkInNoGroupIsItsOwnView) {
  LibraryState state = replay_with({
      work(1, "W", "title", "T"),
      edit(2, "W", "rating", 4),
      work(3, "W", "deleted", true),
  });
  const EntityState work = built_entity(state.works.at("W"));
  EntityState view = view_of(state, "W");
  EXPECT_EQ(view.id, "W");
  EXPECT_EQ(view.fields, work.fields);
  EXPECT_EQ(view.stamps, work.stamps);
  EXPECT_EQ(view.edited, work.edited);
  EXPECT_TRUE(view.deleted);
  EXPECT_EQ(resolve_work_id(state, "W"), "W");
  EXPECT_EQ(group_members(state, "W"), std::vector<std::string>{"W"});
}

// A purged work and an id never written both have no view.
TEST(WorksTest, NothingWithoutAWork) {
  LibraryState state = replay_with({work(1, "P", "title", "T"), work(2, "P", "purged", true)});
  EXPECT_FALSE(work_to_csl(state, "P").has_value());
  EXPECT_FALSE(work_to_csl(state, "unknown").has_value());
}

// Either direction of the redirect gives the view id A, the smaller; both works are primary, so
// the title is the later write "b" at 2.
TEST(WorksTest, RedirectedWorksShareOneViewUnderTheSmallerId) {
  for (auto [from, to] : {std::pair("A", "B"), std::pair("B", "A")}) {
    LibraryState state = replay_with({
        work(1, "A", "title", "a"),
        work(2, "B", "title", "b"),
        work(3, from, "redirect_to", to),
    });
    EntityState a = view_of(state, "A");
    EntityState b = view_of(state, "B");
    EXPECT_EQ(a.id, "A");
    EXPECT_EQ(b.id, "A");
    EXPECT_EQ(a.fields, b.fields);
    EXPECT_EQ(a.fields.at("title"), "b");  // both primary: the latest write
    EXPECT_EQ(a.fields.at("redirect_to"), to);
  }
}

// The redirect target "0" has no work but sorts before "W", so it names the view; group_states
// gives one state because only W has one.
TEST(WorksTest, ARedirectTargetWithoutAWorkCanNameTheView) {
  LibraryState state = replay_with({work(1, "W", "title", "t"), work(1, "W", "redirect_to", "0")});
  EntityState view = view_of(state, "W");
  EXPECT_EQ(view.id, "0");
  EXPECT_EQ(view.fields.at("title"), "t");
  EXPECT_EQ(view_of(state, "0").fields, view.fields);
  EXPECT_EQ(group_members(state, "W"), (std::vector<std::string>{"0", "W"}));
  EXPECT_EQ(group_states(state, group_members(state, "W")).size(), 1u);
}

// Read from the preprint B, the view is named A and shows the article's DOI, URL, type and title
// at stamp 1; the abstract comes from B as A has none, the preprint's DOI and URL go into
// "_related" at stamp 3, and keys are the union k1, k2, k3.
TEST(WorksTest, ArticleAndPreprintShowTheArticleWithItsPreprintRelated) {
  LibraryState state = replay_with(article_and_preprint());
  EntityState view = view_of(state, "B");
  EXPECT_EQ(view.id, "A");
  EXPECT_EQ(view.fields.at("DOI"), "10.1000/Published");
  EXPECT_EQ(view.fields.at("URL"), "https://journal.example/a");
  EXPECT_EQ(view.fields.at("title"), "The published title");  // though the preprint's is later
  EXPECT_EQ(view.stamps.at("title"), at(1));
  EXPECT_EQ(view.fields.at("type"), "article-journal");
  EXPECT_EQ(view.fields.at("abstract"), "What the preprint says");
  EXPECT_EQ(view.fields.at("_related"),
            Json::parse(R"([{"DOI":"10.48550/arXiv.2101.1","URL":"https://arxiv.example/b",
                             "relation":"preprint"}])"));
  EXPECT_EQ(view.stamps.at("_related"), at(3));  // the latest of the preprint's DOI and URL
  EXPECT_EQ(view.fields.at("keys"), Json::parse(R"(["k1","k2","k3"])"));
  EXPECT_EQ(view.stamps.at("keys"), at(1));
  EXPECT_FALSE(view.deleted);

  // Object keys sort by byte value, 'U' before '_' before 'a', so "_related" is written between
  // URL and abstract.
  std::string written = Json(view.fields).dump();
  EXPECT_LT(written.find("\"URL\""), written.find("\"_related\""));
  EXPECT_LT(written.find("\"_related\""), written.find("\"abstract\""));
}

// A deleted mark at 20 on either member marks the whole view deleted.
TEST(WorksTest, OneMemberInTheTrashPutsTheWholeViewThere) {
  for (const char* trashed : {"A", "B"}) {
    LibraryState state = replay_with(article_and_preprint(), {work(20, trashed, "deleted", true)});
    EXPECT_TRUE(view_of(state, "A").deleted) << trashed;
  }
}

TEST(WorksTest, RelatedVersionKeepsOnlyLinksThatSayMore) {
  struct Case {
    Json doi;  // null: the version has no DOI
    std::optional<std::string> published;
    Json url;
    Json expected;  // null: nothing
  } cases[] = {
      {"10.1/Pre", "10.1/pub", nullptr, R"({"DOI":"10.1/Pre","relation":"preprint"})"_json},
      {"https://doi.org/10.1/PUB", "10.1/pub", "u", R"({"URL":"u","relation":"preprint"})"_json},
      {"10.1/pub.", "doi:10.1/PUB", nullptr, nullptr},
      {"not a doi", "10.1/pub", nullptr, R"({"DOI":"not a doi","relation":"preprint"})"_json},
      {"not a doi", "neither", nullptr, nullptr},
      {"not a doi", std::nullopt, nullptr, nullptr},
      {"10.1/pre", std::nullopt, nullptr, R"({"DOI":"10.1/pre","relation":"preprint"})"_json},
      {"10.1/pre", "not a doi", nullptr, R"({"DOI":"10.1/pre","relation":"preprint"})"_json},
      {42, "10.1/pub", 7, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries = {work(1, "V", "type", "preprint")};
    if (!c.doi.is_null()) entries.push_back(work(1, "V", "DOI", c.doi));
    if (!c.url.is_null()) entries.push_back(work(1, "V", "URL", c.url));
    LibraryState state = replay_entries(entries);
    // The published DOI is passed in, not read from the state; nullopt stands for a view without
    // one.
    auto link = related_version(state.works.at("V"), c.published);
    EXPECT_EQ(link.value_or(nullptr), c.expected)
        << c.doi << " beside " << c.published.value_or("-");
  }
}

// B's DOI rewritten at 20 as the article's DOI in another spelling no longer says more, so only
// B's URL is related.
TEST(WorksTest, ARelatedPreprintWithTheSameDoiKeepsOnlyItsUrl) {
  LibraryState state = replay_with(article_and_preprint(),
                                   {work(20, "B", "DOI", "https://doi.org/10.1000/PUBLISHED")});
  EXPECT_EQ(view_of(state, "A").fields.at("_related"),
            Json::parse(R"([{"URL":"https://arxiv.example/b","relation":"preprint"}])"));

  // With no URL either, nothing is related; the view gets no "_related".
  std::vector<Entry> entries = article_and_preprint();
  // Without B's URL and with the article's DOI, B has no link left, and neither field nor stamp of
  // "_related" appears.
  std::erase_if(entries, [](const Entry& e) { return e.id == "B" && e.field == "URL"; });
  state = replay_with(entries, {work(20, "B", "DOI", "10.1000/published")});
  EntityState view = view_of(state, "A");
  EXPECT_FALSE(view.fields.contains("_related"));
  EXPECT_FALSE(view.stamps.contains("_related"));
}

// The title comes from B only for a user edit later than the latest "same" decision and not
// followed by a later write of A. An import at 20 and an edit at 5 both lose to A's title; a
// second decision at 25 moves the decision after the edit; "B:A" counts as the same pair as "A:B".
TEST(WorksTest, EditsOfThePreprintAfterTheDecisionWin) {
  struct Case {
    const char* name;
    std::vector<Entry> more;
    const char* title;
  } cases[] = {
      {"an edit after the decision", {edit(20, "B", "title", "Edited")}, "Edited"},
      {"an import after the decision", {work(20, "B", "title", "Imported")}, "The published title"},
      {"an edit before the decision", {edit(5, "B", "title", "Edited")}, "The published title"},
      {"the article rewritten after the edit",
       {edit(20, "B", "title", "Edited"), work(30, "A", "title", "Rewritten")},
       "Rewritten"},
      {"the latest of two same decisions counts",
       {edit(20, "B", "title", "Edited"), same_pair(25, "A:B")},
       "The published title"},
      // Enough pairs that the members' pairs are looked up rather than walked.
      {"among other pairs",
       {edit(20, "B", "title", "Edited"), same_pair(1, "C:D"), same_pair(1, "E:F"),
        write(1, kPair, "G:H", "relation", "distinct")},
       "Edited"},
      {"a decision written the other way round",
       {edit(20, "B", "title", "Edited"), same_pair(1, "C:D"), same_pair(1, "E:F"),
        same_pair(25, "B:A")},
       "The published title"},
  };
  for (const Case& c : cases) {
    LibraryState state = replay_with(article_and_preprint(), c.more);
    EXPECT_EQ(view_of(state, "A").fields.at("title"), c.title) << c.name;
  }

  // Joined by a redirect alone there is no decision to be later than.
  std::vector<Entry> entries = article_and_preprint();
  // Drops the trailing same_pair at 10; the redirect at 4 joins the works instead.
  entries.pop_back();
  LibraryState state =
      replay_with(entries, {work(4, "B", "redirect_to", "A"), edit(20, "B", "title", "Edited")});
  EXPECT_EQ(view_of(state, "A").fields.at("title"), "The published title");
}

// A preprint beside an untyped work: neither is published, so no member is secondary. B's later
// DOI and keys win outright, keys are not merged, and there is no "_related".
TEST(WorksTest, WithoutAPublishedAndASecondaryMemberTheViewIsAPlainFold) {
  LibraryState state = replay_with({
      work(1, "A", "type", "preprint"),
      work(1, "A", "DOI", "10.1101/a"),
      work(1, "A", "keys", Json::array({"k1"})),
      work(2, "B", "DOI", "10.48550/b"),
      work(2, "B", "keys", Json::array({"k2"})),
      same_pair(3, "A:B"),
  });
  EntityState view = view_of(state, "A");
  EXPECT_EQ(view.fields.at("DOI"), "10.48550/b");
  EXPECT_EQ(view.fields.at("keys"), Json::array({"k2"}));
  EXPECT_FALSE(view.fields.contains("_related"));
}

// A document beside an article-journal is secondary: the view keeps the article's type, leaves out
// the document's URL and lists it under "_related".
TEST(WorksTest, ADocumentIsSecondaryOnlyBesideAPublishedWork) {
  std::vector<Entry> document = {
      work(2, "B", "type", "document"),
      work(2, "B", "URL", "https://repository.example/b"),
      same_pair(3, "A:B"),
  };
  LibraryState beside_article = replay_with(
      {work(1, "A", "type", "article-journal"), work(1, "A", "container-title", nullptr)},
      document);
  EntityState view = view_of(beside_article, "A");
  EXPECT_EQ(view.fields.at("type"), "article-journal");
  EXPECT_FALSE(view.fields.contains("URL"));
  EXPECT_EQ(view.fields.at("_related"),
            Json::parse(R"([{"URL":"https://repository.example/b","relation":"preprint"}])"));

  // Beside a preprint the document is primary: its data is the view's.
  LibraryState beside_preprint = replay_with(
      {work(1, "A", "type", "preprint"), work(1, "A", "URL", "https://arxiv.example/a")}, document);
  view = view_of(beside_preprint, "A");
  EXPECT_EQ(view.fields.at("type"), "document");
  EXPECT_EQ(view.fields.at("URL"), "https://repository.example/b");
  EXPECT_EQ(view.fields.at("_related"),
            Json::parse(R"([{"URL":"https://arxiv.example/a","relation":"preprint"}])"));
}

// Traced: a ties at stamp 5, so the earlier source gives 1; b at 6 in the second member gives 2; c
// exists only in the first member; d has no stamp and is skipped; x, named in the last argument,
// is left out though both members have it. Edited marks follow the member whose write is taken: a
// stays marked, b and c are cleared. latest_link_stamp here returns at(2), the stamp passed in.
TEST(WorksTest, FoldTakesTheLatestStampAndTheEarlierSourceOnATie) {
  const ReplayedEntity first =
      replayed_entity({"1",
                       {{"a", 1}, {"b", 1}, {"c", 1}, {"x", 1}},
                       {{"a", at(5)}, {"b", at(5)}, {"c", at(5)}, {"x", at(1)}},
                       {"a", "b"},
                       false});
  const ReplayedEntity second = replayed_entity({"2",
                                                 {{"a", 2}, {"b", 2}, {"d", 2}, {"x", 2}},
                                                 {{"a", at(5)}, {"b", at(6)}, {"x", at(9)}},
                                                 {"d"},
                                                 false});  // "d" has no stamp
  EntityState target;
  target.edited = {"c"};
  fold_states({&first, &second}, target, {"x"});
  EXPECT_EQ(target.fields, (Json::object_t{{"a", 1}, {"b", 2}, {"c", 1}}));
  EXPECT_EQ(target.stamps.at("b"), at(6));
  EXPECT_EQ(target.edited, (IdSet{"a"}));  // "b" cleared by the taken unmarked write, "c" too
  EXPECT_EQ(latest_link_stamp({&first, &second}, at(2)), at(2));
}

}  // namespace
}  // namespace vesk::cite
