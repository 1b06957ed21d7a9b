/*
 * Tests the conversion of BibTeX entries into CSL JSON items. Each test builds an entry through
 * the helpers below, converts it, and then compares either the whole item or single fields. The
 * tests cover type mapping, how shared CSL variables are assigned and renamed, dates, rich versus
 * plain text, names, keywords and the handling of tildes.
 */
#include "vesk/cite/formats/bibtex_items.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

// Every entry gets the citation key "k", which is why every expected item carries "id":"k".
Json item_of(std::string type, std::map<std::string, std::string> fields) {
  return bibtex_entry_to_csl({std::move(type), "k", std::move(fields)});
}

Json name(std::string_view text) { return bibtex_name_to_csl(text); }

TEST(BibtexItemsTest, MapsEveryTypeAndDefaultsToDocument) {
  // Types not in the table, such as "online" and the empty string, fall back to "document".
  const std::pair<const char*, const char*> types[] = {
      {"article", "article-journal"},
      {"book", "book"},
      {"booklet", "pamphlet"},
      {"conference", "paper-conference"},
      {"inbook", "chapter"},
      {"incollection", "chapter"},
      {"inproceedings", "paper-conference"},
      {"manual", "report"},
      {"mastersthesis", "thesis"},
      {"misc", "document"},
      {"phdthesis", "thesis"},
      {"proceedings", "book"},
      {"techreport", "report"},
      {"unpublished", "manuscript"},
      {"online", "document"},
      {"", "document"},
  };
  // Streaming the BibTeX type makes a failing row name itself.
  for (auto [bibtex, csl] : types) EXPECT_EQ(item_of(bibtex, {})["type"], csl) << bibtex;
}

// The std::map iterates keys in byte order: address, booktitle, journal, location, organization,
// publisher. In each pair that competes for one CSL variable, the earlier key wins it. The later
// key is kept under a "bibtex-" prefix. So booktitle beats journal, organization beats publisher,
// and address beats location.
TEST(BibtexItemsTest, FirstFieldInByteOrderTakesASharedVariable) {
  Json item = item_of("inproceedings", {{"booktitle", "B"},
                                        {"journal", "J"},
                                        {"organization", "O"},
                                        {"publisher", "P"},
                                        {"location", "L"},
                                        {"address", "A"}});
  EXPECT_EQ(item, Json::parse(R"({"id":"k","type":"paper-conference",
      "container-title":"B","bibtex-journal":"J","publisher":"O","bibtex-publisher":"P",
      "publisher-place":"A","bibtex-location":"L"})"));
}

// An empty author and keywords made only of separators produce no field at all, while an empty
// title or howpublished is kept as "".
TEST(BibtexItemsTest, SpecialFieldsAndUnmappedOnes) {
  Json item = item_of("misc", {{"number", "7"},
                               {"eprint", "math/0307200v3"},
                               {"crossref", "{Whole}"},
                               {"file", "C\\:\\\\a~b.pdf"},
                               {"type", "Note"},
                               {"id", "x"},
                               {"title", ""},
                               {"howpublished", ""},
                               {"pages", "1--10"},
                               {"url", "http://x.org/~me"},
                               {"author", ""},
                               {"keywords", ";,"}});
  // Here number becomes issue and eprint takes number. Braces around crossref are stripped, while
  // file keeps its backslashes and tilde verbatim. The type, id and howpublished fields are kept
  // under a "bibtex-" prefix, and "--" in pages becomes an en dash.
  EXPECT_EQ(item, Json::parse(R"({"id":"k","type":"document","issue":"7",
      "number":"math/0307200v3","crossref":"Whole","bibtex-file":"C\\:\\\\a~b.pdf",
      "bibtex-type":"Note","bibtex-id":"x","title":"","bibtex-howpublished":"",
      "page":"1–10","URL":"http://x.org/~me"})"));
}

