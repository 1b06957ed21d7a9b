/*
 * Tests the JSON layer: compact and pretty output with object members sorted by byte order, number
 * and string forms, and error texts with line and column. It also covers record reading, the
 * nesting bound and QuickJsonReader. The quick reader is checked against read_json through
 * ExpectQuickAgrees, on fixed texts, on string stops placed at every offset, and on thousands of
 * randomly mangled texts. The last tests pin how each compact writer treats invalid UTF-8.
 */
#include "vesk/base/json.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vesk {
namespace {

std::string Write(const Json& j) { return write_json(j).value(); }

TEST(JsonTest, ObjectMembersAreWrittenInByteOrder) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = 2;
  j["DOI"] = "x";
  j["_related"] = true;
  j["\xc3\xa9"] = 0;  // é sorts after every ASCII name
  // Byte order puts 'D' (0x44) before '_' (0x5F), lowercase letters after both, and the 0xC3 lead
  // byte last.
  EXPECT_EQ(Write(j), "{\"DOI\":\"x\",\"_related\":true,\"alpha\":2,\"zeta\":1,\"\xc3\xa9\":0}");
}

TEST(JsonTest, PrettyFormNestsSortedObjectsWithTwoSpaces) {
  Json j = {{"b", {{"z", 1}, {"a", Json::array({true, nullptr})}}},
            {"a", Json::object()},
            {"c", Json::array()}};
  EXPECT_EQ(write_pretty_json(j).value(),
            "{\n  \"a\": {},\n  \"b\": {\n    \"a\": [\n      true,\n      null\n    ],\n"
            "    \"z\": 1\n  },\n  \"c\": []\n}");
  EXPECT_EQ(write_pretty_json(Json::object()).value(), "{}");
  // The pretty writer refuses invalid UTF-8 just as the compact one does.
  EXPECT_FALSE(write_pretty_json(Json{{"k", "\xc3"}}).ok());
}

TEST(JsonTest, NumberForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1", "1"},        {"-7", "-7"},      {"18446744073709551615", "18446744073709551615"},
      {"1.0", "1.0"},    {"1.5", "1.5"},    {"0.1", "0.1"},
      {"1e21", "1e+21"}, {"1E-7", "1e-07"}, {"-0.0", "-0.0"},
  };
  for (const auto& c : cases) {
    auto j = read_json(c.in);
    ASSERT_TRUE(j.ok()) << c.in;
    EXPECT_EQ(Write(*j), c.out) << c.in;
  }
  EXPECT_TRUE(read_json("1.0")->is_number_float());
  EXPECT_TRUE(read_json("1")->is_number_integer());
}

TEST(JsonTest, StringsEscapeOnlyWhatTheyMust) {
  // Only the quote, the backslash and control bytes are escaped; slash and non-ASCII text stay as
  // they are.
  EXPECT_EQ(Write(Json("a\"b\\c\n\x01 \xe2\x82\xac/")), "\"a\\\"b\\\\c\\n\\u0001 \xe2\x82\xac/\"");
}

TEST(JsonTest, ReaderRefusesBadInputWithLineAndColumn) {
  // Trailing text, a lone surrogate escape, a bad byte, a truncated object, empty input and a
  // trailing comma.
  const char* bad[] = {"{\"a\":1} x", "\"\\uD800\"", "\"\xff\"", "{\"a\":", "", "[1,]"};
  for (const char* text : bad) {
    auto j = read_json(text);
    ASSERT_FALSE(j.ok()) << text;
    EXPECT_EQ(j.error().kind, CiteError::Kind::Json);
    EXPECT_NE(j.error().text.find(" at line "), std::string::npos) << j.error().text;
    // The error text must not carry the JSON library's own exception wording.
    EXPECT_EQ(j.error().text.find("json.exception"), std::string::npos) << j.error().text;
  }
  auto j = read_json("{\n  \"a\": tru }");
  ASSERT_FALSE(j.ok());
  EXPECT_NE(j.error().text.find("at line 2 column"), std::string::npos) << j.error().text;
}

TEST(JsonTest, RepeatedKeyKeepsLastValue) {
  EXPECT_EQ(Write(*read_json("{\"a\":1,\"a\":2}")), "{\"a\":2}");
  EXPECT_TRUE(read_json("  [1] \n").ok());
}

