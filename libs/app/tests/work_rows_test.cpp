/*
 * Tests how a library state replayed from log entries becomes list rows and a work's detail. The
 * fixture appends entries with rising millisecond stamps, replays them all on each call, and lists
 * live or trashed rows. Other tests cover the rows' sort order, the text of CSL names, and the
 * row's JSON and its direct text writer, which must agree byte for byte.
 */
#include "vesk/app/rows/work_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/cite/store/replay.hpp"
#include "vesk/testing/log_entries.hpp"

namespace vesk::app {
namespace {

using cite::Entry;
using vesk::testing::work;
using vesk::testing::write;

// A state replayed from entries held in memory; each entry a millisecond later.
class WorkRowsTest : public ::testing::Test {
 protected:
  void Work(const std::string& id, const std::string& field, Json value) {
    // Each entry gets the next millisecond, so later calls win over earlier ones for the same
    // field.
    entries_.push_back(work(++ms_, id, field, std::move(value)));
  }
  void Thing(const cite::Entity& entity, const std::string& id, const std::string& field,
             Json value) {
    entries_.push_back(write(++ms_, entity, id, field, std::move(value)));
  }
  // A work with a title, so that it has a view.
  void Titled(const std::string& id, const std::string& title = "T") { Work(id, "title", title); }
  // Replays every entry so far on each call. A test can keep adding entries and read the state
  // again.
  cite::LibraryState State() const { return cite::replay_entries(entries_); }
  std::vector<WorkRow> Rows(bool trashed = false) const { return list_work_rows(State(), trashed); }

  std::vector<Entry> entries_;
  std::uint64_t ms_ = 1000;
};

TEST_F(WorkRowsTest, RatingCountsOnlyAsAWholeNumberFromOneTo255) {
  struct Case {
    const char* rating;  // JSON text
    std::optional<std::uint8_t> row;
  };
  // Only a JSON integer from 1 to 255 counts. "3.0" is refused although its value is whole, and a
  // quoted number is refused too.
  const Case cases[] = {{"3", 3},
                        {"0", std::nullopt},
                        {"-1", std::nullopt},
                        {"2.5", std::nullopt},
                        {"3.0", std::nullopt},
                        {"256", std::nullopt},
                        {"\"5\"", std::nullopt},
                        {"255", 255},
                        {"null", std::nullopt}};
  for (const Case& c : cases) {
    entries_.clear();
    Titled("W");
    Work("W", "rating", *read_json(c.rating));
    std::vector<WorkRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << c.rating;
    EXPECT_EQ(rows[0].rating, c.row) << c.rating;
    // Favourite follows the rating: any valid rating makes the work a favourite.
    EXPECT_EQ(rows[0].favourite, c.row.has_value()) << c.rating;
    EXPECT_EQ(work_row_json(rows[0])["rating"].dump(), c.row ? std::to_string(*c.row) : "null");
  }
}

TEST_F(WorkRowsTest, ReadOnlyForTheExactText) {
  Titled("A");
  // Only the exact text "read" marks a work read and fills read_at. "Read" does not.
  Work("A", "read-state", "read");
  Titled("B");
  Work("B", "read-state", "Read");
  Titled("C");
  std::vector<WorkRow> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].read);
  EXPECT_FALSE(rows[0].read_at.empty());
  EXPECT_FALSE(rows[1].read);
  EXPECT_EQ(rows[1].read_at, "");
  EXPECT_FALSE(rows[2].read);
}

TEST_F(WorkRowsTest, AnAttachmentCountsButOnlyTheExactMediaTypeIsAPdf) {
  Titled("A");
  Thing(cite::kAttachment, "F1", "work", "A");
  // The media type match is case-sensitive, so this attachment is counted but is not a PDF.
  Thing(cite::kAttachment, "F1", "media-type", "application/PDF");
  Thing(cite::kAttachment, "F2", "work", "A");
  Thing(cite::kAttachment, "F2", "media-type", "application/pdf");
  // The deleted attachment is neither counted nor taken as the PDF.
  Thing(cite::kAttachment, "F2", "deleted", true);
  std::vector<WorkRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].attachments, 1u);
  EXPECT_FALSE(rows[0].has_pdf);
}

TEST_F(WorkRowsTest, ANoteOfWhiteSpaceIsNoNoteInTheRowButStaysInTheDetail) {
  Titled("A");
  Thing(cite::kNote, "N1", "work", "A");
  Thing(cite::kNote, "N1", "body", " \n\u3000 ");
  std::vector<WorkRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].has_note);
  auto detail = work_detail(State(), "A");
  ASSERT_TRUE(detail);
  // The detail keeps the body byte for byte, although the row treats it as no note.
  EXPECT_EQ(detail->note, " \n\u3000 ");
}

