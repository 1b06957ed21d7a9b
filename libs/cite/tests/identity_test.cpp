/*
 * Checks how identity keys are derived from an item's CSL-style fields: DOI, arXiv id, ISBN, and
 * folded title-year-author and title-author strings. It also checks how keys read and write as
 * JSON, and how merge_keys combines stored keys with freshly derived ones. Most checks go through
 * identity_keys via derived_value rather than the single normalisers, so field choice and type
 * rules are covered too.
 */
#include "vesk/cite/curation/identity.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

// Items are written as Json literals; the functions take the object form.
Json::object_t item(Json j) { return j.get<Json::object_t>(); }

// Keys this code derives carry kKeying; stored keys from elsewhere may carry another keying.
Key derived(std::string kind, std::string value) {
  return Key{std::move(kind), std::move(value), kKeying};
}

// Returns the value of the first derived key of the kind, or nullopt when none is derived.
std::optional<std::string> derived_value(const Json::object_t& it, std::string_view kind) {
  for (const Key& key : identity_keys(it)) {
    if (key.kind == kind) return key.value;
  }
  return std::nullopt;
}

// One author; its family name folds to "aamport" inside the title keys.
const Json kAuthor = Json::array({{{"family", "Aamport"}, {"given", "Alan"}}});

TEST(IdentityTest, ArxivIdentifiers) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"arXiv:1234.5678v2", "1234.5678"},
      {"  ARXIV:  2101.00001v12 ", "2101.00001"},
      {"https://arxiv.org/abs/1706.03762v7", "1706.03762"},
      {"arxiv:https://arxiv.org/abs/1706.03762", "1706.03762"},
      {"math/0307200v3", "math/0307200"},
      {"math.AG/0307200", "math.ag/0307200"},
      {"hep-th/9901001", "hep-th/9901001"},
      {"solv-int/9901001v1", "solv-int/9901001"},
      {"http://arxiv.org/abs/1706.03762", std::nullopt},  // its ":" stays
      {"1234.5678 v2", std::nullopt},
      {"v12", std::nullopt},  // a "v" in first place is no version, and no id is left
      // Report numbers and other eprint ids have no arXiv shape.
      {"2021-01", std::nullopt},
      {"4HIWAAAAYAAJ", std::nullopt},
      {"TR-2019/5", std::nullopt},
      {"123.45678", std::nullopt},
      {"1234.567", std::nullopt},
      {"math.agx/0307200", std::nullopt},
      {"math/030720", std::nullopt},
      {"", std::nullopt},
  };
  // Both forms pass: digits-dot-digits, and archive/seven digits. Prefixes in any case, the https
  // abs address and a trailing version are stripped. An old-style archive's subject is
  // lower-cased. Other report numbers give nullopt.
  for (const auto& c : cases) EXPECT_EQ(normalise_arxiv(c.text), c.id) << c.text;
}

TEST(IdentityTest, DoiKeyIsTheNormalisedDoi) {
  // The DOI field goes through normalise_doi, so a rejected text or a list gives no doi key.
  EXPECT_EQ(derived_value(item({{"DOI", "https://doi.org/doi:10.1000/ABC."}}), "doi"),
            "10.1000/abc");
  EXPECT_EQ(derived_value(item({{"DOI", "Doi:10.1/x"}}), "doi"), std::nullopt);
  EXPECT_EQ(derived_value(item({{"DOI", Json::array({"10.1/x"})}}), "doi"), std::nullopt);
  // A preprint's DOI is a key like any other.
  EXPECT_EQ(derived_value(item({{"DOI", "10.48550/arXiv.1706.03762"}}), "doi"),
            "10.48550/arxiv.1706.03762");
}

TEST(IdentityTest, ArxivSourceIsNumberBeforeArxiv) {
  // "number" is tried first. A string there that is no arXiv id stops the search, but a number
  // that is not a string is skipped and "arxiv" is read.
  EXPECT_EQ(derived_value(item({{"number", "math/0307200v3"}}), "arxiv"), "math/0307200");
  EXPECT_EQ(derived_value(item({{"arxiv", "1234.5678"}}), "arxiv"), "1234.5678");
  EXPECT_EQ(derived_value(item({{"number", 7}, {"arxiv", "1234.5678"}}), "arxiv"), "1234.5678");
  // A number that is not an arXiv id says the item is something else.
  EXPECT_EQ(derived_value(item({{"number", "1234 5678"}, {"arxiv", "1234.5678"}}), "arxiv"),
            std::nullopt);
  EXPECT_EQ(derived_value(item({{"number", "2021-01"}, {"arxiv", "1234.5678"}}), "arxiv"),
            std::nullopt);
}

