/*
 * Tests the built-in citation style table, the CSL archive behind it, and the functions that read
 * facts from style XML. BUILTIN_STYLES is the offered list in display order; STYLE_ALIASES pairs
 * some offered ids with another archived file, and the archive holds 30 style files against the
 * table's 32 rows. load_builtin_style and is_note_style take an optional archive, and small
 * hand-built archives reach cases the real one lacks. read_style_facts, citation_layout_affixes
 * and with_unlimited_citation_sort_names work on raw XML text and are checked on small strings as
 * well as on the archived apa.
 */
#include "vesk/cite/citing/styles.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk::cite {
namespace {

// A small in-text style with a citation, a bibliography and no parent link: read as independent,
// InText and with a bibliography.
const std::string kInText =
    R"(<?xml version="1.0"?><style xmlns="http://purl.org/net/xbiblio/csl" class="in-text">)"
    R"(<citation><layout><text variable="title"/></layout></citation>)"
    R"(<bibliography><layout><text variable="title"/></layout></bibliography></style>)";
// Uses single quotes for class, to show either quote is read; it has no bibliography.
const std::string kNote =
    R"(<style class='note' version="1.0"><citation><layout/></citation></style>)";
// Carries an independent-parent link, so it reads as dependent and cannot be loaded on its own.
const std::string kDependent =
    R"(<style class="in-text"><info><link href="http://www.zotero.org/styles/apa")"
    R"( rel="independent-parent"/></info></style>)";

// First row, sixth row and last row pin the display order; the set catches a repeated id, which
// would leave fewer than 32 entries.
TEST(StylesTest, TableListsThe32StylesInDisplayOrder) {
  ASSERT_EQ(BUILTIN_STYLES.size(), 32u);
  EXPECT_EQ(BUILTIN_STYLES.front().id, "apa");
  EXPECT_EQ(BUILTIN_STYLES[5].id, "ieee");
  EXPECT_EQ(BUILTIN_STYLES.back().id, "environmental-modelling-and-software");
  std::set<std::string_view> ids;
  for (const auto& style : BUILTIN_STYLES) ids.insert(style.id);
  EXPECT_EQ(ids.size(), 32u);
}

TEST(StylesTest, LabelsNameTheEditionsTheArchiveHolds) {
  // Gives an empty view for an id not in the table, so a missing row fails the comparison instead
  // of the test stopping.
  auto label = [](std::string_view id) {
    for (const auto& style : BUILTIN_STYLES)
      if (style.id == id) return style.label;
    return std::string_view();
  };
  EXPECT_EQ(label("chicago-author-date"), "Chicago 17th edition (author-date)");
  EXPECT_EQ(label("chicago-notes"), "Chicago 17th edition (notes and bibliography)");
  EXPECT_EQ(label("cse-name-year"), "CSE 8th edition (name-year)");
  EXPECT_EQ(label("harvard-cite-them-right"), "Cite Them Right 12th edition (Harvard)");
  EXPECT_EQ(label("taylor-and-francis-chicago-author-date"),
            "Taylor & Francis Chicago (author-date)");
}

// Alias rows are skipped, since their id is not the key of an archived file; every other row must
// be found and be an independent style with a bibliography.
TEST(StylesTest, EveryArchivedStyleIsIndependentAndHasABibliography) {
  const CslArchive& archive = builtin_archive();
  EXPECT_EQ(archive.styles.size(), 30u);
  for (const auto& style : BUILTIN_STYLES) {
    bool alias = false;
    for (const auto& [offered, archived] : STYLE_ALIASES) alias = alias || offered == style.id;
    if (alias) continue;
    auto found = archive.styles.find(style.id);
    ASSERT_NE(found, archive.styles.end()) << style.id;
    StyleFacts facts = read_style_facts(found->second);
    EXPECT_FALSE(facts.dependent) << style.id;
    EXPECT_TRUE(facts.has_bibliography) << style.id;
  }
}

// 54 locales, each with a different lang and each holding a locale element; en-US and en-GB are
// checked by name.
TEST(StylesTest, ArchiveHoldsEveryLocaleOnce) {
  const CslArchive& archive = builtin_archive();
  EXPECT_EQ(archive.locales.size(), 54u);
  std::set<std::string_view> langs;
  for (const auto& locale : archive.locales) {
    langs.insert(locale.lang);
    EXPECT_TRUE(locale.xml.find("<locale") != std::string_view::npos) << locale.lang;
  }
  EXPECT_EQ(langs.size(), archive.locales.size());
  EXPECT_TRUE(langs.contains("en-US"));
  EXPECT_TRUE(langs.contains("en-GB"));
}

// Loading matches ids exactly: case, surrounding spaces and the empty id all fail, as does the
// repository id chicago-note-bibliography, which builtin_style_id maps but load_builtin_style does
// not.
TEST(StylesTest, IdsAreComparedExactly) {
  for (std::string id : {"APA", " apa", "apa ", "Apa", "nope", "", "chicago-note-bibliography"}) {
    auto loaded = load_builtin_style(id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(print_cite_error(loaded.error()), "No citation style \"" + id + "\"");
  }
}

// A peer's document names its style by the repository's id or address, which
// each archived file carries as its <id>.
TEST(StylesTest, RepositoryIdsAndAddressesNameTheTableStyle) {
  // For each row with its own archived file, the address in its <id> element and the last segment
  // of that address must both lead back to the table id, as must four other spellings.
  const CslArchive& archive = builtin_archive();
  for (const auto& style : BUILTIN_STYLES) {
    auto archived = archive.styles.find(style.id);
    if (archived == archive.styles.end()) continue;  // an alias: its file is another row's
    std::string_view xml = archived->second;
    auto start = xml.find("<id>");
    ASSERT_NE(start, std::string_view::npos) << style.id;
    // Moves past the four characters of "<id>" to the start of the address.
    start += 4;
    std::string address(xml.substr(start, xml.find("</id>", start) - start));
    // The segment after the last '/': for an address ending ".../styles/apa" this gives "apa".
    std::string repository = address.substr(address.rfind('/') + 1);
    for (const std::string& named :
         {repository, address, address + "/", "https" + address.substr(4), std::string(style.id)}) {
      EXPECT_EQ(builtin_style_id(named), style.id) << named;
      EXPECT_EQ(is_note_style(builtin_style_id(named)), is_note_style(style.id)) << named;
    }
  }
  // A repository id that differs from the table id still maps to the table's row.
  EXPECT_EQ(builtin_style_id("http://www.zotero.org/styles/chicago-note-bibliography"),
            "chicago-notes");
  // An alias id is already a table id and comes back as it is.
  EXPECT_EQ(builtin_style_id("journal-of-hydrology"), "journal-of-hydrology");
  // Names that match no row come back unchanged instead of failing: an unknown segment, an empty
  // segment, another host, a leading space or a doubled trailing slash.
  for (std::string_view id :
       {"nope", "", "Chicago-Note-Bibliography", "http://www.zotero.org/styles/nope",
        "http://www.zotero.org/styles/", "http://example.org/styles/apa", " apa",
        "http://www.zotero.org/styles/apa//"}) {
    EXPECT_EQ(builtin_style_id(id), id) << id;
  }
}

// The whole archive's locales come with a loaded style, 54 of them, and the class is read from the
// file as Note.
TEST(StylesTest, LoadsAnIndependentStyleWithAllLocales) {
  auto loaded = load_builtin_style("chicago-notes");
  ASSERT_TRUE(loaded) << print_cite_error(loaded.error());
  EXPECT_EQ(loaded->style_class, StyleClass::Note);
  EXPECT_NE(loaded->xml.find("Chicago Manual of Style 17th edition"), std::string_view::npos);
  EXPECT_EQ(loaded->locales.size(), 54u);
}

// An alias loads the elsevier-harvard text itself, the same buffer by data pointer, not a copy; in
// an archive without that file, loading the alias fails and the error names the alias, not the
// file it points to.
TEST(StylesTest, AliasesLoadElsevierHarvardButFailUnderTheirOwnId) {
  auto harvard = load_builtin_style("elsevier-harvard");
  ASSERT_TRUE(harvard);
  for (std::string id : {"journal-of-hydrology", "environmental-modelling-and-software"}) {
    auto loaded = load_builtin_style(id);
    ASSERT_TRUE(loaded) << id;
    EXPECT_EQ(loaded->xml.data(), harvard->xml.data());

    CslArchive without_parent;
    without_parent.styles.emplace("apa", kInText);
    auto missing = load_builtin_style(id, without_parent);
    ASSERT_FALSE(missing);
    EXPECT_EQ(print_cite_error(missing.error()), "No citation style \"" + id + "\"");
  }
}

// A dependent file is refused, whether loaded under its own id or through an alias, and the error
// names the id that was asked for.
TEST(StylesTest, DependentStyleNeedsAParent) {
  CslArchive archive;
  archive.styles.emplace("apa", kDependent);
  archive.styles.emplace("elsevier-harvard", kDependent);
  auto loaded = load_builtin_style("apa", archive);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(print_cite_error(loaded.error()), "Citation style \"apa\" needs a parent style");
  auto alias = load_builtin_style("journal-of-hydrology", archive);
  ASSERT_FALSE(alias);
  EXPECT_EQ(print_cite_error(alias.error()),
            "Citation style \"journal-of-hydrology\" needs a parent style");
}

// With the built-in archive only chicago-notes is a note style among these ids. With a hand-built
// archive the answer comes from the archived file's class, even for an id not in the table; a
// dependent file is never a note style, and an id absent from the archive answers false.
TEST(StylesTest, NoteStyleAnswersFromTheArchive) {
  EXPECT_TRUE(is_note_style("chicago-notes"));
  for (std::string id : {"apa", "journal-of-hydrology", "ieee", "nope", "APA", ""})
    EXPECT_FALSE(is_note_style(id)) << id;

  CslArchive archive;
  archive.styles.emplace("house-notes", kNote);  // archived, not in the table
  archive.styles.emplace("apa", kNote);
  archive.styles.emplace("dependent-notes", kDependent);
  EXPECT_TRUE(is_note_style("house-notes", archive));
  EXPECT_TRUE(is_note_style("apa", archive));
  EXPECT_FALSE(is_note_style("dependent-notes", archive));
  EXPECT_FALSE(is_note_style("chicago-notes", archive));
  // is_note_style accepts house-notes, but loading it fails because it is not a table row.
  EXPECT_FALSE(load_builtin_style("house-notes", archive));
}

// Attributes are read in double or single quotes, text inside comments is ignored, class comes
// only from the style element and defaults to InText, and truncated XML gives what was read before
// it stopped.
TEST(StylesTest, StyleFactsIgnoreCommentsAndReadEitherQuote) {
  StyleFacts in_text = read_style_facts(kInText);
  EXPECT_FALSE(in_text.dependent);
  EXPECT_EQ(in_text.style_class, StyleClass::InText);
  EXPECT_TRUE(in_text.has_bibliography);

  StyleFacts note = read_style_facts(kNote);
  EXPECT_EQ(note.style_class, StyleClass::Note);
  EXPECT_FALSE(note.has_bibliography);

  EXPECT_TRUE(read_style_facts(kDependent).dependent);

  StyleFacts commented = read_style_facts(
      R"(<style class="in-text"><!-- <bibliography> <link rel="independent-parent"/> -->)"
      R"(<info><link rel="self" href="x"/></info><citation/></style>)");
  EXPECT_FALSE(commented.has_bibliography);
  EXPECT_FALSE(commented.dependent);

  // Only the style element's own class counts.
  EXPECT_EQ(read_style_facts(R"(<style><citation class="note"/></style>)").style_class,
            StyleClass::InText);
  // Broken XML reads as far as it goes, without failing.
  EXPECT_FALSE(read_style_facts("<style class=\"note").dependent);
}

// A citation sort with two macro keys carrying name limits and a variable key, layout affixes
// written as character references, and a bibliography sort whose macro key has a limit that must
// be left alone.
const std::string kSorted =
    R"(<style class="in-text"><macro name="author"><names variable="author"/></macro>)"
    R"(<citation et-al-min="3"><sort><key macro="author" names-min="3" names-use-first="1")"
    R"( names-use-last="true"/><key macro='year' sort="descending" /><key variable="issued"/>)"
    R"(</sort><layout prefix="(&#160;" suffix="&amp;&#x29;"><text macro="author"/></layout>)"
    R"(</citation><bibliography><sort><key macro="author" names-min="3"/></sort>)"
    R"(<layout prefix="[" suffix="]"><text macro="author"/></layout></bibliography></style>)";

// Traced on kSorted: "(&#160;" becomes "(" and a no-break space, "&amp;&#x29;" becomes "&)".
// References not known are kept as written: &nbsp; is not one of XML's five names, &#xD800; is a
// surrogate, &#; has no number and &lt has no semicolon.
TEST(StylesTest, CitationLayoutAffixesAreDecoded) {
  LayoutAffixes affixes = citation_layout_affixes(kSorted);
  EXPECT_EQ(affixes.prefix, "(\u00a0");
  EXPECT_EQ(affixes.suffix, "&)");
  LayoutAffixes none = citation_layout_affixes(kInText);
  EXPECT_EQ(none.prefix, "");
  EXPECT_EQ(none.suffix, "");
  // References that are not known are kept as written.
  EXPECT_EQ(citation_layout_affixes(R"(<citation><layout prefix="&nbsp;&#xD800;&#;&lt"/>)").prefix,
            "&nbsp;&#xD800;&#;&lt");
  EXPECT_EQ(citation_layout_affixes(
                R"(<citation><layout prefix="&lt;&gt;&quot;&apos;&#65;&#x42;"/></citation>)")
                .prefix,
            "<>\"'AB");
}

// In the citation sort both macro keys get names-min="999" names-use-first="999", the
// names-use-last attribute goes, and " />" closes as "/>"; the variable key and the whole
// bibliography stay as written, and a style without a citation sort comes back equal.
TEST(StylesTest, OnlyTheCitationsMacroKeysLoseTheirNameLimits) {
  std::string changed = with_unlimited_citation_sort_names(kSorted);
  EXPECT_EQ(
      changed,
      R"(<style class="in-text"><macro name="author"><names variable="author"/></macro>)"
      R"(<citation et-al-min="3"><sort><key macro="author" names-min="999" names-use-first="999"/>)"
      R"(<key macro='year' sort="descending" names-min="999" names-use-first="999"/>)"
      R"(<key variable="issued"/>)"
      R"(</sort><layout prefix="(&#160;" suffix="&amp;&#x29;"><text macro="author"/></layout>)"
      R"(</citation><bibliography><sort><key macro="author" names-min="3"/></sort>)"
      R"(<layout prefix="[" suffix="]"><text macro="author"/></layout></bibliography></style>)");
  EXPECT_EQ(with_unlimited_citation_sort_names(kInText), kInText);

  // The archived apa: one key had limits; every macro key now has none.
  std::string_view apa = builtin_archive().styles.at("apa");
  std::string unlimited = with_unlimited_citation_sort_names(apa);
  EXPECT_NE(apa.find(R"(<key macro="author-bib" names-min="3" names-use-first="1"/>)"),
            std::string_view::npos);
  EXPECT_NE(unlimited.find(R"(<key macro="author-bib" names-min="999" names-use-first="999"/>)"),
            std::string::npos);
  EXPECT_EQ(read_style_facts(unlimited).style_class, read_style_facts(apa).style_class);
}

}  // namespace
}  // namespace vesk::cite