TEST_F(WorkRowsTest, TheSurvivorOfAMergeCarriesWhatWasFoldedIntoIt) {
  Titled("A", "Kept");
  Titled("B", "Folded");
  // A "same" relation on the pair A:B folds B into A, so only A gets a row.
  Thing(cite::kPair, "A:B", "relation", "same");
  Thing(cite::kCollection, "C1", "name", "One");
  Thing(cite::kCollection, "C2", "name", "Gone");
  Thing(cite::kCollection, "C2", "deleted", true);
  Thing(cite::kMembership, "M2", "collection", "C1");
  Thing(cite::kMembership, "M2", "work", "B");
  Thing(cite::kMembership, "M1", "collection", "C1");
  Thing(cite::kMembership, "M1", "work", "A");
  Thing(cite::kMembership, "M3", "collection", "C2");
  Thing(cite::kMembership, "M3", "work", "A");
  Thing(cite::kMembership, "M4", "collection", "C1");
  Thing(cite::kMembership, "M4", "work", "B");
  Thing(cite::kMembership, "M4", "deleted", true);
  Thing(cite::kNote, "N1", "work", "B");
  Thing(cite::kNote, "N1", "body", "On the folded one");
  Thing(cite::kAttachment, "F1", "work", "B");
  Thing(cite::kAttachment, "F1", "media-type", "application/pdf");
  std::vector<WorkRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "A");
  EXPECT_TRUE(rows[0].has_note);
  EXPECT_EQ(rows[0].attachments, 1u);
  EXPECT_TRUE(rows[0].has_pdf);
  // One entry a live membership in a live collection, by membership id.
  EXPECT_EQ(rows[0].collections, (std::vector<std::string>{"C1", "C1"}));
  EXPECT_EQ(find_work_row(State(), "A", false), rows[0]);
  // The folded work has no row of its own to find.
  EXPECT_EQ(find_work_row(State(), "B", false), std::nullopt);
}

TEST_F(WorkRowsTest, TrashedWorksAreListedApart) {
  Titled("A");
  Titled("B");
  Work("B", "deleted", true);
  ASSERT_EQ(Rows(false).size(), 1u);
  EXPECT_EQ(Rows(false)[0].id, "A");
  ASSERT_EQ(Rows(true).size(), 1u);
  EXPECT_EQ(Rows(true)[0].id, "B");
}

TEST_F(WorkRowsTest, InlineLabelsForMissingAuthorsAndYears) {
  Titled("A");
  Titled("B");
  Work("B", "year", "1999");
  Titled("C");
  Work("C", "author", Json::array({{{"family", "Smith"}}}));
  std::vector<WorkRow> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // Without a title-only fallback, the label names what is missing: the author, the date, or both.
  EXPECT_EQ(rows[0].inline_label, "(no author, no date)");
  EXPECT_EQ(rows[1].inline_label, "(1999)");
  EXPECT_EQ(rows[2].inline_label, "(Smith, no date)");
}

WorkRow Row(std::string id, std::string author, std::string year, std::string title) {
  WorkRow row;
  row.id = std::move(id);
  row.author = std::move(author);
  row.year = std::move(year);
  row.title = std::move(title);
  return row;
}

TEST(LibraryOrderTest, AuthorAndTitleCaseBlindYearByBytesStable) {
  std::vector<WorkRow> rows = {
      Row("1", "smith", "2001", "B"),    Row("2", "Smith", "2001", "a"),
      Row("3", "Smith", "2001", "A"),    Row("4", "Smith", "", "z"),
      Row("5", "Smith", "c. 1900", "z"), Row("6", "\xC3\x89mile", "", "x"),
      Row("7", "Zola", "", "x"),
  };
  // The key is the author, case-blind, then the year by bytes, then the title, case-blind, and the
  // sort is stable. Among the Smiths, the empty year comes first, then 2001, then "c. 1900".
  // Within 2001, "a" and "A" keep their order ahead of "B".
  sort_rows(rows);
  std::vector<std::string> ids;
  for (const WorkRow& row : rows) ids.push_back(row.id);
  // "" before digits, letters after them; equal keys keep their order; É after Z.
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "3", "1", "5", "7", "6"}));
  // rows[1] is id 2 with title "a", rows[3] is id 1 with title "B": a comes before B once case is
  // ignored.
  EXPECT_TRUE(library_order(rows[1], rows[3]));
  EXPECT_FALSE(library_order(rows[1], rows[2]));
  // Ids 2 and 3 differ only in the title's case, so neither orders before the other.
  EXPECT_FALSE(library_order(rows[2], rows[1]));
}