TEST(JsonTest, RecordNeedsEachDeclaredFieldOnce) {
  // Declared fields must appear once each; the undeclared x may repeat, and its last value, 4, is
  // kept.
  auto ok = read_record("{\"b\":1,\"x\":3,\"a\":2,\"x\":4}", {"a", "b"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)["x"], 4);

  auto dup = read_record("{\"a\":1,\"b\":2,\"a\":3}", {"a", "b"});
  ASSERT_FALSE(dup.ok());
  // Column 19 is the closing brace, so both record errors point at the end of the object.
  EXPECT_EQ(dup.error().text, "duplicate field `a` at line 1 column 19");

  auto missing = read_record("{\"a\":1}", {"a", "b"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "missing field `b` at line 1 column 7");

  // Keys of nested objects are not the record's.
  EXPECT_TRUE(read_record("{\"a\":{\"a\":1},\"b\":{\"b\":2,\"b\":3}}", {"a", "b"}).ok());
  EXPECT_FALSE(read_record("[1,2]", {"a"}).ok());
}

// Even levels are arrays and odd levels are {"k": objects: Nested(3) is [{"k":[1]}].
std::string Nested(int depth, std::string_view inner = "1") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonTest, NestingPastTheBoundIsRefusedWhereItBegins) {
  EXPECT_TRUE(read_json(Nested(kMaxJsonDepth)).ok());
  auto deep = read_json("\n " + Nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().text, "nesting deeper than 128 arrays and objects at line 2 column " +
                                   std::to_string(2 + Nested(kMaxJsonDepth).find("1")));
  // Far deeper text fails the same way instead of exhausting the stack later.
  EXPECT_FALSE(read_json(Nested(1000000)).ok());
  // The record's own object counts as a level, so a depth-128 value inside it goes one past the
  // bound.
  auto record = read_record("{\"a\":" + Nested(kMaxJsonDepth) + "}", {"a"});
  ASSERT_FALSE(record.ok());
  EXPECT_TRUE(record.error().text.starts_with("nesting deeper than 128")) << record.error().text;
  // Brackets inside strings do not nest.
  EXPECT_TRUE(read_json("[\"" + std::string(200, '[') + "\\\"[\"]").ok());
}

// The same JSON type and value all the way down: 1 and 1u are equal to ==.
bool SameValue(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!SameValue(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !SameValue(*ia, *ib)) return false;
    }
    return true;
  }
  return a == b;
}

// Whatever the quick reader reads, read_json reads to the same value.
void ExpectQuickAgrees(std::string_view text, bool must_read) {
  // A read counts only if the value is followed by nothing but the end of the text.
  QuickJsonReader reader(text);
  Json quick;
  const bool read = reader.read_value(quick) && reader.at_end();
  EXPECT_TRUE(read || !must_read) << text;
  // Skipping takes exactly the texts that reading takes, and the value's own text.
  QuickJsonReader skipper(text);
  std::string_view skipped;
  const bool skips = skipper.skip_value(skipped) && skipper.at_end();
  EXPECT_EQ(skips, read) << text;
  if (skips) {
    // The skipped view must start at the first non-space byte and cover exactly the value's text.
    EXPECT_EQ(skipped, text.substr(text.find_first_not_of(" \t\r\n"), skipped.size())) << text;
  }
  if (!read) return;
  auto checked = read_json(text);
  // Whatever the quick reader accepts, read_json must accept as well, and to the same value.
  ASSERT_TRUE(checked.ok()) << text << ": the quick reader took what read_json refuses";
  EXPECT_TRUE(SameValue(quick, *checked))
      << text << ": " << quick.dump() << " != " << checked->dump();
}

TEST(JsonTest, QuickReaderReadsWhatReadJsonReads) {
  const char* read[] = {
      " {\"b\":[1,-2,0,-0,true,false,null],\"a\":{\"x\":\"y\"},\"b\":\"last\"} ",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\\ud83d\\ude00\\u0000\"",
      "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
      "[123456789012345678,-123456789012345678]",
      "{}",
      "[]",
      "[[],{}]",
      "\"\"",
      "\t\r\n[ 1 , 2 ]\n",
  };
  for (const char* text : read) ExpectQuickAgrees(text, true);
  // The quick reader also accepts nesting exactly at the bound.
  EXPECT_TRUE(QuickJsonReader(Nested(kMaxJsonDepth)).read_value(*std::make_unique<Json>()));

  // Faults, and forms whose reading is read_json's alone: the quick reader
  // gives up on each.
  const std::string given_up[] = {
      "1.0",
      "1e2",
      "1E2",
      "-1.5",
      "1234567890123456789",
      "-9223372036854775808",
      "01",
      "-",
      "+1",
      "tru",
      "nul",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{1:2}",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"a\x01\"",
      "\"\xc3\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xff\"",
      "\"abc",
      "\xef\xbb\xbf[1]",
      "[1] x",
      "",
      Nested(kMaxJsonDepth + 1),
  };
  for (const std::string& text : given_up) {
    QuickJsonReader reader(text);
    Json value;
    EXPECT_FALSE(reader.read_value(value) && reader.at_end()) << text;
    ExpectQuickAgrees(text, false);
  }
}