TEST(BibtexItemsTest, IssuedFromDateElseYearAndMonth) {
  struct Case {
    std::map<std::string, std::string> fields;
    const char* issued;  // nullptr: no issued
  };
  // A date field wins over year and month unless it yields nothing, as with "n.d.". A bad month
  // drops only the month. A year with trailing letters, two signs or overflow gives no issued at
  // all. A month alone also gives none. Inside a date, month 13 is kept, a time suffix is ignored,
  // and at most three parts are read.
  const Case cases[] = {
      {{{"year", "2020"}, {"month", "sep"}}, "[[2020,9]]"},
      {{{"year", " 2020 "}, {"month", "Sept."}}, "[[2020,9]]"},
      {{{"year", "2020"}, {"month", "January"}}, "[[2020,1]]"},
      {{{"year", "2020"}, {"month", "13"}}, "[[2020]]"},
      {{{"year", "2020"}, {"month", "03"}}, "[[2020,3]]"},
      {{{"year", "2020"}, {"month", "{Mai}"}}, "[[2020]]"},
      {{{"year", "2020"}, {"month", "M\xC3\xA4rz"}}, "[[2020]]"},
      {{{"year", "2020"}, {"month", "10~jan"}}, "[[2020]]"},
      {{{"year", "-44"}}, "[[-44]]"},
      {{{"year", "+1999"}}, "[[1999]]"},
      {{{"year", "2020a"}}, nullptr},
      {{{"year", "+-3"}}, nullptr},
      {{{"year", "99999999999999999999"}}, nullptr},
      {{{"date", "2021-03"}, {"year", "1999"}}, "[[2021,3]]"},
      {{{"date", "n.d."}, {"year", "1999"}}, "[[1999]]"},
      {{{"date", "2020-05-17"}}, "[[2020,5,17]]"},
      {{{"date", "2020/5"}}, "[[2020,5]]"},
      {{{"date", "2020-05-17T10:00"}}, "[[2020,5]]"},
      {{{"date", "2020--05"}}, "[[2020,5]]"},
      {{{"date", "2020-13"}}, "[[2020,13]]"},
      {{{"date", "1-2-3-4"}}, "[[1,2,3]]"},
      // A "/" between two ISO dates is a range; each end reads as a date does.
      {{{"date", "1885/1888"}, {"year", "1885"}}, "[[1885],[1888]]"},
      {{{"date", " 1998-02 / 1999 "}}, "[[1998,2],[1999]]"},
      {{{"date", "2020-05-01/2020-05-03"}}, "[[2020,5,1],[2020,5,3]]"},
      {{{"date", "1998/.."}}, "[[1998],[0]]"},
      {{{"date", "1998-02/"}}, "[[1998,2],[0]]"},
      {{{"date", "0850/0900"}}, "[[850],[900]]"},
      {{{"date", "850/900"}}, "[[850,900]]"},  // no four-digit years: one date
      {{{"date", "1885/1888/1890"}}, "[[1885,1888,1890]]"},
      {{{"date", "../1998"}}, "[[1998]]"},
      {{{"date", "99999999999999999999/2000"}}, "[[2000]]"},
      {{{"month", "may"}}, nullptr},
  };
  for (const auto& c : cases) {
    Json item = item_of("misc", c.fields);
    // Year, month and date are consumed even when they fail to parse, so none of them is ever kept
    // aside under a "bibtex-" prefix.
    EXPECT_FALSE(item.contains("bibtex-year") || item.contains("bibtex-month") ||
                 item.contains("bibtex-date"));
    if (c.issued == nullptr) {
      EXPECT_FALSE(item.contains("issued")) << item;
    } else {
      EXPECT_EQ(item["issued"], Json({{"date-parts", Json::parse(c.issued)}})) << item;
    }
  }
}

