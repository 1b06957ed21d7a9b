/*
 * Reads JSON text into Json values and turns parser failures into CiteError text that ends with
 * "at line L column C". read_json parses plainly, while read_record parses with a callback that
 * marks each listed top-level key as it is read. It rejects a repeat at once and reports any
 * listed key left unseen after the parse. Faults found outside the parser's own position are
 * placed at the last non-blank byte by at_end. Writing goes through dump, and json_quote replaces
 * invalid UTF-8 instead of failing.
 */
#include "vesk/cite/json.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "vesk/cite/unicode.hpp"

namespace vesk::cite {

const std::string& print_cite_error(const CiteError& error) { return error.text; }

namespace {

std::string at_position(std::string description, std::size_t line, std::size_t column) {
  description += " at line ";
  description += std::to_string(line);
  description += " column ";
  description += std::to_string(column);
  return description;
}

// Line and column (both from 1) of the last non-blank byte, where errors found
// after a successful parse (a missing or repeated field) are reported.
std::string at_end(std::string description, std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  end = end == std::string_view::npos ? 0 : end + 1;
  std::size_t line = 1 + std::count(text.begin(), text.begin() + end, '\n');
  std::size_t last_break = text.rfind('\n', end == 0 ? 0 : end - 1);
  std::size_t column =
      last_break == std::string_view::npos || end == 0 ? end : end - last_break - 1;
  return at_position(std::move(description), line, column);
}

std::size_t read_number(std::string_view s, std::size_t& pos) {
  std::size_t n = 0;
  auto [p, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), n);
  // On failure from_chars returns its start pointer, so `pos` stays put and the number reads as 0.
  pos = p - s.data();
  return ec == std::errc() ? n : 0;
}

// nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 5:
// <what>"; we keep the description and put the place after it, as every other
// JSON error of ours reads. The description quotes the bytes last read, which
// need not be UTF-8; the text goes into sentences, so they are made valid.
std::string parse_error_text(const nlohmann::json::exception& e) {
  const std::string valid = unicode::lossy_utf8(e.what());
  std::string_view what = valid;
  if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  constexpr std::string_view kLine = "parse error at line ";
  if (what.starts_with(kLine)) {
    std::size_t pos = kLine.size();
    std::size_t line = read_number(what, pos);
    constexpr std::string_view kColumn = ", column ";
    if (what.substr(pos).starts_with(kColumn)) {
      pos += kColumn.size();
      std::size_t column = read_number(what, pos);
      if (what.substr(pos).starts_with(": ")) {
        return at_position(std::string(what.substr(pos + 2)), line, column);
      }
    }
  }
  // Any other shape is kept whole, less its bracketed prefix.
  return std::string(what);
}

struct RecordFault {
  std::string description;
};

}  // namespace

Result<Json> read_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return CiteError::json(parse_error_text(e));
  }
}

Result<Json> read_record(std::string_view text, std::initializer_list<std::string_view> fields) {
  std::vector<bool> seen(fields.size(), false);
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 keys are those of the top-level object; nested keys and keys not in `fields` pass
    // unchecked.
    if (depth == 1 && event == Json::parse_event_t::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      auto it = std::find(fields.begin(), fields.end(), key);
      if (it != fields.end()) {
        std::size_t i = it - fields.begin();
        // Throwing stops the parse at the first repeat; RecordFault is caught apart from the
        // library's own exceptions.
        if (seen[i]) throw RecordFault{"duplicate field `" + key + "`"};
        seen[i] = true;
      }
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, on_event);
  } catch (const nlohmann::json::exception& e) {
    return CiteError::json(parse_error_text(e));
  } catch (const RecordFault& fault) {
    // The callback knows no position, so the fault is placed at the end of the text.
    return CiteError::json(at_end(fault.description, text));
  }
  // An array or scalar at the top has no keys, so its type is reported before any missing field.
  if (!value.is_object()) {
    return CiteError::json(
        at_end(std::string("invalid type: ") + value.type_name() + ", expected an object", text));
  }
  std::size_t i = 0;
  // Fields are checked in the order given, and only the first missing one is reported.
  for (std::string_view field : fields) {
    if (!seen[i++])
      return CiteError::json(at_end("missing field `" + std::string(field) + "`", text));
  }
  return value;
}

CiteError json_type_error(const Json& value, std::string_view key, std::string_view expected) {
  // Objects, and any type not listed below, read as "map".
  const char* type = "map";
  switch (value.type()) {
    case Json::value_t::null:
      type = "null";
      break;
    case Json::value_t::boolean:
      type = "boolean";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      type = "integer";
      break;
    case Json::value_t::number_float:
      type = "floating point";
      break;
    case Json::value_t::string:
      type = "string";
      break;
    case Json::value_t::array:
      type = "sequence";
      break;
    default:
      break;
  }
  return CiteError::json("invalid type: " + std::string(type) + " for `" + std::string(key) +
                         "`, expected " + std::string(expected));
}

Result<std::uint32_t> read_u32(const Json& value, std::string_view key) {
  // The reader keeps integer tokens apart from 1.0 and 1e0, which are doubles.
  const bool whole =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  // A negative integer or any floating value fails `whole`; 4294967296 passes it but exceeds
  // UINT32_MAX.
  if (!whole || value.get<std::uint64_t>() > UINT32_MAX) {
    return json_type_error(value, key, "a whole number from 0 to 4294967295");
  }
  return value.get<std::uint32_t>();
}

Result<void> append_json(std::string& out, const Json& value) {
  try {
    // dump throws on invalid UTF-8 before the append, so `out` is left unchanged on failure.
    out += value.dump();
    return {};
  } catch (const nlohmann::json::exception& e) {
    return CiteError::json(parse_error_text(e));
  }
}

Result<std::string> write_json(const Json& value) {
  std::string out;
  if (auto r = append_json(out, value); !r) return std::move(r).error();
  return out;
}

std::string json_quote(std::string_view text) {
  // The replace handler writes U+FFFD for invalid UTF-8 instead of throwing, and non-ASCII text is
  // kept unescaped.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vesk::cite