// Strings are scanned eight bytes at a time; a stop at each place of a word
// and in the bytes after the last whole word must be found.
TEST(JsonTest, QuickReaderFindsEveryStopInAString) {
  // Each stop is either a byte that ends or breaks the fast scan, or a plain byte such as DEL or
  // space that must not.
  const std::string stops[] = {"\"",       "\\n",  "\\u00e9", "\x01", "\x1f",
                               "\xc3\xa9", "\xc3", "\xff",    "\x7f", " "};
  // Up to 19 leading bytes put each stop at every offset of an eight-byte word, with 0, 3 or 9
  // bytes after it.
  for (std::size_t before = 0; before < 20; ++before) {
    for (const std::string& stop : stops) {
      for (std::size_t after : {0, 3, 9}) {
        ExpectQuickAgrees("\"" + std::string(before, 'a') + stop + std::string(after, 'b') + "\"",
                          false);
      }
    }
  }
}

TEST(JsonTest, QuickReaderTakesPlainStringsInPlaceAndCountsOuterLevels) {
  std::string_view text;
  // A plain string comes back as a view into the input, without unescaping.
  QuickJsonReader plain(" \"caf\xc3\xa9\" ");
  ASSERT_TRUE(plain.read_plain_string(text));
  EXPECT_EQ(text, "caf\xc3\xa9");
  EXPECT_TRUE(plain.at_end());
  // Strings with escapes, invalid UTF-8 or no closing quote, and non-strings, are all refused.
  for (const char* escaped : {"\"a\\nb\"", "\"\xc3\"", "\"abc", "1"}) {
    QuickJsonReader reader(escaped);
    EXPECT_FALSE(reader.read_plain_string(text)) << escaped;
  }
  // A value inside one level may nest one level less.
  Json value;
  // The second argument counts levels already entered, so the remaining bound shrinks by one.
  EXPECT_TRUE(QuickJsonReader(Nested(kMaxJsonDepth - 1)).read_value(value, 1));
  EXPECT_FALSE(QuickJsonReader(Nested(kMaxJsonDepth)).read_value(value, 1));
  EXPECT_TRUE(QuickJsonReader(Nested(kMaxJsonDepth - 1)).skip_value(text, 1));
  EXPECT_FALSE(QuickJsonReader(Nested(kMaxJsonDepth)).skip_value(text, 1));
}

TEST(JsonTest, QuickReaderAgreesOnMangledText) {
  const std::string seed =
      R"({"hlc":"2024-03-05T14:07:09.999Z-000a-0123456789ab","entity":"work","id":"W1",)"
      R"("field":"author","value":[{"family":"Gogh","non-dropping-particle":" van "},)"
      "{\"literal\":\"caf\xc3\xa9 "
      "\\u00e9\\ud83d\\ude00\"}],\"schema\":1,\"n\":-7,\"z\":[true,null]}";
  const std::string bytes = "{}[]\",:\\-0123456789.eEtrufalsn \x01\x80\xc3\xa9\xed\xf0";
  // A fixed seed makes every round reproducible.
  std::mt19937 random(20240305);
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    // Each round makes one to three edits: replacing, erasing or inserting bytes drawn from the
    // JSON punctuation, digits, letters and UTF-8 fragments above.
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = bytes[random() % bytes.size()];
          break;
        case 1:
          text.erase(at, 1 + random() % 4);
          break;
        default:
          text.insert(at, 1, bytes[random() % bytes.size()]);
          break;
      }
      // The text is kept non-empty so that the next modulo by its size is defined.
      if (text.empty()) text = "x";
    }
    ExpectQuickAgrees(text, false);
  }
}

