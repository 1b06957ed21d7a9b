/*
 * Checks the BibTeX writer by the exact text and dropped-field list that `export_bibtex` returns
 * for JSON items, and by the helpers for names, keys, headers and drop reports. Many cases then
 * feed the writer's text to `parse_bibtex` and expect the same item back, so writer and reader are
 * tested as a pair. Fields the writer cannot express land in `dropped` with a reason string, and
 * the two shared reasons are fixed below.
 */
#include "vesk/cite/formats/bibtex_writer.hpp"

#include <gtest/gtest.h>

#include "vesk/cite/formats/bibtex_reader.hpp"

namespace vesk::cite {
namespace {

// Reason given for a field whose name cannot become a BibTeX field name.
constexpr const char* kNoField = "BibTeX has no field for it";
// Reason given when a second member maps to a BibTeX field already written; the first one in
// member order wins.
constexpr const char* kRepeated =
    "the entry already has a field of that name, and BibTeX keeps one";

// Parses a JSON array and copies its elements into the vector `export_bibtex` takes.
BibtexOutput write(const char* items_json) {
  Json items = Json::parse(items_json);
  std::vector<Json> list(items.begin(), items.end());
  return export_bibtex(list);
}

// What the reader makes of the writer's text for these items.
BibtexParse write_and_read(const Json& items) {
  // Returns the reader's whole parse, including its problems, so tests can demand that none were
  // reported.
  std::vector<Json> list(items.begin(), items.end());
  return parse_bibtex(export_bibtex(list).text);
}

// An id that is missing or not a string becomes the key "untitled", as does an item that is not an
// object (the 3). Types map to BibTeX entries (report to techreport, article-newspaper to article,
// webpage and no type to misc). Entries without fields keep the header line and the closing brace.
TEST(BibtexWriterTest, KeysTypesAndEmptyEntries) {
  auto out = write(R"([{"title":"a"},{"type":"book","id":"k"},{"id":7,"type":"report"},
                      {"type":"article-newspaper","id":"n"},{"type":"webpage","id":"w"}, 3])");
  EXPECT_EQ(out.text,
            "@misc{untitled,\n  title = {a}\n}\n\n"
            "@book{k,\n}\n\n"
            "@techreport{untitled,\n}\n\n"
            "@article{n,\n}\n\n"
            "@misc{w,\n}\n\n"
            "@misc{untitled,\n}\n\n");
  EXPECT_TRUE(out.dropped.empty());
}

// container-title is written as booktitle for a book and as journal for an article.
TEST(BibtexWriterTest, ContainerTitleFollowsTheBibtexType) {
  auto out = write(R"([{"id":"b","type":"book","container-title":"C"},
                      {"id":"a","type":"article-journal","container-title":"C"}])");
  EXPECT_EQ(out.text,
            "@book{b,\n  booktitle = {C}\n}\n\n"
            "@article{a,\n  journal = {C}\n}\n\n");
}

// Fields follow the order the Json object yields its members, which here is byte order (DOI before
// URL before abstract). Names are padded to the widest, abstract at 8, and width is counted in
// characters, not bytes. A non-string abstract is written as its JSON text with escaped braces.
// Non-string keywords are skipped, and only year and month come from the date.
TEST(BibtexWriterTest, LaysFieldsOutInMemberOrderPaddedToTheWidestName) {
  auto out = write(R"([{"id":"k","type":"chapter","DOI":"10.1/x~y","URL":"http://h/~me",
      "issued":{"date-parts":[[2020,3,14]]},"page":"1–2","volume":12,
      "bibtex-t\u00eftle":"x","abstract":{"a":[1,"b"]},"keyword":["k_1","k2",3]}])");
  EXPECT_EQ(out.text,
            "@incollection{k,\n"
            "  doi      = {10.1/x~y},\n"
            "  url      = {http://h/~me},\n"
            "  abstract = {\\{\"a\":[1,\"b\"]\\}},\n"
            "  tïtle    = {x},\n"  // six bytes, padded as five characters
            "  year     = {2020},\n"
            "  month    = {3},\n"
            "  keywords = {k\\_1, k2},\n"
            "  pages    = {1–2},\n"
            "  volume   = {12}\n"
            "}\n\n");
}