// Only title and booktitle become rich text: braces turn into a nocase span, \emph into <i>, and
// \textsc into a small-caps span. Journal, annotation and pages drop their commands and braces
// instead, and author names are decoded as well.
TEST(BibtexItemsTest, ProseTakesRichTextAndOtherFieldsPlainText) {
  Json item = item_of("inproceedings", {{"title", "The {DNA} of \\emph{E. coli}"},
                                        {"booktitle", "\\textsc{Proc.} {IEEE}"},
                                        {"journal", "\\emph{J}"},
                                        {"annotation", "A \\texttt{set} with {three}."},
                                        {"pages", "\\textbf{1}--2"},
                                        {"author", "\\textsc{Knuth}, Donald"}});
  EXPECT_EQ(item["title"], "The <span class=\"nocase\">DNA</span> of <i>E. coli</i>");
  EXPECT_EQ(item["container-title"],
            "<span style=\"font-variant:small-caps;\">Proc.</span> <span "
            "class=\"nocase\">IEEE</span>");
  EXPECT_EQ(item["bibtex-journal"], "J");  // kept aside, so no style shows it
  EXPECT_EQ(item["bibtex-annotation"], "A set with three.");
  EXPECT_EQ(item["page"], "1–2");
  EXPECT_EQ(item["author"], Json::parse(R"([{"family":"Knuth","given":"Donald"}])"));
}

// Date parts must be JSON integers; a float such as 2020.0 would fail here.
TEST(BibtexItemsTest, DatePartsAreIntegers) {
  Json issued = item_of("misc", {{"year", "2020"}})["issued"]["date-parts"][0][0];
  EXPECT_TRUE(issued.is_number_integer());
  EXPECT_FALSE(issued.is_number_float());
}

// The word "and" is matched case-insensitively and must have whitespace, including tabs or
// newlines, on both sides. Inside braces it does not split. Empty pieces are dropped. A trailing
// "and" with nothing after it stays part of the last name, so "Sandy and" reads as given "Sandy"
// and family "and".
TEST(BibtexItemsTest, SplitsNamesAtAndOutsideBraces) {
  struct Case {
    const char* raw;
    const char* names;
  };
  const Case cases[] = {
      {"Smith, John and {World Health Organization} and others",
       R"([{"family":"Smith","given":"John"},{"literal":"World Health Organization"},
           {"literal":"others"}])"},
      {"A and B", R"([{"family":"A"},{"family":"B"}])"},
      {"A AND b\tAnd\nC", R"([{"family":"A"},{"family":"b"},{"family":"C"}])"},
      {"{A and B}", R"([{"literal":"A and B"}])"},
      {"A and and B", R"([{"family":"A"},{"family":"B"}])"},
      {"Anderson and Sandy and", R"([{"family":"Anderson"},{"family":"and","given":"Sandy"}])"},
      {"A} and B", R"([{"family":"and B","given":"A"}])"},  // a stray brace stops splitting
      {"", "[]"},
      {" and ", "[]"},
  };
  // A name made of a single braced group, or the word "others", comes back as a literal.
  for (const auto& c : cases) EXPECT_EQ(split_bibtex_names(c.raw), Json::parse(c.names)) << c.raw;
}