TEST(JsonTest, WritingInvalidUtf8Fails) {
  auto r = write_json(Json("\xc3"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CiteError::Kind::Json);
  // json_quote replaces the bad byte with U+FFFD instead of failing.
  EXPECT_EQ(json_quote("a\xc3"), "\"a\xef\xbf\xbd\"");
  // Appending leaves what was there, and only that, on a failure.
  std::string out = "[1,";
  EXPECT_FALSE(append_json(out, Json::array({"ok", "\xc3"})).ok());
  EXPECT_FALSE(append_json_text(out, "\xc3").ok());
  // Neither failed append may leave partial output in out.
  EXPECT_EQ(out, "[1,");
}

TEST(JsonTest, TextsAreWrittenAsJsonStringsAre) {
  for (const char* text :
       {"", "plain", "caf\xc3\xa9", "a\"b", "a\\b", "\x01\x1f", "\x7f", "\n\t"}) {
    std::string out = "x";
    ASSERT_TRUE(append_json_text(out, text).ok()) << text;
    // Appended text and json_quote must match the library's own dump byte for byte.
    EXPECT_EQ(out, "x" + Json(text).dump()) << text;
    EXPECT_EQ(json_quote(text), Json(text).dump()) << text;
  }
}

// Every compact writer is the one serializer: stored text refuses what is not
// UTF-8, shown text replaces it, and the two agree on everything else. A reply
// written in pieces must read exactly as one written from a built value.
TEST(JsonTest, CompactWritersAgreeAndDifferOnlyOnInvalidUtf8) {
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    Json value;
    std::string shown;     // what the lossy writers give
    bool refused = false;  // by the writers of stored text, which else give `shown` too
  };
  // In the refused cases each bad byte becomes its own U+FFFD, so the three-byte surrogate gives
  // three.
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"a \"quote\", a back\\slash, a /", R"("a \"quote\", a back\\slash, a /")"},
      {"\b\f\n\r\t\x01\x1f|\x7f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f|\x7f\""},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80", "\"Caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xC3(b\xFF", "\"a" + kFffd + "(b" + kFffd + "\"", true},
      {"\xC3", "\"" + kFffd + "\"", true},
      {"\xED\xA0\x80x", "\"" + kFffd + kFffd + kFffd + "x\"", true},
      {Json::object({{"\xFF", 1}}), "{\"" + kFffd + "\":1}", true},
      {nullptr, "null"},
      {true, "true"},
      {-42, "-42"},
      {12345678901234567890u, "12345678901234567890"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2e300, "2e+300"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json::object({{"b", 1},
                     {"ab", 1.0},
                     {"B", 0.1},
                     {"a", Json::array({true, nullptr, "two"})},
                     {"\xC3\xA9", Json::object()}}),
       "{\"B\":0.1,\"a\":[true,null,\"two\"],\"ab\":1.0,\"b\":1,\"\xC3\xA9\":{}}"},
  };
  for (const Case& c : cases) {
    // Writers of stored text give nothing on refusal, and shown text otherwise.
    const std::string stored = c.refused ? "" : c.shown;
    auto written = write_json(c.value);
    ASSERT_EQ(written.ok(), !c.refused) << c.shown;
    EXPECT_EQ(written.ok() ? *written : "", stored);
    std::string out = "[";
    EXPECT_EQ(append_json(out, c.value).ok(), !c.refused) << c.shown;
    EXPECT_EQ(out, "[" + stored);

    EXPECT_EQ(write_lossy_json(c.value), c.shown);
    // Converting to OrderedJson keeps the sorted order of the Json it came from.
    EXPECT_EQ(write_lossy_json(OrderedJson(c.value)), c.shown);
    out = "[";
    append_lossy_json(out, c.value);
    EXPECT_EQ(out, "[" + c.shown);
    // The text writers below take strings only.
    if (!c.value.is_string()) continue;
    const std::string& text = c.value.get_ref<const std::string&>();
    out = "[";
    EXPECT_EQ(append_json_text(out, text).ok(), !c.refused) << c.shown;
    EXPECT_EQ(out, "[" + stored);
    out = "[";
    append_lossy_json_text(out, text);
    EXPECT_EQ(out, "[" + c.shown);
    EXPECT_EQ(json_quote(text), c.shown);
  }
  // An ordered value keeps the order it was built in; as a Json it is sorted again.
  const OrderedJson ordered = {{"z", 1}, {"a", OrderedJson{{"y", 2}, {"b", 3}}}};
  EXPECT_EQ(write_lossy_json(ordered), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(write_lossy_json(Json(ordered)), R"({"a":{"b":3,"y":2},"z":1})");
}

}  // namespace
}  // namespace vesk
