/*
 * Tests read_csl_item, which checks a CSL item held as Json and gives back its normalized form,
 * against two tables: objects it accepts, each paired with the Json it must return, and objects it
 * refuses, each paired with the exact sentence print_cite_error makes of the failure. Every case
 * is parsed through the local item helper, so a malformed case shows up as a failed expectation
 * that carries its text. plain_text, which strips rich-text marks, is tested alongside.
 */
#include "vesk/cite/formats/csl_item.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

// Parses a case's JSON text. On failure it records an expectation naming the text and returns a
// default Json, so the comparison that follows fails instead of dereferencing an empty result.
Json item(const char* text) {
  auto parsed = read_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// One accepted case: the item as given and the Json that read_csl_item must return for it.
struct Accepted {
  const char* object;
  const char* read;
};

// The table traces the normalizing rules. Numbers in text variables and in name parts become
// texts. Unknown members, members not in the item schema and nulls are dropped. Date parts given
// as texts are trimmed and read as numbers, and a part stops at its first non-number. Each end of
// a range is cut to the shorter end's length, so [[1998,2],[1999]] gives [[1998],[1999]]. An end
// of [0] is instead padded with zeros to the other end's length, so [[1998,2],[0]] gives
// [[1998,2],[0,0]].
TEST(CslItemTest, AcceptsWhatPeersWrite) {
  const Accepted cases[] = {
      {R"({"id":"W1","type":"book","title":"T"})", R"({"id":"W1","type":"book","title":"T"})"},
      // numbers in text variables become texts, as JavaScript writes them
      {R"({"volume":3,"page":12,"edition":2.0,"title":1.5})",
       R"({"volume":"3","page":"12","edition":"2","title":"1.5"})"},
      {R"({"id":7})", R"({"id":"7"})"},
      // unknown members and null values are dropped
      {R"({"keys":[{"kind":"doi"}],"_related":{},"deleted":true,"rating":4,"title":null})", "{}"},
      {R"({"citation-number":"3","year-suffix":"a","locator":"12"})", "{}"},
      {R"({"author":[{"family":"Gogh","given":"Vincent","non-dropping-particle":"van"},)"
       R"({"literal":"WHO"},{}]})",
       R"({"author":[{"family":"Gogh","given":"Vincent","non-dropping-particle":"van"},)"
       R"({"literal":"WHO"},{}]})"},
      {R"({"editor":[{"family":"Mao","given":"Zedong","static-ordering":true,"suffix":3,)"
       R"("isInstitution":1,"comma-suffix":false}]})",
       R"({"editor":[{"comma-suffix":false,"family":"Mao","given":"Zedong",)"
       R"("static-ordering":true,"suffix":"3"}]})"},
      {R"({"author":[]})", R"({"author":[]})"},
      {R"({"issued":{"date-parts":[[2020,"3"," 14 "]],"season":2,"circa":true}})",
       R"({"issued":{"circa":true,"date-parts":[[2020,3,14]],"season":2}})"},
      // a date part ends at the first member that is not a number
      {R"({"issued":{"date-parts":[["2020",""],[2021,"abc",5]]}})",
       R"({"issued":{"date-parts":[[2020],[2021]]}})"},
      {R"({"issued":{"raw":"2020-03-01"},"accessed":{"literal":"circa 2000"},)"
       R"("submitted":{"literal":1999},"event-date":{}})",
       R"({"accessed":{"literal":"circa 2000"},"event-date":{},)"
       R"("issued":{"raw":"2020-03-01"},"submitted":{"literal":"1999"}})"},
      {R"({"issued":{"date-parts":[[2020]],"season":"Spring","circa":"1","extra":1}})",
       R"({"issued":{"circa":"1","date-parts":[[2020]],"season":"Spring"}})"},
      // the two ends of a range as the processor takes them: alike in length
      {R"({"issued":{"date-parts":[[1998,2],[1999]]}})",
       R"({"issued":{"date-parts":[[1998],[1999]]}})"},
      {R"({"issued":{"date-parts":[[1998,2],[0]]}})",
       R"({"issued":{"date-parts":[[1998,2],[0,0]]}})"},
      {R"({"issued":{"date-parts":[[1885],[1888,5,1]]}})",
       R"({"issued":{"date-parts":[[1885],[1888]]}})"},
  };
  // ASSERT_TRUE comes before *read, because a refused read has no value to compare.
  for (const auto& c : cases) {
    auto read = read_csl_item(item(c.object));
    ASSERT_TRUE(read) << c.object << ": " << print_cite_error(read.error());
    EXPECT_EQ(*read, item(c.read)) << c.object;
  }
}

// The nocase span, the styled span, i and sup lose their tags but keep their content. A lone '<'
// and an em pair are left exactly as written, so only the marks the function recognizes are
// removed.
TEST(CslItemTest, PlainTextLeavesOutRichTextMarks) {
  EXPECT_EQ(plain_text("The <span class=\"nocase\">DNA</span> of <i>E. coli</i>"),
            "The DNA of E. coli");
  EXPECT_EQ(plain_text("<span style=\"font-variant: small-caps;\">A</span><sup>2</sup>"), "A2");
  EXPECT_EQ(plain_text("x < y <em>z</em> <"), "x < y <em>z</em> <");
  EXPECT_EQ(plain_text(""), "");
}

// One refused case: the input and the exact sentence that print_cite_error must produce for it.
struct Refused {
  const char* object;
  const char* reason;
};

// The sentence names the variable and, for a name, the field at fault, e.g. "a name in translator
// has a given that is not text". An object or a list is refused where text is required, whereas a
// number there is accepted as text, as the first test shows.
TEST(CslItemTest, RefusesWhatTheProcessorCannotTake) {
  const Refused cases[] = {
      {R"("W1")", "the item is not an object"},
      {R"({"author":"Smith"})", "author is not a list of names"},
      {R"({"author":{"family":"Smith"}})", "author is not a list of names"},
      {R"({"editor":["Smith"]})", "a name in editor is not an object"},
      {R"({"author":[null]})", "a name in author is not an object"},
      {R"({"author":[{"family":["Smith"]}]})", "a name in author has a family that is not text"},
      {R"({"translator":[{"given":true}]})", "a name in translator has a given that is not text"},
      {R"({"title":{"main":"T"}})", "title is not text"},
      {R"({"title":["T",1]})", "title is not text"},
      {R"({"language":false})", "language is not text"},
      {R"({"id":["W1"]})", "id is not text"},
      {R"({"issued":"2020"})", "issued is not a date"},
      {R"({"issued":2020})", "issued is not a date"},
      {R"({"accessed":[2020]})", "accessed is not a date"},
      {R"({"issued":{"date-parts":"2020"}})",
       "issued has date-parts that are not lists of numbers"},
      {R"({"issued":{"date-parts":[2020]}})",
       "issued has date-parts that are not lists of numbers"},
      {R"({"issued":{"raw":["2020"]}})", "issued has a raw that is not text"},
  };
  for (const auto& c : cases) {
    auto read = read_csl_item(item(c.object));
    // ASSERT_FALSE guards read.error(): a successful read has no error to print.
    ASSERT_FALSE(read) << c.object;
    EXPECT_EQ(print_cite_error(read.error()), c.reason) << c.object;
  }
}

}  // namespace
}  // namespace vesk::cite
