/*
 * Exercises the cite JSON layer through read_json, which parses text, write_json, which writes it
 * back, and read_record, which adds checks on a top-level object's declared fields. The tests
 * compare exact output bytes, so member order, number spelling and string escaping are part of the
 * contract. Failures come back as CiteError values of kind Json whose text carries a line and
 * column and never the parsing library's exception name. Nesting is capped at 128 arrays and
 * objects, and the cap holds however deep the input goes.
 */
#include "vesk/cite/json.hpp"

#include <gtest/gtest.h>

namespace vesk::cite {
namespace {

// Unwraps the write result without checking it, so it is only used on values the tests expect to
// be writable.
std::string Write(const Json& j) { return write_json(j).value(); }

// Members are sorted by raw bytes, not alphabetically: 'D' (0x44) comes before '_' (0x5F), which
// comes before 'a' (0x61), and the two-byte é (lead byte 0xC3) comes after every ASCII name,
// whatever the insertion order.
TEST(JsonTest, ObjectMembersAreWrittenInByteOrder) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = 2;
  j["DOI"] = "x";
  j["_related"] = true;
  j["\xc3\xa9"] = 0;  // é sorts after every ASCII name
  EXPECT_EQ(Write(j), "{\"DOI\":\"x\",\"_related\":true,\"alpha\":2,\"zeta\":1,\"\xc3\xa9\":0}");
}

// Integers stay exact up to 2^64-1, a whole float keeps its point ("1.0"), and negative zero keeps
// its sign. Large and small magnitudes switch to exponent form with a signed exponent of at least
// two digits, so "1E-7" becomes "1e-07".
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
  // Integer and float stay distinct kinds after reading, which is what lets "1" and "1.0" write
  // back differently.
  EXPECT_TRUE(read_json("1.0")->is_number_float());
  EXPECT_TRUE(read_json("1")->is_number_integer());
}

TEST(JsonTest, StringsEscapeOnlyWhatTheyMust) {
  EXPECT_EQ(Write(Json("a\"b\\c\n\x01 \xe2\x82\xac/")), "\"a\\\"b\\\\c\\n\\u0001 \xe2\x82\xac/\"");
}

// Covers trailing text, a lone surrogate escape, an invalid UTF-8 byte, truncated input, empty
// input and a trailing comma. The last case shows that the line count advances at each newline.
TEST(JsonTest, ReaderRefusesBadInputWithLineAndColumn) {
  const char* bad[] = {"{\"a\":1} x", "\"\\uD800\"", "\"\xff\"", "{\"a\":", "", "[1,]"};
  for (const char* text : bad) {
    auto j = read_json(text);
    ASSERT_FALSE(j.ok()) << text;
    EXPECT_EQ(j.error().kind, CiteError::Kind::Json);
    EXPECT_NE(j.error().text.find(" at line "), std::string::npos) << j.error().text;
    EXPECT_EQ(j.error().text.find("json.exception"), std::string::npos) << j.error().text;
  }
  auto j = read_json("{\n  \"a\": tru }");
  ASSERT_FALSE(j.ok());
  EXPECT_NE(j.error().text.find("at line 2 column"), std::string::npos) << j.error().text;
}

// Plain read_json accepts a repeated key and keeps the later value.
TEST(JsonTest, RepeatedKeyKeepsLastValue) {
  EXPECT_EQ(Write(*read_json("{\"a\":1,\"a\":2}")), "{\"a\":2}");
  EXPECT_TRUE(read_json("  [1] \n").ok());
}

// Only declared names are checked. An undeclared key may repeat, and the last one wins, so "x" is
// 4. A repeated or missing declared field is reported at the object's closing brace: column 19 in
// the first object here, and column 7 in {"a":1}.
TEST(JsonTest, RecordNeedsEachDeclaredFieldOnce) {
  auto ok = read_record("{\"b\":1,\"x\":3,\"a\":2,\"x\":4}", {"a", "b"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)["x"], 4);

  auto dup = read_record("{\"a\":1,\"b\":2,\"a\":3}", {"a", "b"});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().text, "duplicate field `a` at line 1 column 19");

  auto missing = read_record("{\"a\":1}", {"a", "b"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "missing field `b` at line 1 column 7");

  // Keys of nested objects are not the record's.
  EXPECT_TRUE(read_record("{\"a\":{\"a\":1},\"b\":{\"b\":2,\"b\":3}}", {"a", "b"}).ok());
  // A record must be an object.
  EXPECT_FALSE(read_record("[1,2]", {"a"}).ok());
}

TEST(JsonTest, NestingPastTheLimitIsRefusedBeforeItCanExhaustTheStack) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_json(nested(128)).ok());
  auto deep = read_json(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().text, "nested deeper than 128 arrays and objects at line 1 column 129");
  EXPECT_FALSE(read_json(nested(1000000)).ok());
  EXPECT_EQ(read_record("{\"a\":\n" + nested(128) + "}", {"a"}).error().text,
            "nested deeper than 128 arrays and objects at line 2 column 128");
  // Brackets inside strings are text.
  EXPECT_TRUE(read_json("[\"\\\"" + std::string(200, '{') + "\"]").ok());
}

// The writer refuses a lone UTF-8 lead byte, but json_quote replaces it with the replacement
// character instead of failing.
TEST(JsonTest, WritingInvalidUtf8Fails) {
  auto r = write_json(Json("\xc3"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CiteError::Kind::Json);
  EXPECT_EQ(json_quote("a\xc3"), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace vesk::cite