// Only integer date parts are written; the day is ignored. A string year loses only the year, and
// floats, out-of-range numbers, empty lists, raw dates and plain strings write no date field and
// drop nothing.
TEST(BibtexWriterTest, DatesNeedIntegerParts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"date-parts":[[2020,3,14]]})", "  year  = {2020},\n  month = {3}\n"},
      {R"({"date-parts":[[-44]]})", "  year = {-44}\n"},
      {R"({"date-parts":[["2020",3]]})", "  month = {3}\n"},
      {R"({"date-parts":[[2020.0]]})", ""},
      {R"({"date-parts":[[18446744073709551615]]})", ""},
      {R"({"date-parts":[[]]})", ""},
      {R"({"date-parts":[]})", ""},
      {R"({"raw":"2020"})", ""},
      {R"("2020")", ""},
  };
  // Each case's fields sit between a fixed `@misc{k,` head and the closing brace.
  for (auto [issued, fields] : cases) {
    Json item = {{"id", "k"}, {"issued", Json::parse(issued)}};
    auto out = export_bibtex(std::vector<Json>{item});
    EXPECT_EQ(out.text, std::string("@misc{k,\n") + fields + "}\n\n") << issued;
    EXPECT_TRUE(out.dropped.empty());
  }
}

// Two date-parts become one ISO range with zero-padded months, days and four-digit years (850
// gives 0850). An end of [0] or [0,0] becomes an open end "..".
TEST(BibtexWriterTest, RangesAreWrittenAsOneIsoDate) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"date-parts":[[1885],[1888]]})", "  date = {1885/1888}\n"},
      {R"({"date-parts":[[1998,2],[1999]]})", "  date = {1998-02/1999}\n"},
      {R"({"date-parts":[[2020,5,1],[2020,5,3]]})", "  date = {2020-05-01/2020-05-03}\n"},
      {R"({"date-parts":[[1998],[0]]})", "  date = {1998/..}\n"},
      {R"({"date-parts":[[1998,2],[0,0]]})", "  date = {1998-02/..}\n"},
      {R"({"date-parts":[[850],[900]]})", "  date = {0850/0900}\n"},
      // What ISO cannot write falls back to the first date.
      {R"({"date-parts":[[-44],[-40]]})", "  year = {-44}\n"},
      {R"({"date-parts":[[2020,123],[2021]]})", "  year  = {2020},\n  month = {123}\n"},
      {R"({"date-parts":[[2020],[2021.5]]})", "  year = {2020}\n"},
      {R"({"date-parts":[[2020],[]]})", "  year = {2020}\n"},
  };
  for (auto [issued, fields] : cases) {
    Json item = {{"id", "k"}, {"issued", Json::parse(issued)}};
    auto out = export_bibtex(std::vector<Json>{item});
    EXPECT_EQ(out.text, std::string("@misc{k,\n") + fields + "}\n\n") << issued;
  }
  // The reader turns the range, including the open end, back into the same date-parts.
  Json items = Json::parse(R"([{"id":"a","type":"book","issued":{"date-parts":[[1885],[1888]]}},
      {"id":"b","type":"book","issued":{"date-parts":[[1998,2],[0]]}}])");
  auto read = write_and_read(items);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0], items[0]);
  EXPECT_EQ(read.entries[1], items[1]);
}

// An abstract given as a list of strings is joined with single spaces and escaped (% to \%, <i> to
// \emph). A list holding anything else is left out whole and reported as dropped.
TEST(BibtexWriterTest, AnAbstractInPartsIsJoinedOrLeftOut) {
  auto out = write(R"([{"id":"a","abstract":["First 5%.","<i>Second</i>."]},
                      {"id":"b","abstract":["x",{"p":"y"}]}])");
  EXPECT_EQ(out.text,
            "@misc{a,\n  abstract = {First 5\\%. \\emph{Second}.}\n}\n\n"
            "@misc{b,\n}\n\n");
  EXPECT_EQ(out.dropped,
            (std::vector<DroppedField>{
                {"b", "abstract", "the abstract is a list that holds more than texts"}}));
}

// In prose fields the nocase span becomes braces, small-caps becomes \textsc, and <b> and <i>
// become \textbf and \emph. The DOI keeps its markup verbatim and curly quotes pass through
// unchanged, yet the reader still rebuilds the exact item.
TEST(BibtexWriterTest, RichTextMarksInProseReadBack) {
  Json items = Json::parse(R"([{"id":"k","type":"article-journal",
      "title":"The <span class=\"nocase\">DNA</span> of <i>E. coli</i>",
      "container-title":"<span style=\"font-variant:small-caps;\">Proc.</span> <b>B</b>",
      "note":"\u201cSo-called\u201d","DOI":"10.1/<i>x</i>"}])");
  auto out = export_bibtex(std::vector<Json>(items.begin(), items.end()));
  EXPECT_EQ(out.text,
            "@article{k,\n"
            "  doi     = {10.1/<i>x</i>},\n"
            "  journal = {\\textsc{Proc.} \\textbf{B}},\n"
            "  note    = {\u201cSo-called\u201d},\n"
            "  title   = {The {DNA} of \\emph{E. coli}}\n"
            "}\n\n");
  auto read = parse_bibtex(out.text);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0], items[0]);
}

