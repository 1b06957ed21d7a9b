/*
 * Tests the readers that turn a JSON request body into typed asks: read_ids_ask, read_items_ask
 * and read_render_ask. Each returns a Result whose refusal prints as a message ending with the
 * line and column where reading stopped, and Refusal flattens a result into that text or
 * (accepted). An ask is accepted both as an object with named fields and as an array holding the
 * fields in order. The cases pin which fields are required, how duplicates, wrong types and wrong
 * lengths are reported, the nesting limit, and what text may surround the value.
 */
#include "vesk/service/request_records.hpp"

#include <gtest/gtest.h>

namespace vesk::service {
namespace {

// Works for any record type, since only the error side is printed.
template <class Record>
std::string Refusal(const Result<Record>& read) {
  return read ? std::string("(accepted)") : print_cite_error(read.error());
}

// Opening brackets, then as many closing ones: an array nested levels deep.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RequestRecords, RefusalsNameTheFaultAndWhereItIs) {
  struct Case {
    std::string body;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "missing field `ids` at line 1 column 2"},
           {"{\n  \"other\": 1\n}", "missing field `ids` at line 3 column 1"},
           {R"({"ids": ["A"], "ids": ["B"]})", "duplicate field `ids` at line 1 column 20"},
           {R"({"ids": null})", "invalid type: null, expected a sequence at line 1 column 12"},
           {R"({"ids": [7]})", "invalid type: integer `7`, expected a string at line 1 column 10"},
           {R"({"ids": ["A", true]})",
            "invalid type: boolean `true`, expected a string at line 1 column 18"},
           {R"("ids")", "invalid type: string \"ids\", expected struct Ask at line 1 column 5"},
           {"[]", "invalid length 0, expected struct Ask with 1 element at line 1 column 2"},
           {R"([["A"], 1])",
            "invalid length 2, expected struct Ask with 1 element at line 1 column 10"},
           {"",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
            "literal at line 1 column 1"},
           // Only white space may surround the value.
           {"\xEF\xBB\xBF{\"ids\": []}",
            "expected a JSON value, found a byte-order mark at line 1 column 1"},
           {R"({"ids": 1e999})", "number overflow parsing '1e999' at line 1 column 13"},
           {"{\"ids\": [\n  \"A\",\n  -1e400]}",
            "number overflow parsing '-1e400' at line 3 column 8"},
       }) {
    EXPECT_EQ(Refusal(read_ids_ask(c.body)), c.refusal) << c.body;
  }
  // Text after the value is the parser's own fault.
  const std::string trailing = Refusal(read_ids_ask(R"({"ids": []} x)"));
  // The x sits at column 13: the object fills columns 1 to 11 and a space follows it.
  EXPECT_TRUE(trailing.starts_with("syntax error while parsing value")) << trailing;
  EXPECT_TRUE(trailing.ends_with("expected end of input at line 1 column 13")) << trailing;
}

