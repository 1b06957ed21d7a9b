/*
 * Checks the helpers that turn a citation item's JSON fields, and an EntityState's per-field write
 * stamps, into display text. Each case is built from a JSON literal, so it reads as the stored
 * record would. Together they fix which JSON types count as text, how authors and years are
 * chosen, and which fallbacks apply when a field is absent, empty or of the wrong type.
 */
#include "vesk/cite/curation/labels.hpp"

#include <gtest/gtest.h>

#include "vesk/testing/log_entries.hpp"

namespace vesk::cite {
namespace {

using testing::at;

// Every caller passes an object literal, which is taken as a field map.
Json::object_t item(const char* json) { return Json::parse(json).get<Json::object_t>(); }

// Only strings and numbers give text: strings come back untrimmed and numbers in their JSON
// spelling. Every other type and every absent name gives "", and lookup is case sensitive.
TEST(LabelsTest, FieldText) {
  Json::object_t fields =
      item(R"({"s":" padded ","i":42,"n":-7,"d":2.5,"t":true,"z":null,"a":[1],"o":{}})");
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"s", " padded "}, {"i", "42"}, {"n", "-7"}, {"d", "2.5"}, {"t", ""},
               {"z", ""},         {"a", ""},   {"o", ""},   {"S", ""},    {"absent", ""}};
  for (const Case& c : cases) EXPECT_EQ(field_text(fields, c.name), c.text) << c.name;
}

// Only a first element of the first date is used. A number or a string there gives the year, while
// null or true gives "" without falling back. The "year" field, numeric or text, applies only when
// no first element exists.
TEST(LabelsTest, YearComesFromTheFirstDateWhenItHasAFirstPart) {
  struct Case {
    const char* item;
    const char* year;
  } cases[] = {
      {R"({"issued":{"date-parts":[[2020,5,1]]}})", "2020"},
      {R"({"issued":{"date-parts":[["2020"]]}})", "2020"},
      {R"({"issued":{"date-parts":[[null]]},"year":"1999"})", ""},
      {R"({"issued":{"date-parts":[[true]]},"year":"1999"})", ""},
      {R"({"issued":{"date-parts":[[2001],[2002]]},"year":"1999"})", "2001"},
      {R"({"issued":{"literal":"circa 1900"},"year":"1900"})", "1900"},
      {R"({"issued":{"date-parts":[]},"year":1999})", "1999"},
      {R"({"issued":{"date-parts":[[]]},"year":"1999"})", "1999"},
      {R"({"issued":{"date-parts":["2020"]},"year":"1999"})", "1999"},
      {R"({"issued":"2020","year":"1999"})", "1999"},
      {R"({})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(work_year(item(c.item)), c.year) << c.item;
}

// One name stands alone, two are joined by "and", and three or more give the first plus "et al.".
// A non-dropping particle is trimmed and put in front, and a dropping particle is left out. An
// empty literal drops the whole entry, while a non-string literal is ignored. Non-object entries
// are skipped before counting.
TEST(LabelsTest, AuthorLabel) {
  struct Case {
    const char* authors;
    const char* label;
  } cases[] = {
      {R"([{"family":"Smith","given":"Ann"}])", "Smith"},
      {R"([{"family":"Smith"},{"family":"Jones"}])", "Smith and Jones"},
      {R"([{"family":"Smith"},{"family":"Jones"},{"family":"Brown"}])", "Smith et al."},
      {R"([{"family":"Gogh","non-dropping-particle":" van ","given":"Vincent"}])", "van Gogh"},
      {R"([{"family":"","non-dropping-particle":"van"}])", ""},
      {R"([{"family":"Smith","dropping-particle":"de"}])", "Smith"},
      {R"([{"literal":"","family":"Hidden"},{"family":"Jones"}])", "Jones"},
      {R"([{"literal":"The Group","family":"Ignored"}])", "The Group"},
      {R"([{"literal":7,"family":"Smith"}])", "Smith"},
      {R"([{"given":"Ann"}])", ""},
      {R"(["Smith",{"family":"Jones"}])", "Jones"},
      {R"({"family":"Smith"})", ""},
      {R"([])", ""},
  };
  for (const Case& c : cases) {
    Json::object_t fields{{"author", Json::parse(c.authors)}};
    EXPECT_EQ(author_label(fields), c.label) << c.authors;
  }
  EXPECT_EQ(author_label({}), "");
}

// A missing year reads "no date", and a missing author is dropped unless both are missing. Nothing
// is trimmed or escaped.
TEST(LabelsTest, CitationLabel) {
  EXPECT_EQ(citation_label("Smith and Jones", "2020"), "(Smith and Jones, 2020)");
  EXPECT_EQ(citation_label("Smith", ""), "(Smith, no date)");
  EXPECT_EQ(citation_label("", "2020"), "(2020)");
  EXPECT_EQ(citation_label("", ""), "(no author, no date)");
  EXPECT_EQ(citation_label(" <b>", " 2020 "), "( <b>,  2020 )");
}

// A non-empty stored date-added, text or number, wins. Otherwise the earliest stamp of any field
// is printed in UTC seconds, so 5000 ms gives 00:00:05. Milliseconds are cut, not rounded:
// 1709647629999 prints :09.
TEST(LabelsTest, DateAddedIsStoredElseTheOldestStandingWrite) {
  EntityState view;
  view.fields = item(R"({"date-added":"yesterday","title":"T"})");
  view.stamps = {{"date-added", at(9000)}, {"title", at(5000)}};
  EXPECT_EQ(date_added_label(view), "yesterday");
  view.fields["date-added"] = 5;
  EXPECT_EQ(date_added_label(view), "5");
  view.fields["date-added"] = "";
  EXPECT_EQ(date_added_label(view), "1970-01-01T00:00:05Z");
  view.fields.erase("date-added");
  view.stamps = {{"a", at(1709647629999)}, {"b", at(1709647630000)}};
  EXPECT_EQ(date_added_label(view), "2024-03-05T14:07:09Z");
  view.stamps.clear();
  EXPECT_EQ(date_added_label(view), "");
}

// Only the exact string "read" with a stamp on read-state gives a label, which is that stamp cut
// to seconds.
TEST(LabelsTest, ReadAtIsTheStampOfMarkingRead) {
  EntityState view;
  view.fields = item(R"({"read-state":"read"})");
  view.stamps = {{"read-state", at(1709647629999)}};  // 2024-03-05 14:07:09.999
  EXPECT_EQ(read_state_label(view), "2024-03-05T14:07:09Z");
  for (const char* other : {R"("unread")", R"("Read")", "true", "null"}) {
    view.fields["read-state"] = Json::parse(other);
    EXPECT_EQ(read_state_label(view), "") << other;
  }
  view.fields["read-state"] = "read";
  view.stamps.clear();
  EXPECT_EQ(read_state_label(view), "");
}

}  // namespace
}  // namespace vesk::cite