// An empty author array still writes an empty author field. Names or keywords given as strings
// write nothing and are not reported.
TEST(BibtexWriterTest, NamesAndKeywordsWithoutArraysWriteNothing) {
  auto out = write(R"([{"id":"k","author":[],"editor":"E","keyword":"one"}])");
  EXPECT_EQ(out.text, "@misc{k,\n  author = {}\n}\n\n");
  EXPECT_TRUE(out.dropped.empty());
}

// A name is written as particle, family, then ", given". A literal is braced unless it is
// "others", and an empty given adds nothing. A given-only name keeps the leading comma, and a
// non-object name yields an empty string. Any part holding "and", in any case, is braced so it
// does not split the list.
TEST(BibtexWriterTest, JoinsNames) {
  Json names = Json::parse(R"([
      {"family":"Beethoven","given":"Ludwig","non-dropping-particle":"van"},
      {"literal":"World Health Organization"},{"literal":"others"},{"family":"Knuth"},
      {"family":"O_Brien","given":""},{"given":"Madonna"},"Smith",
      {"family":"Johnson and Johnson"},{"family":"Smith","given":"Ann AND Bob"},
      {"family":"X","non-dropping-particle":"a and b"}])");
  EXPECT_EQ(
      join_names_for_bibtex(names),
      (std::vector<std::string>{"van Beethoven, Ludwig", "{World Health Organization}", "others",
                                "Knuth", "O\\_Brien", ", Madonna", "", "{Johnson and Johnson}",
                                "Smith, {Ann AND Bob}", "{a and b} X"}));
}

// A family-only name braced for its "and" reads back as a literal; the others return unchanged.
TEST(BibtexWriterTest, NamesHoldingAndReadBackAsOneName) {
  Json items = Json::parse(R"([{"id":"k","author":[
      {"family":"Johnson and Johnson"},{"family":"Procter and Gamble","given":"Ltd"},
      {"family":"Smith","given":"Ann and Bob"},{"literal":"Marks and Spencer"}]}])");
  auto read = write_and_read(items);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0]["author"], Json::parse(R"([{"literal":"Johnson and Johnson"},
      {"family":"Procter and Gamble","given":"Ltd"},{"family":"Smith","given":"Ann and Bob"},
      {"literal":"Marks and Spencer"}])"));
}

// A suffix sits between family and given ("Strunk, Jr., William"). A part holding a comma is
// braced, braces inside a literal are escaped, and a suffix with no given name keeps its trailing
// comma.
TEST(BibtexWriterTest, SuffixesAndCommasInNamesReadBack) {
  Json names = Json::parse(R"([
      {"family":"Strunk","given":"William","suffix":"Jr."},
      {"family":"Bennett, Jr.","given":"Frank G."},{"family":"Smith","given":"Jr., John"},
      {"family":"Roe","given":"Ann","suffix":"III, Esq."},{"literal":"a}b{c"},
      {"family":"King","suffix":"Jr."},
      {"family":"Beethoven","given":"Ludwig","non-dropping-particle":"van","suffix":"II"}])");
  EXPECT_EQ(join_names_for_bibtex(names),
            (std::vector<std::string>{"Strunk, Jr., William", "{Bennett, Jr.}, Frank G.",
                                      "Smith, {Jr., John}", "Roe, {III, Esq.}, Ann", "{a\\}b\\{c}",
                                      "King, Jr.,", "van Beethoven, II, Ludwig"}));
  auto read = write_and_read(Json::array({{{"id", "k"}, {"author", names}}}));
  ASSERT_EQ(read.entries.size(), 1u);
  Json expected = names;
  expected[5]["given"] = "";  // the comma kept for the suffix reads as an empty given name
  // The particle reads back merged into the family name.
  expected[6] = Json::parse(R"({"family":"van Beethoven","given":"Ludwig","suffix":"II"})");
  EXPECT_EQ(read.entries[0]["author"], expected);
  EXPECT_TRUE(read.problems.empty());
}

// `bibtex_key` turns commas, `}` and `)` into underscores, keeps `{`, `(` and non-ASCII letters,
// and trims outer whitespace, including a no-break space and a line feed. An empty result becomes
// "untitled", while " , " trims to "," and then becomes "_".
TEST(BibtexWriterTest, CleanedKeysReadBackEqual) {
  const std::pair<std::string, std::string> cases[] = {
      {"a,b", "a_b"},           {"a}b)c", "a_b_c"},
      {" a b ", "a b"},         {"x{y(z", "x{y(z"},
      {"", "untitled"},         {" , ", "_"},
      {"\xC2\xA0", "untitled"}, {"Müller:2020", "Müller:2020"},
      {"@k\n", "@k"},
  };
  for (const auto& [id, key] : cases) {
    EXPECT_EQ(bibtex_key(id), key) << id;
    auto read = write_and_read(Json::array({{{"id", id}, {"title", "T"}}}));
    ASSERT_EQ(read.entries.size(), 1u) << id;
    EXPECT_EQ(read.entries[0]["id"], key) << id;
    EXPECT_EQ(read.entries[0]["title"], "T") << id;
    EXPECT_TRUE(read.problems.empty()) << id;
  }
}