// Unknown fields are ignored together with anything nested in them. The array form holds the ids
// list as its single element, and white space, CR LF included, may surround the value. An empty
// ids list is accepted.
TEST(RequestRecords, IdsAskAsObjectOrArray) {
  for (const std::string body : {R"({"ids": ["A", "B"], "extra": {"x": [1, {}]}})",
                                 R"([["A", "B"]])", " \t\r\n{\"ids\":[\"A\",\"B\"]}\n\n"}) {
    auto ask = read_ids_ask(body);
    ASSERT_TRUE(ask.ok()) << body << ": " << Refusal(ask);
    EXPECT_EQ(ask->ids, (std::vector<std::string>{"A", "B"}));
  }
  auto empty = read_ids_ask(R"({"ids": []})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->ids.empty());
}

TEST(RequestRecords, NestingStopsAt127Levels) {
  // The outermost object counts as the first level.
  auto deep = read_ids_ask("{\"ids\": [], \"x\": " + Nested(126) + "}");
  EXPECT_TRUE(deep.ok()) << Refusal(deep);
  // The prefix {"ids": [], "x": takes 17 columns. With 127 more brackets the last one, at column
  // 144, opens level 128 and is refused, while 126 brackets reach exactly level 127.
  EXPECT_EQ(Refusal(read_ids_ask("{\"ids\": [], \"x\": " + Nested(127) + "}")),
            "nesting deeper than 127 arrays and objects at line 1 column 144");
  // Without the enclosing object, the 128th bracket is at column 128.
  EXPECT_EQ(Refusal(read_ids_ask(Nested(128))),
            "nesting deeper than 127 arrays and objects at line 1 column 128");
}

// An item is either an object with id, csl and optional keys, or an array of id, csl and keys in
// which keys may be left off, as in item D. A key is likewise an object or an array; its keying
// may be omitted, which reads as 0, and must otherwise be an integer from 0 to 4294967295.
TEST(RequestRecords, ItemsAndKeys) {
  auto ask = read_items_ask(R"({"items": [
      {"id": "A", "csl": {"title": "T", "title": "U", "n": [1, 2.5]}},
      {"id": "B", "csl": {}, "keys": [{"kind": "doi", "value": "10.1/x", "keying": 4294967295},
                                      ["isbn", "123"]]},
      ["C", {}, []],
      ["D", {}]]})");
  ASSERT_TRUE(ask.ok()) << Refusal(ask);
  ASSERT_EQ(ask->items.size(), 4u);
  EXPECT_EQ(ask->items[0].id, "A");
  // Inside csl a repeated name keeps its last value, and values are kept as they are.
  EXPECT_EQ(Json(ask->items[0].csl), Json::parse(R"({"title": "U", "n": [1, 2.5]})"));
  EXPECT_TRUE(ask->items[0].keys.empty());
  EXPECT_EQ(ask->items[1].keys,
            (std::vector<Key>{{"doi", "10.1/x", 4294967295u}, {"isbn", "123", 0}}));
  EXPECT_EQ(ask->items[2].id, "C");
  EXPECT_EQ(ask->items[3].id, "D");

  struct Case {
    std::string body;
    std::string refusal;
  };
  // Unlike csl, item and key objects refuse a repeated field, and a null keys is refused rather
  // than read as absent. Arrays of 1 or 4 elements are refused with the expected count of 3.
  for (
      const Case& c : std::vector<Case>{
          {R"({"items": [{"id": "A", "csl": {}, "keys": null}]})",
           "invalid type: null, expected a sequence at line 1 column 46"},
          {R"({"items": [{"id": "A"}]})", "missing field `csl` at line 1 column 22"},
          {R"({"items": [{"csl": {}}]})", "missing field `id` at line 1 column 22"},
          {R"({"items": [{"id": "A", "csl": []}]})",
           "invalid type: sequence, expected a map at line 1 column 32"},
          {R"({"items": [["A"]]})",
           "invalid length 1, expected struct Item with 3 elements at line 1 column 16"},
          {R"({"items": [["A", {}, [], 1]]})",
           "invalid length 4, expected struct Item with 3 elements at line 1 column 27"},
          {R"({"items": [7]})",
           "invalid type: integer `7`, expected struct Item at line 1 column 12"},
          {R"({"items": [{"id": "A", "csl": {}, "keys": [["doi"]]}]})",
           "invalid length 1, expected struct Key with 3 elements at line 1 column 50"},
          {R"({"items": [{"id": "A", "csl": {}, "keys": [{"kind": "doi"}]}]})",
           "missing field `value` at line 1 column 58"},
          {R"({"items": [{"id": "A", "csl": {}, "keys": [{"kind": "doi", "value": "x", "keying": 1.5}]}]})",
           "invalid type: floating point `1.5`, expected an unsigned 32-bit integer at line 1 "
           "column 86"},
          {R"({"items": [{"id": "A", "csl": {}, "keys": [{"kind": "doi", "value": "x", "keying": -1}]}]})",
           "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 85"},
          {R"({"items": [{"id": "A", "csl": {}, "keys": [{"kind": "doi", "value": "x", "keying": 4294967296}]}]})",
           "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 "
           "column 93"},
          {R"({"items": [{"id": "A", "id": "B", "csl": {}}]})",
           "duplicate field `id` at line 1 column 27"},
      }) {
    EXPECT_EQ(Refusal(read_items_ask(c.body)), c.refusal) << c.body;
  }
}