TEST(IdentityTest, IsbnForms) {
  struct Case {
    const char* text;
    std::optional<std::string> isbn;
  } cases[] = {
      {"0-816-52066-6", "9780816520664"},
      {"0-822-32714-7", "9780822327141"},
      {"0-8165-2066-X", "9780816520664"},  // the ISBN-10 check character is not read
      {"080442957x", "9780804429573"},
      {"978-0-8223-2714-1", "9780822327141"},
      {"9780822327149", "9780822327149"},  // an ISBN-13's check digit is not verified
      {"ISBN 0-816-52066-6", std::nullopt},
      {"0-816-5206", std::nullopt},
      {"X-816-52066-6", std::nullopt},
      {"978-0-8223-2714-X", std::nullopt},
      {"", std::nullopt},
  };
  // ISBN-10s gain a 978 prefix and a recomputed check digit, so the X, x and digit forms of one
  // book give the same key. Hyphens go, but a label such as "ISBN" refuses the text.
  for (const auto& c : cases) EXPECT_EQ(normalise_isbn(c.text), c.isbn) << c.text;
  EXPECT_EQ(keep_isbn_characters("isbn: 0-8x"), "ISBN08X");
}

TEST(IdentityTest, IsbnListGivesOnlyItsFirstElement) {
  // Only the first element is tried. A bad or non-string first element gives no key even when a
  // later one is good, and an empty list gives none.
  EXPECT_EQ(derived_value(item({{"ISBN", {"0-816-52066-6", "0-822-32714-7"}}}), "isbn"),
            "9780816520664");
  EXPECT_EQ(derived_value(item({{"ISBN", {"X", "0-816-52066-6"}}}), "isbn"), std::nullopt);
  EXPECT_EQ(derived_value(item({{"ISBN", {5, "0-816-52066-6"}}}), "isbn"), std::nullopt);
  EXPECT_EQ(derived_value(item({{"ISBN", Json::array()}}), "isbn"), std::nullopt);
}

TEST(IdentityTest, OnlyWholePublicationsGetAnIsbnKey) {
  for (const char* type : {"article-journal", "article", "article-magazine", "document", "post",
                           "review-book", "figure", "webpage"}) {
    // Articles, reviews, posts, figures and web pages get no ISBN key, while book-like types do.
    // For example 0-8194-1476-X becomes 9780819414762.
    EXPECT_EQ(derived_value(item({{"type", type}, {"ISBN", "0-8194-1476-X"}}), "isbn"),
              std::nullopt)
        << type;
  }
  for (const char* type : {"book", "collection", "thesis", "report", "pamphlet", "map",
                           "musical_score", "standard", "classic", "periodical"}) {
    EXPECT_EQ(derived_value(item({{"type", type}, {"ISBN", "0-8194-1476-X"}}), "isbn"),
              "9780819414762")
        << type;
  }
}

TEST(IdentityTest, PartsOfAContainerGetNoIsbnKey) {
  for (const char* type :
       {"chapter", "paper-conference", "entry", "entry-dictionary", "entry-encyclopedia"}) {
    EXPECT_EQ(derived_value(item({{"type", type}, {"ISBN", "0-822-32714-7"}}), "isbn"),
              std::nullopt)
        << type;
  }
  // Types match as exact lower-case text, so "Chapter" and a number are not part types and keep
  // the key.
  for (Json type : {Json("book"), Json("Chapter"), Json(5)}) {
    EXPECT_EQ(derived_value(item({{"type", type}, {"ISBN", "0-822-32714-7"}}), "isbn"),
              "9780822327141")
        << type;
  }
}

TEST(IdentityTest, FoldsToPlainLowerCaseWords) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"The Gnats and Gnus Document Preparation System",
       "the gnats and gnus document preparation system"},
      {"  Über den Ring—Å  résumé! ", "uber den ring a resume"},
      {"—!? …", ""},
      {"\xC4\xB0stanbul", "istanbul"},      // İ decomposes to I and a dropped dot
      {"\xCE\xA3\xCE\x91\xCE\xA3", "σασ"},  // no final-sigma rule: one letter at a time
      {"Stra\xC3\x9F"
       "e",
       "straße"},                                       // ß has no one-letter lower case
      {"x\xC2\xB2 and \xE2\x85\xAB", "x² and ⅻ"},       // numbers of category No and Nl
      {"\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB2", "ก า"},  // a Thai tone mark separates
      {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},     // Hangul becomes its jamo
      {"e\xE2\x83\x97"
       "f",
       "ef"},  // a combining mark of the symbol block is dropped, not a separator
      {"The <span class=\"nocase\">DNA</span> of <i>E. coli</i>", "the dna of e coli"},
      {"a<b>b</b>c < d", "abc d"},  // marks are no separators; other "<" is
  };
  // Text is lower-cased one character at a time and accents are dropped. Runs of punctuation and
  // space become one space, and ends are trimmed. Markup tags vanish without separating, while a
  // "<" that opens no tag separates.
  for (const auto& c : cases) EXPECT_EQ(fold_text(c.text), c.folded) << c.text;
}

