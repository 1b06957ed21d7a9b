/*
 * Tests the adding commands of the command-line tool against a test library: BibTeX import with
 * add-works, cited works with add-cited-works, and when an author line is written to a log. The
 * fixture writes .bib files into the test folder and builds add-cited-works arguments as one JSON
 * word. ok and run take a number, a time and the tool's words, and mark with appended isolates the
 * log lines a step wrote.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cli_library.hpp"

namespace vesk::core::testing {
namespace {

using OrderedJson = nlohmann::ordered_json;

class AddingCliTest : public CliLibraryTest {
 protected:
  std::string bib(const std::string& name, const std::string& text) {
    std::filesystem::path path = dir_ / name;
    // Written in binary so the text reaches the file byte for byte, with no newline translation.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  OrderedJson cite(std::uint64_t now, const std::vector<OrderedJson>& items) {
    const std::string argument = OrderedJson(items).dump();
    // The items travel as a single JSON-array word. The reply is parsed as ordered JSON so member
    // order stays checkable.
    return OrderedJson::parse(ok(1, now, {"add-cited-works", lib(), argument}));
  }
  static OrderedJson item(const std::string& id, OrderedJson csl = {{"title", "Cited"}}) {
    return {{"id", id}, {"csl", std::move(csl)}};
  }
  // Lines whose entity is "log" are the author lines the tests count.
  std::size_t author_lines() const { return count_lines(R"("entity":"log")"); }
};

TEST_F(AddingCliTest, ImportReportsKeysIdsAndProblems) {
  std::string file = bib("a.bib",
                         "@article{smith2020, title={One}, year={2020}}\n"
                         "@book{, title={No key}}\n"
                         "@misc\n");
  // Three entries: one keyed, one with an empty key, and a @misc with no body. Only the first two
  // are added.
  OrderedJson added = OrderedJson::parse(ok(1, 1000, {"add-works", lib(), file}));
  ASSERT_EQ(added["added"].size(), 2u);
  EXPECT_EQ(added["added"][0][0], "smith2020");
  EXPECT_EQ(added["added"][1][0], "");
  EXPECT_EQ(added["count"], 2);
  // The entry without a key is added all the same, and reported.
  EXPECT_EQ(added["problems"], OrderedJson::array({
                                   R"(Problem { line: 2, what: "@book with no citation key" })",
                                   R"(Problem { line: 3, what: "@misc with no body" })",
                               }));
  // Ordered JSON keeps the tool's member order, so the top-level keys are checked in the order
  // written.
  std::vector<std::string> keys;
  for (auto it = added.begin(); it != added.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"problems", "added", "count"}));
}

TEST_F(AddingCliTest, AnUnreadableFileIsAFailureThatWritesNothing) {
  const std::string missing = (dir_ / "missing.bib").string();
  CliResult result = run(1, 1000, {"add-works", lib(), missing});
  EXPECT_EQ(result.exit_code, 1);
  // The error is the path followed by the system's reason.
  EXPECT_EQ(result.err, missing + ": No such file or directory\n");
  // Not even an author line is written when the read fails.
  EXPECT_EQ(author_lines(), 0u);
}

TEST_F(AddingCliTest, CitedIdsThatCannotBeLibraryIdsAreRefused) {
  // Refused: an empty id, one with a colon, one with a plain space and one with a no-break space.
  // Only the plain id is added.
  OrderedJson result = cite(1000, {item(""), item("a:b"), item("a b"), item("a\u00a0b"),
                                   item("01HR0000000000000000000001")});
  EXPECT_EQ(result["added"], OrderedJson::array({"01HR0000000000000000000001"}));
  EXPECT_EQ(result["restored"], OrderedJson::array());
  ASSERT_EQ(result["refused"].size(), 4u);
  for (const OrderedJson& refusal : result["refused"]) {
    EXPECT_EQ(refusal[1],
              "its id cannot be a library id, so the document's citations could not point at it");
  }
  // The refusal reports the id as given, no-break space included.
  EXPECT_EQ(result["refused"][3][0], "a\u00a0b");
}

TEST_F(AddingCliTest, CitedWorksAreRestoredLeftAloneOrRefusedWhenPurged) {
  const std::string trashed = "01HR0000000000000000000001";
  const std::string live = "01HR0000000000000000000002";
  const std::string purged = "01HR0000000000000000000003";
  // After this, one of the three is trashed, one is trashed and then purged, and one stays live.
  cite(1000, {item(trashed), item(live), item(purged)});
  ok(1, 1001, {"set-trashed-many", lib(), OrderedJson::array({trashed, purged}).dump(), "true"});
  ok(1, 1002, {"purge-works", lib(), OrderedJson::array({purged}).dump()});

  LogMark before = mark();
  // Re-citing all three restores the trashed one, leaves the live one alone and refuses the purged
  // one.
  OrderedJson result = cite(2000, {item(trashed), item(live), item(purged)});
  EXPECT_EQ(result["added"], OrderedJson::array());
  EXPECT_EQ(result["restored"], OrderedJson::array({trashed}));
  ASSERT_EQ(result["refused"].size(), 1u);
  EXPECT_EQ(result["refused"][0][0], purged);
  EXPECT_EQ(result["refused"][0][1],
            "it was deleted for good from this library, so it is not brought back under its id");
  std::vector<OrderedJson> lines = appended(before);
  // Only the trashed work gets a line, setting deleted to false; the live work gets none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], trashed);
  EXPECT_EQ(lines[0]["field"], "deleted");
  EXPECT_EQ(lines[0]["value"], false);
}

TEST_F(AddingCliTest, CitedWorkCannotMergeItselfIntoAnother) {
  std::string own = OrderedJson::parse(ok(1, 1000, {"create-work", lib(), R"({"title":"Mine"})"}));
  LogMark before = mark();
  OrderedJson csl = {{"title", "Theirs"}, {"redirect_to", own}, {"deleted", true},
                     {"rating", 5},       {"purged", true},     {"keys", OrderedJson::array()}};
  OrderedJson result = cite(2000, {item("01HR0000000000000000000009", csl)});
  EXPECT_EQ(result["added"], OrderedJson::array({"01HR0000000000000000000009"}));
  std::vector<std::string> fields;
  for (const OrderedJson& line : appended(before)) fields.push_back(line["field"]);
  // Only title and date-added are written. redirect_to, deleted, rating, purged and keys in the
  // cited CSL are all dropped.
  EXPECT_EQ(fields, (std::vector<std::string>{"title", "date-added"}));
  // The existing work keeps its own id and title, so nothing was merged into it.
  OrderedJson mine = OrderedJson::parse(ok(1, 1, {"work-to-csl", lib(), own}));
  EXPECT_EQ(mine["fields"]["title"], "Mine");
  EXPECT_EQ(mine["id"], own);
}

TEST_F(AddingCliTest, NoAuthorWhenTheSuiteSaysNo) {
  // With nameInDocuments false, none of the three adding commands writes an author line even
  // though USER is set, and person-name prints null.
  write_prefs(R"({"nameInDocuments":false})");
  (*setup_.env)["USER"] = "Ann";
  ok(1, 1000, {"add-works", lib(), bib("a.bib", "@misc{k, title={T}}")});
  ok(1, 2000, {"create-work", lib(), R"({"title":"A"})"});
  cite(3000, {item("01HR0000000000000000000001")});
  EXPECT_EQ(author_lines(), 0u);
  EXPECT_EQ(ok(1, 1, {"person-name"}), "null");
}

TEST_F(AddingCliTest, AuthorIsRecordedOncePerLog) {
  write_prefs(R"({"nameInDocuments":true})");
  (*setup_.env)["USER"] = "Ann";
  // Even an import that adds nothing records the author.
  OrderedJson empty = OrderedJson::parse(ok(1, 1000, {"add-works", lib(), bib("e.bib", "")}));
  EXPECT_EQ(empty["count"], 0);
  EXPECT_EQ(empty["added"], OrderedJson::array());
  EXPECT_EQ(author_lines(), 1u);
  ok(1, 2000, {"add-works", lib(), bib("a.bib", "@misc{k, title={T}}")});
  ok(1, 3000, {"add-works", lib(), bib("b.bib", "@misc{j, title={U}}")});
  // Later imports into the same log add no second author line.
  EXPECT_EQ(author_lines(), 1u);
  // Another computer's log gets its own author.
  ok(2, 4000, {"create-work", lib(), R"({"title":"A"})"});
  EXPECT_EQ(author_lines(), 2u);
}

}  // namespace
}  // namespace vesk::core::testing