TEST(BibtexItemsTest, ReadsOneName) {
  struct Case {
    const char* text;
    const char* csl;
  };
  // Parts are separated by commas at brace depth zero. One comma means "Last, First". Two commas
  // mean "Last, Suffix, First", and any further commas stay in the given name. An empty suffix
  // part is omitted, but an empty given name is kept as "".
  const Case cases[] = {
      {"others", R"({"literal":"others"})"},
      {"OTHERS", R"({"literal":"others"})"},
      {"{Barnes} {Noble}", R"({"family":"Noble","given":"Barnes"})"},  // two groups, no literal
      {"{G{\\'e}rard-Varet}, Louis-Andr{\\'e}",
       R"({"family":"Gérard-Varet","given":"Louis-André"})"},
      {"{a\\}b\\{c}", R"({"literal":"a}b{c"})"},  // escaped braces open and close nothing
      {"Knuth", R"({"family":"Knuth"})"},
      {"Donald E. Knuth", R"({"family":"Knuth","given":"Donald E."})"},
      {"Ludwig van Beethoven", R"({"family":"van Beethoven","given":"Ludwig"})"},
      {"van Beethoven", R"({"family":"Beethoven","given":"van"})"},
      {"Jean de La Fontaine", R"({"family":"Fontaine","given":"Jean de La"})"},
      {"{\\'E}mile Zola", R"({"family":"Zola","given":"Émile"})"},
      {"\xC3\xA9mile zola", R"({"family":"zola","given":"émile"})"},
      {"von Beethoven, Ludwig", R"({"family":"von Beethoven","given":"Ludwig"})"},
      {"Strunk, Jr., William", R"({"family":"Strunk","given":"William","suffix":"Jr."})"},
      {"Roediger, III, Henry L.", R"({"family":"Roediger","given":"Henry L.","suffix":"III"})"},
      {"Beethoven, II, Ludwig van",
       R"({"family":"Beethoven","given":"Ludwig","non-dropping-particle":"van","suffix":"II"})"},
      {"von Last, Jr, First", R"({"family":"von Last","given":"First","suffix":"Jr"})"},
      {"A, B, C, D", R"({"family":"A","given":"C, D","suffix":"B"})"},
      {"King, Jr.,", R"({"family":"King","given":"","suffix":"Jr."})"},
      {"Smith, , John", R"({"family":"Smith","given":"John"})"},
      {"Smith,", R"({"family":"Smith","given":""})"},
      {"{Smith, Jr.}, John", R"({"family":"Smith, Jr.","given":"John"})"},
      {"Frank G. {Bennett, Jr.}", R"({"family":"Bennett, Jr.","given":"Frank G."})"},
      {"Fran{\\,c}ois Grize", R"({"family":"Grize","given":"Fran\\,cois"})"},
      {"Smith, John {and, so}", R"({"family":"Smith","given":"John and, so"})"},
      {"Gaulle, Charles de",
       R"({"family":"Gaulle","given":"Charles","non-dropping-particle":"de"})"},
      {"Beethoven, Ludwig van",
       R"({"family":"Beethoven","given":"Ludwig","non-dropping-particle":"van"})"},
      {"Bergh, Jan Van Der",
       R"({"family":"Bergh","given":"Jan","non-dropping-particle":"Van Der"})"},
      {"Vall\\'ee, Ch. De", R"({"family":"Vallée","given":"Ch.","non-dropping-particle":"De"})"},
      {"Fontaine, Jean de La", R"({"family":"Fontaine","given":"Jean de La"})"},
      {"X, de", R"({"family":"X","given":"de"})"},  // never the first word
      {"D.~E. Knuth", "{\"family\":\"Knuth\",\"given\":\"D.\u00a0E.\"}"},
      {"Ji{\\v r}{\\'\\i} Zlatu{\\v s}ka", R"({"family":"Zlatuška","given":"Jiří"})"},
      {"Jean {de La} Fontaine", R"({"family":"Fontaine","given":"Jean de La"})"},
      {"Big\\-e\\-low, R.\\ Q.", R"({"family":"Bigelow","given":"R. Q."})"},
      {"R.\\ Q. Bige\\-low", R"({"family":"Bigelow","given":"R. Q."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(name(c.text), Json::parse(c.csl)) << c.text;
}

TEST(BibtexItemsTest, SplitsKeywordsAtCommasAndSemicolons) {
  // Braces do not protect separators here: "{b; c}" still yields "b" and "c". Pieces are trimmed,
  // accents are decoded, and empty pieces are dropped.
  EXPECT_EQ(split_keywords(" a, {b; c} ;; d\\'e ,"),
            (std::vector<std::string>{"a", "b", "c", "dé"}));
  EXPECT_TRUE(split_keywords(";,").empty());
  // The BibTeX field "keywords" becomes the CSL array "keyword".
  EXPECT_EQ(item_of("misc", {{"keywords", "x;y"}})["keyword"], Json({"x", "y"}));
}

TEST(BibtexItemsTest, TildeStaysInAddressesAndPaths) {
  // Fields holding addresses or paths keep "~" literally, while prose fields turn it into a
  // no-break space.
  for (const char* field : {"url", "doi", "eprint", "file"}) {
    EXPECT_EQ(tilde_in_field(field), Tilde::AsWritten) << field;
  }
  EXPECT_EQ(tilde_in_field("title"), Tilde::NoBreakSpace);
  EXPECT_EQ(item_of("misc", {{"doi", "10.1/a~b"}})["DOI"], "10.1/a~b");
}

}  // namespace
}  // namespace vesk::cite