TEST(IdentityTest, TitleKeys) {
  auto book = item({{"title", "The Gnats and Gnus Document Preparation System"},
                    {"issued", {{"date-parts", {{1986}}}}},
                    {"author", kAuthor}});
  // Parts are joined by "|": folded title, year, and the first author's folded family name.
  EXPECT_EQ(title_year_author_key(book),
            "the gnats and gnus document preparation system|1986|aamport");
  EXPECT_EQ(title_author_key(book), "the gnats and gnus document preparation system|aamport");

  auto two_words = item({{"title", "Gnats, Gnus"},
                         {"issued", {{"date-parts", {{-44, 3}}}}},
                         {"author", {{{"literal", "Caesar"}}}}});
  // A negative year prints as is, and a literal name stands in for a family name.
  EXPECT_EQ(title_year_author_key(two_words), "gnats gnus|-44|caesar");
  // With this two-word title only the title-author key is refused; the year key remains.
  EXPECT_EQ(title_author_key(two_words), std::nullopt);
}

TEST(IdentityTest, TitleKeysNeedTitleYearAndFirstAuthor) {
  // Each case changes one member of an item that has both keys.
  struct Case {
    const char* change;
    bool year_key;
    bool author_key;
  } cases[] = {
      {R"({})", true, true},
      {R"({"title":"?!"})", false, false},
      {R"({"title":["A study of many mice"]})", false, false},
      {R"({"issued":{"date-parts":[["2001"]]}})", false, true},
      {R"({"issued":{"date-parts":[[2001.0]]}})", false, true},
      {R"({"issued":{"date-parts":[[18446744073709551615]]}})", false, true},
      {R"({"issued":{"raw":"2001"}})", false, true},
      {R"({"issued":{"date-parts":[]}})", false, true},
      // An empty family does not fall back to literal; a family that is no text does.
      {R"({"author":[{"family":"","literal":"X"}]})", false, false},
      {R"({"author":[{"family":3,"literal":"X"}]})", true, true},
      {R"({"author":[{"given":"A"},{"family":"Aamport"}]})", false, false},
      {R"({"author":[{"family":"—"}]})", false, false},
      {R"({"author":[]})", false, false},
      {R"({"author":{"family":"Aamport"}})", false, false},
  };
  // The year must be an integer in range, read from the first date part; a string, a float, an
  // overflow, a raw date or no parts give no year key. The first author must give folded text: an
  // empty family does not fall back to literal, but a non-text family does.
  for (const auto& c : cases) {
    Json it = {{"title", "A study of many mice"},
               {"issued", {{"date-parts", {{2001}}}}},
               {"author", kAuthor}};
    // update replaces whole top-level members, so each row swaps out one member.
    it.update(*read_json(c.change));
    EXPECT_EQ(title_year_author_key(item(it)).has_value(), c.year_key) << c.change;
    EXPECT_EQ(title_author_key(item(it)).has_value(), c.author_key) << c.change;
  }
}

TEST(IdentityTest, KeysComeInKindOrder) {
  auto it = item({{"title", "The Gnats and Gnus Document Preparation System"},
                  {"issued", {{"date-parts", {{1986}}}}},
                  {"author", kAuthor},
                  {"ISBN", "0-816-52066-6"},
                  {"number", "arXiv:1234.5678"}});
  std::vector<Key> expected = {
      derived("arxiv", "1234.5678"),
      derived("isbn", "9780816520664"),
      derived("title-year-author", "the gnats and gnus document preparation system|1986|aamport"),
      derived("title-author", "the gnats and gnus document preparation system|aamport"),
  };
  // Kinds come as arxiv, isbn, title-year-author, title-author; there is no doi because the item
  // has no DOI field.
  EXPECT_EQ(identity_keys(it), expected);
  // A non-string title and a numeric ISBN derive nothing.
  EXPECT_TRUE(identity_keys(item({{"title", 5}, {"ISBN", 9780816520664}})).empty());
}

