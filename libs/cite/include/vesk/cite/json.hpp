#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vesk/cite/error.hpp"

namespace vesk::cite {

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

// Reads one JSON value. Nothing but white space may follow it; a repeated key in
// an object keeps its last value; strings must be valid UTF-8 (a lone surrogate
// escape is refused). Failure: CiteError::Json, "<description> at line L column C".
Result<Json> read_json(std::string_view text);

// Reads one JSON object as a record whose declared fields must each appear
// exactly once ("missing field `x`", "duplicate field `x`", with line and
// column). Other members are kept; a repeated undeclared one keeps its last value.
Result<Json> read_record(std::string_view text, std::initializer_list<std::string_view> fields);

// The reader's error for member `key` of a record holding the wrong type:
// "invalid type: <type> for `key`, expected <expected>".
CiteError json_type_error(const Json& value, std::string_view key, std::string_view expected);
// Member `key` as a whole number from 0 to 4294967295. A number written with a
// fraction or an exponent (1.0, 1e0) is not whole; json_type_error says so.
Result<std::uint32_t> read_u32(const Json& value, std::string_view key);

// Compact JSON: no white space outside strings, non-ASCII characters as raw
// UTF-8; `"`, `\` and control characters escaped. Fails (CiteError::Json) only
// on a string that is not valid UTF-8.
Result<std::string> write_json(const Json& value);

// Appends `value` in compact form to `out`. Same failure as write_json.
Result<void> append_json(std::string& out, const Json& value);

// The JSON string literal of `text`, quotes included; invalid UTF-8 becomes U+FFFD.
std::string json_quote(std::string_view text);

}  // namespace vesk::cite
