#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vesk/base/error.hpp"

namespace vesk {

// The one JSON value type. Its objects are std::map<std::string, ...>, whose
// char_traits compare as unsigned bytes, so every held object (a CSL item, an
// entry's value, extra keys) is written in the byte order of its member names
// whatever order it was built in. Records with declared field order are written
// member by member by their own modules.
//
// Integers (signed and unsigned) and doubles stay distinct. An integral double
// is written "1.0" so that it reads back as a double; exponents are written
// "1e+21". Doubles are written in the shortest form that reads back the same.
using Json = nlohmann::json;

// The same values, with objects that keep their members in the order they were
// added: replies and records whose members have a declared order. Json(ordered)
// sorts every object's members into byte order again.
using OrderedJson = nlohmann::ordered_json;

// How deep arrays and objects may nest in text that is read. Copying, comparing
// and writing a value recurse once per level, so a deeper value from another
// device's log would overflow the stack of every reader of the library.
inline constexpr int kMaxJsonDepth = 128;

// Reads one JSON value. Nothing but white space may follow it; a repeated key in
// an object keeps its last value; strings must be valid UTF-8 (a lone surrogate
// escape is refused); nesting deeper than kMaxJsonDepth is refused. Failure:
// CiteError::Json, "<description> at line L column C".
Result<Json> read_json(std::string_view text);

// Reads one JSON object as a record whose declared fields must each appear
// exactly once ("missing field `x`", "duplicate field `x`", with line and
// column). Other members are kept; a repeated undeclared one keeps its last value.
Result<Json> read_record(std::string_view text, std::initializer_list<std::string_view> fields);

// A reader for text that is almost always well formed, such as the lines of a
// log, several times quicker than read_json. It reads such text to exactly the
// value that read_json gives, and gives up (false) on anything it is not sure
// of: a fault, a number with a fraction or an exponent, an integer of more than
// 18 digits, nesting deeper than kMaxJsonDepth. Whoever meets a false asks
// read_json or read_record for the value or the reason. `text` must outlive it.
class QuickJsonReader {
 public:
  explicit QuickJsonReader(std::string_view text) : text_(text) {}

  // Reads the value that comes next into `out`. `depth` is how many arrays and
  // objects around it count towards kMaxJsonDepth.
  bool read_value(Json& out, int depth = 0) { return value(out, depth); }
  // Steps over the value that comes next, taking exactly what read_value takes,
  // and sets `text` to it (white space around it left out). Nothing is built.
  bool skip_value(std::string_view& text, int depth = 0);
  // Reads the value that comes next, which must be a string, into `out`.
  bool read_string(std::string& out);
  // The same for a string without escapes, as a view into the text; false for
  // one with an escape too, which read_string reads.
  bool read_plain_string(std::string_view& out);
  // Skips white space; then steps past `c` and says true when it comes next.
  bool take(char c);
  // True when only white space is left.
  bool at_end();

 private:
  bool value(Json& out, int depth);
  bool skip(int depth);
  bool skip_string();
  bool number(Json& out);
  std::size_t integer_end() const;
  bool literal(std::string_view word);
  bool run();
  bool escape(std::string& out);
  bool hex4(char32_t& out);
  void skip_white_space();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The description of one of nlohmann's exceptions as every JSON error of ours
// reads: "<what> at line L column C", made valid UTF-8.
std::string parse_error_text(const nlohmann::json::exception& e);

// The reader's error for member `key` of a record holding the wrong type:
// "invalid type: <type> for `key`, expected <expected>".
CiteError json_type_error(const Json& value, std::string_view key, std::string_view expected);
// Member `key` as a whole number from 0 to 4294967295. A number written with a
// fraction or an exponent (1.0, 1e0) is not whole; json_type_error says so.
Result<std::uint32_t> read_u32(const Json& value, std::string_view key);

// Compact JSON: no white space outside strings, non-ASCII characters as raw
// UTF-8; `"`, `\` and control characters escaped. Fails (CiteError::Json) only
// on a string that is not valid UTF-8, which must not be stored.
Result<std::string> write_json(const Json& value);

// Pretty JSON, as the settings and preference files are written: two spaces of
// indentation per level, `"key": value`, every object in the byte order of its
// member names, `{}` and `[]` for empty ones, no line feed at the end. Same
// failure as write_json.
Result<std::string> write_pretty_json(const Json& value);

// Appends `value` in compact form to `out`. Same failure as write_json, and
// then `out` is as it was.
Result<void> append_json(std::string& out, const Json& value);
// Appends the JSON string of `text`, as append_json writes a Json string.
Result<void> append_json_text(std::string& out, std::string_view text);

// The same compact JSON for what is shown or sent rather than stored (replies,
// events, sentences): each sequence of a string that is not valid UTF-8 is
// written as U+FFFD, so writing never fails. An OrderedJson keeps its order.
std::string write_lossy_json(const Json& value);
std::string write_lossy_json(const OrderedJson& value);
void append_lossy_json(std::string& out, const Json& value);
// Appends the JSON string of `text`, as append_lossy_json writes a Json string.
void append_lossy_json_text(std::string& out, std::string_view text);

// The JSON string literal of `text`, quotes included, as append_lossy_json_text writes it.
std::string json_quote(std::string_view text);

}  // namespace vesk