TEST(IdentityTest, KeyJsonForms) {
  // The object form writes its members in sorted order, including keying.
  EXPECT_EQ(*write_json(key_to_json(derived("doi", "10.1/x"))),
            R"({"keying":2,"kind":"doi","value":"10.1/x"})");
  // Objects need string kind and value. Keying defaults to 0 and must be an unsigned integer that
  // fits 32 bits, and extra members are ignored. Arrays hold kind, value and an optional keying,
  // and nothing more.
  struct Case {
    const char* json;
    std::optional<Key> key;
  } cases[] = {
      {R"({"value":"v","kind":"k"})", Key{"k", "v", 0}},
      {R"({"kind":"k","value":"v","keying":4294967295,"note":1})", Key{"k", "v", 4294967295u}},
      {R"(["k","v"])", Key{"k", "v", 0}},
      {R"(["k","v",2])", Key{"k", "v", 2}},
      {R"(["k"])", std::nullopt},
      {R"(["k","v",2,3])", std::nullopt},
      {R"(["k",1])", std::nullopt},
      {R"({"kind":"k"})", std::nullopt},
      {R"({"kind":"k","value":"v","keying":-1})", std::nullopt},
      {R"({"kind":"k","value":"v","keying":2.0})", std::nullopt},
      {R"({"kind":"k","value":"v","keying":4294967296})", std::nullopt},
      {R"({"kind":"k","value":"v","keying":"2"})", std::nullopt},
      {R"("k")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto key = key_from_json(*read_json(c.json));
    EXPECT_EQ(key.ok(), c.key.has_value()) << c.json;
    // Values are compared only when both sides parsed.
    if (key && c.key) {
      EXPECT_EQ(*key, *c.key) << c.json;
    }
  }
}

// keys_from_json needs an array and fails as a whole if any element fails.
TEST(IdentityTest, OneBadElementFailsTheList) {
  EXPECT_EQ(
      keys_from_json(*read_json(R"([["a","1"],{"kind":"b","value":"2","keying":2}])"))->size(), 2u);
  EXPECT_FALSE(keys_from_json(*read_json(R"([["a","1"],["b"]])")).ok());
  EXPECT_FALSE(keys_from_json(*read_json(R"({"kind":"a","value":"1"})")).ok());
  EXPECT_TRUE(keys_from_json(Json::array())->empty());
}

TEST(IdentityTest, MatchingIgnoresKeyingButEqualityDoesNot) {
  // keys_match looks at kind and value only, while == also compares keying. Values match
  // case-sensitively.
  EXPECT_TRUE(keys_match(Key{"doi", "10.1/x", 0}, Key{"doi", "10.1/x", 2}));
  EXPECT_NE((Key{"doi", "10.1/x", 0}), (Key{"doi", "10.1/x", 2}));
  EXPECT_FALSE(keys_match(Key{"doi", "10.1/x", 2}, Key{"doi", "10.1/X", 2}));
}

TEST(IdentityTest, MergeKeepsForeignKeysAndReplacesOwnStaleOnes) {
  auto it = item({{"ISBN", "0-822-32714-7"}, {"number", "1234.5678"}});
  std::vector<Key> stored = {
      Key{"isbn", "9780816520664", kKeying},  // stale: derivation now gives another isbn
      Key{"arxiv", "1234.5678", 0},           // another keying stays beside the new key
      Key{"pmid", "123", kKeying},            // a kind never derived stays
  };
  std::vector<Key> expected = {
      Key{"arxiv", "1234.5678", 0},
      Key{"pmid", "123", kKeying},
      derived("arxiv", "1234.5678"),
      derived("isbn", "9780822327141"),
  };
  // Stored keys with another keying, or of a kind never derived, stay first. This code's own isbn
  // key goes because derivation now gives a different value, and fresh derived keys follow in kind
  // order.
  EXPECT_EQ(merge_keys(stored, it), expected);
  // Merging the result again changes nothing.
  EXPECT_EQ(merge_keys(expected, it), expected);
}

TEST(IdentityTest, MergeKeepsAKeyWhoseSourceWasRemoved) {
  std::vector<Key> stored = {derived("isbn", "9780816520664")};
  // An own key stays when its source field is gone and derivation gives nothing of that kind.
  EXPECT_EQ(merge_keys(stored, item({{"title", "x"}})), stored);
}

TEST(IdentityTest, MergeDropsTheContainerIsbnThatOlderVersionsStored) {
  const Key own = derived("isbn", "9780816520664");
  const Key foreign{"isbn", "9780816520664", 0};
  for (const char* type : {"chapter", "article-journal", "paper-conference"}) {
    auto it = item({{"type", type}, {"ISBN", "0-816-52066-6"}});
    // For these types an own isbn key is dropped though no ISBN key is derived, while the foreign
    // one stays. For a book the own key stays.
    EXPECT_EQ(merge_keys({own, foreign}, it), std::vector<Key>{foreign}) << type;
  }
  auto book = item({{"type", "book"}, {"ISBN", "0-816-52066-6"}});
  EXPECT_EQ(merge_keys({own}, book), std::vector<Key>{own});
}

}  // namespace
}  // namespace vesk::cite