// A render ask has groups (a list of lists of cited entries), a style, and an optional items map
// from id to an object. The array form takes the same fields in order, and two elements are enough
// when items is left out.
TEST(RequestRecords, RenderAsk) {
  auto plain = read_render_ask(R"({"groups": [], "style": "apa"})");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->items.empty());
  EXPECT_EQ(plain->style, "apa");

  auto full =
      read_render_ask(R"({"groups": [["A", {"id": "B", "locator": "12", "uris": ["x"]}], []],
                                  "style": "apa", "items": {"A": {"title": "T"}}})");
  ASSERT_TRUE(full.ok()) << Refusal(full);
  ASSERT_EQ(full->groups.size(), 2u);
  EXPECT_EQ(full->groups[0][0], cite::Cited("A", std::nullopt));
  // An entry object with a locator gives a Located value built from 12 and page with two empty
  // strings. A plain string entry has no location.
  EXPECT_EQ(full->groups[0][1], cite::Cited("B", cite::Cited::Located{"12", "page", "", ""}));
  EXPECT_TRUE(full->groups[1].empty());
  EXPECT_EQ(Json(full->items.at("A")), Json::parse(R"({"title": "T"})"));

  auto as_array = read_render_ask(R"([[["A"]], "apa"])");
  ASSERT_TRUE(as_array.ok()) << Refusal(as_array);
  EXPECT_EQ(as_array->style, "apa");

  struct Case {
    std::string body;
    std::string refusal;
  };
  // Every cited entry that is neither a string nor a valid object gets this one message, without
  // detail, at the column where the entry ends. This includes an object with a duplicate id or
  // with a numeric locator.
  const std::string kCited = "data did not match any variant of untagged enum Cited";
  for (const Case& c : std::vector<Case>{
           {"[]", "invalid length 0, expected struct Ask with 3 elements at line 1 column 2"},
           {R"([[["A"]]])",
            "invalid length 1, expected struct Ask with 3 elements at line 1 column 9"},
           {R"(["apa"])", "invalid type: string \"apa\", expected a sequence at line 1 column 6"},
           {R"({"groups": [["A"]], "style": "apa", "items": null})",
            "invalid type: null, expected a map at line 1 column 49"},
           {R"({"groups": [], "style": "apa", "items": {"A": 1}})",
            "invalid type: integer `1`, expected a map at line 1 column 47"},
           {R"({"groups": []})", "missing field `style` at line 1 column 14"},
           {R"({"style": "apa"})", "missing field `groups` at line 1 column 16"},
           {R"({})", "missing field `groups` at line 1 column 2"},
           {R"({"groups": [[42]], "style": "apa"})", kCited + " at line 1 column 15"},
           {R"({"groups": [[null]], "style": "apa"})", kCited + " at line 1 column 17"},
           {R"({"groups": [[["A"]]], "style": "apa"})", kCited + " at line 1 column 18"},
           {R"({"groups": [[{"locator": "12"}]], "style": "apa"})",
            kCited + " at line 1 column 30"},
           {R"({"groups": [[{"id": 7}]], "style": "apa"})", kCited + " at line 1 column 22"},
           {R"({"groups": [[{"id": "A", "id": "B"}]], "style": "apa"})",
            kCited + " at line 1 column 35"},
           {R"({"groups": [[{"id": "A", "locator": 12}]], "style": "apa"})",
            kCited + " at line 1 column 39"},
           {R"({"groups": ["A"], "style": "apa"})",
            "invalid type: string \"A\", expected a sequence at line 1 column 15"},
       }) {
    EXPECT_EQ(Refusal(read_render_ask(c.body)), c.refusal) << c.body;
  }
}

// Invalid UTF-8 inside a string, a second value after the first, and a trailing comma are each
// refused.
TEST(RequestRecords, TextMustBeJsonAndUtf8) {
  EXPECT_FALSE(read_ids_ask("{\"ids\": [\"\xFF\"]}").ok());
  EXPECT_FALSE(read_ids_ask(R"({"ids": ["A"]} {"ids": []})").ok());
  EXPECT_FALSE(read_ids_ask(R"({"ids": ["A"],})").ok());
}

}  // namespace
}  // namespace vesk::service