TEST(CslNameTextTest, Examples) {
  struct Case {
    const char* name;  // JSON text
    std::optional<std::string> text;
  };
  // A non-blank literal wins, trimmed. A particle goes before the family name, and the given name
  // follows a comma. Blank or non-string parts are dropped, and a name that gives no text, or is
  // not an object, gives none.
  const Case cases[] = {
      {R"({"family":"van Beethoven","given":"Ludwig"})", "van Beethoven, Ludwig"},
      {R"({"non-dropping-particle":"de","family":"Gaulle","given":"Charles"})",
       "de Gaulle, Charles"},
      {R"({"given":"Plato"})", "Plato"},
      {R"({"literal":" World Health Organization ","family":"X"})", "World Health Organization"},
      {R"({"literal":"  ","family":" Smith ","given":" "})", "Smith"},
      {R"({"family":"","given":""})", std::nullopt},
      {R"({"family":3,"given":"Ann"})", "Ann"},
      {R"("Smith")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(csl_name_text(*read_json(c.name)), c.text) << c.name;
}

TEST_F(WorkRowsTest, DetailSortsFieldsIntoTextsAndStructures) {
  Titled("W", "Title");
  Work("W", "year", "1999");
  Work("W", "volume", 12);
  Work("W", "scale", 2.5);
  Work("W", "flag", false);
  Work("W", "nothing", nullptr);
  Work("W", "author", Json::array({{{"family", " "}}, {{"given", ""}}}));
  Work("W", "editor",
       Json::array({{{"family", "Doe"}, {"given", "J"}}, "x", {{"literal", "Org"}}}));
  Work("W", "publisher-place", Json::object());
  auto detail = work_detail(State(), "W");
  ASSERT_TRUE(detail);
  // Scalars become text and a null field is dropped. A name list joins its names' texts with "; "
  // and skips entries that are not objects. A list whose names all give no text, and an object,
  // are only named under "structured". The year also appears as "issued".
  EXPECT_EQ(work_detail_json(*detail).dump(),
            R"({"id":"W","fields":{"editor":"Doe, J; Org","flag":"false","issued":"1999",)"
            R"("scale":"2.5","title":"Title","volume":"12","year":"1999"},)"
            R"("structured":["author","publisher-place"],"trashed":false,"note":null})");
}

TEST_F(WorkRowsTest, ARowShowsATitleAsPlainTextAndTheDetailKeepsItsMarks) {
  const std::string title = "The <span class=\"nocase\">DNA</span> of <i>E. coli</i> < 5";
  Titled("W", title);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The row strips the markup tags but keeps the bare "<", which is not a tag.
  EXPECT_EQ(rows[0].title, "The DNA of E. coli < 5");
  auto detail = work_detail(State(), "W");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->fields.at("title"), title);  // what an edit starts from
}

TEST_F(WorkRowsTest, DetailIsOfTheExactId) {
  Titled("01ABC");
  // The id must match exactly, letter case included.
  EXPECT_EQ(work_detail(State(), "01abc").error().text, "No record 01abc");
  EXPECT_EQ(work_detail(State(), "nothing").error().text, "No record nothing");
}

TEST_F(WorkRowsTest, DetailJoinsTheLiveNotesWhole) {
  Titled("W");
  Thing(cite::kNote, "N2", "work", "W");
  Thing(cite::kNote, "N2", "body", "second ");
  Thing(cite::kNote, "N1", "work", "W");
  Thing(cite::kNote, "N1", "body", " first");
  Thing(cite::kNote, "N3", "work", "W");
  Thing(cite::kNote, "N3", "body", "gone");
  Thing(cite::kNote, "N3", "deleted", true);
  Work("W", "deleted", true);
  auto detail = work_detail(State(), "W");
  ASSERT_TRUE(detail);
  // Live notes are joined in the order of their ids, with a blank line between them and no
  // trimming. A trashed work still has a detail, marked trashed.
  EXPECT_EQ(detail->note, " first\n\nsecond ");
  EXPECT_TRUE(detail->trashed);
}

TEST(WorkRowJsonTest, KeysInDeclaredOrder) {
  WorkRow row = Row("W", "A", "2001", "T");
  row.collections = {"C"};
  // The keys follow the row's declared order, not sorted order, and unset fields keep their empty
  // values.
  EXPECT_EQ(work_row_json(row).dump(),
            R"({"id":"W","title":"T","author":"A","year":"2001","inline":"","kind":"",)"
            R"("read":false,"favourite":false,"rating":null,"has_note":false,"read_at":"",)"
            R"("has_pdf":false,"attachments":0,"added":"","collections":["C"]})");
}

}  // namespace
}  // namespace vesk::app

namespace vesk::app {
namespace {

TEST(WorkRowTextTest, IsWhatWritingTheRecordGives) {
  WorkRow plain;
  plain.id = "W1";
  plain.title = "Title";
  plain.author = "Smith";
  plain.year = "2020";
  plain.inline_label = "(Smith, 2020)";
  plain.kind = "book";
  WorkRow odd = plain;
  // This row holds quotes, a backslash, control characters and bytes that are not valid UTF-8, to
  // test the writer's escaping.
  odd.title = "Say \"hi\"\\ \t\x01 caf\xC3\xA9 \xE2\x80\xA8";
  odd.author = "bad \xFF\xFE utf-8";
  odd.read = true;
  odd.favourite = true;
  odd.rating = 255;
  odd.has_note = true;
  odd.read_at = "2024-03-05T10:00:00Z";
  odd.has_pdf = true;
  odd.attachments = 12345678901234ull;
  odd.added = "2024-03-05";
  odd.collections = {"C1", "C\"2", "C1"};
  WorkRow empty;
  for (const WorkRow& row : {plain, odd, empty}) {
    // The direct writer must give exactly the bytes that writing the row's JSON gives, for a plain
    // row, this odd row and an empty row.
    EXPECT_EQ(work_row_text(row), write_lossy_json(work_row_json(row))) << row.title;
  }
}

}  // namespace
}  // namespace vesk::app