// After the bibtex- prefix the name must be non-empty and free of spaces, `=`, `}` and no-break
// spaces. Such fields are reported in member order, while a non-string value ("bibtex-n") is
// skipped silently.
TEST(BibtexWriterTest, FieldNamesTheReaderCannotReadAreDropped) {
  auto out = write(R"([{"id":"k","bibtex-":"a","bibtex-a b":"b","bibtex-a=b":"c",
      "bibtex-}x":"d","bibtex-\u00a0x":"e","bibtex-ok":"f","bibtex-n":7,"title":"T"}])");
  std::vector<DroppedField> dropped;
  for (const char* field :
       {"bibtex-", "bibtex-a b", "bibtex-a=b", "bibtex-}x", "bibtex-\xC2\xA0x"}) {
    dropped.push_back({"k", field, kNoField});
  }
  EXPECT_EQ(out.dropped, dropped);
  EXPECT_EQ(out.text, "@misc{k,\n  ok    = {f},\n  title = {T}\n}\n\n");
}

// In member order, abstract comes before bibtex-abstract, and bibtex-journal and bibtex-publisher
// come before container-title and publisher. The earlier member wins each name, and the report
// uses the BibTeX name of the loser. Drops that are not repeats (rating) are listed before the
// repeats.
TEST(BibtexWriterTest, RepeatedFieldsKeepTheFirstInMemberOrder) {
  auto out = write(R"([{"id":"k","type":"article-journal","container-title":"C",
      "bibtex-journal":"J","publisher":"P","bibtex-publisher":"BP",
      "abstract":"A","bibtex-abstract":"BA","rating":5}])");
  EXPECT_EQ(out.text,
            "@article{k,\n"
            "  abstract  = {A},\n"
            "  journal   = {J},\n"
            "  publisher = {BP}\n"
            "}\n\n");
  EXPECT_EQ(out.dropped, (std::vector<DroppedField>{
                             {"k", "rating", "the person's own filing, which does not travel"},
                             {"k", "abstract", kRepeated},
                             {"k", "journal", kRepeated},
                             {"k", "publisher", kRepeated}}));
}

// Covers TeX-special characters, a no-break space, a URL with `%` and `~`, a Windows path and
// non-ASCII text; all must read back equal.
TEST(BibtexWriterTest, TextIsEscapedSoThatItReadsBack) {
  Json items = Json::parse(R"([{"id":"k","type":"book",
      "title":"50% of a_b \\ c~d {e} D.\u00a0E.","note":"x^2 é #1 $5 & co",
      "URL":"http://x.org/~me/a_b%20c","bibtex-file":"C:\\Users\\me\\a~1.pdf",
      "publisher":"Beyond ASCII: ünïcödé"}])");
  auto read = write_and_read(items);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0], items[0]);
}

// The header goes into an @comment followed by a blank line. It is trimmed, and braces and
// parentheses are removed so the comment cannot close early; `filter_header_text` also strips `@`
// and `_`.
TEST(BibtexWriterTest, HeaderKeepsTheCommentClosed) {
  EXPECT_EQ(bibtex_with_header("@misc{k,\n}\n\n", "Zavo 1.2.3"),
            "@comment{Zavo 1.2.3}\n\n@misc{k,\n}\n\n");
  EXPECT_EQ(bibtex_with_header("", " Zavo} 1.0-beta+2 (x)\n"), "@comment{Zavo 1.0-beta+2 x}\n\n");
  EXPECT_EQ(filter_header_text("a{b}c@d_e"), "abcde");
}

// Dropped fields are written as a JSON array of key/field/reason records with quotes escaped, and
// an empty list is written as "[]".
TEST(BibtexWriterTest, DroppedFieldsAsJsonRecords) {
  std::vector<DroppedField> dropped{{"k\"1", "tags", "r"}, {"k", "x", "s"}};
  EXPECT_EQ(write_dropped_fields(dropped),
            R"([{"key":"k\"1","field":"tags","reason":"r"},{"key":"k","field":"x","reason":"s"}])");
  EXPECT_EQ(write_dropped_fields({}), "[]");
}

}  // namespace
}  // namespace vesk::cite
