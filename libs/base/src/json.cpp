#include "vesk/base/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "vesk/base/unicode.hpp"

namespace vesk {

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
  pos = p - s.data();
  return ec == std::errc() ? n : 0;
}

}  // namespace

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
  return std::string(what);
}

namespace {

// Line and column (both from 1) of byte `at`, as the reader counts them.
std::string at_byte(std::string description, std::string_view text, std::size_t at) {
  std::size_t line = 1 + std::count(text.begin(), text.begin() + at, '\n');
  std::size_t last_break = text.rfind('\n', at == 0 ? 0 : at - 1);
  std::size_t column = last_break == std::string_view::npos || at == 0 ? at + 1 : at - last_break;
  return at_position(std::move(description), line, column);
}

// Where the array or object begins that nests one level past kMaxJsonDepth.
// The reader got there without a fault, so the text before it is good JSON
// and only strings need care.
std::size_t too_deep_at(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

struct RecordFault {
  std::string description;
};
struct TooDeep {};

// nlohmann's own builder of values, with a bound on nesting and, for a record,
// a check that no declared field comes twice.
class Builder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  Builder(Json& root, std::initializer_list<std::string_view> fields)
      : dom_(root), fields_(fields), seen_(fields.size(), false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() { return leave() && dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { return leave() && dom_.end_array(); }
  bool key(std::string& k) {
    if (depth_ == 1) check_field(k);
    return dom_.key(k);
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

  const std::vector<bool>& seen() const { return seen_; }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonDepth) throw TooDeep{};
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  void check_field(const std::string& key) {
    auto it = std::find(fields_.begin(), fields_.end(), key);
    if (it == fields_.end()) return;
    std::size_t i = it - fields_.begin();
    if (seen_[i]) throw RecordFault{"duplicate field `" + key + "`"};
    seen_[i] = true;
  }

  Dom dom_;
  std::initializer_list<std::string_view> fields_;
  std::vector<bool> seen_;
  int depth_ = 0;
};

// Reads `text` into `value`, checking `fields` as a record's when there are any.
Result<void> build(std::string_view text, std::initializer_list<std::string_view> fields,
                   Json& value, std::vector<bool>& seen) {
  Builder builder(value, fields);
  try {
    Json::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception& e) {
    return CiteError::json(parse_error_text(e));
  } catch (const RecordFault& fault) {
    return CiteError::json(at_end(fault.description, text));
  } catch (const TooDeep&) {
    return CiteError::json(
        at_byte("nesting deeper than " + std::to_string(kMaxJsonDepth) + " arrays and objects",
                text, too_deep_at(text)));
  }
  seen = builder.seen();
  return {};
}

}  // namespace

Result<Json> read_json(std::string_view text) {
  Json value;
  std::vector<bool> seen;
  if (auto built = build(text, {}, value, seen); !built) return std::move(built).error();
  return value;
}

Result<Json> read_record(std::string_view text, std::initializer_list<std::string_view> fields) {
  Json value;
  std::vector<bool> seen;
  if (auto built = build(text, fields, value, seen); !built) return std::move(built).error();
  if (!value.is_object()) {
    return CiteError::json(
        at_end(std::string("invalid type: ") + value.type_name() + ", expected an object", text));
  }
  std::size_t i = 0;
  for (std::string_view field : fields) {
    if (!seen[i++])
      return CiteError::json(at_end("missing field `" + std::string(field) + "`", text));
  }
  return value;
}

CiteError json_type_error(const Json& value, std::string_view key, std::string_view expected) {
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
  if (!whole || value.get<std::uint64_t>() > UINT32_MAX) {
    return json_type_error(value, key, "a whole number from 0 to 4294967295");
  }
  return value.get<std::uint32_t>();
}

namespace {

// The one compact writer: nlohmann's serializer, writing straight into `out`
// (dump() would build the text apart first). On a failure `out` is as it was.
template <class Value>
Result<void> append_compact(std::string& out, const Value& value,
                            nlohmann::json::error_handler_t bad_utf8) {
  const std::size_t start = out.size();
  try {
    nlohmann::detail::serializer<Value> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                               bad_utf8);
    writer.dump(value, false, false, 0);
    return {};
  } catch (const nlohmann::json::exception& e) {
    out.resize(start);
    return CiteError::json(parse_error_text(e));
  }
}

constexpr auto kRefuse = Json::error_handler_t::strict;
constexpr auto kReplace = Json::error_handler_t::replace;

// Printable ASCII that JSON writes as it is, as most names and ids are.
bool is_plain_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

void append_plain_text(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

Result<void> append_json(std::string& out, const Json& value) {
  return append_compact(out, value, kRefuse);
}

Result<void> append_json_text(std::string& out, std::string_view text) {
  if (!is_plain_text(text)) return append_json(out, Json(std::string(text)));
  append_plain_text(out, text);
  return {};
}

Result<std::string> write_json(const Json& value) {
  std::string out;
  if (auto r = append_json(out, value); !r) return std::move(r).error();
  return out;
}

void append_lossy_json(std::string& out, const Json& value) {
  (void)append_compact(out, value, kReplace);
}

void append_lossy_json_text(std::string& out, std::string_view text) {
  if (!is_plain_text(text)) return append_lossy_json(out, Json(std::string(text)));
  append_plain_text(out, text);
}

std::string write_lossy_json(const Json& value) {
  std::string out;
  append_lossy_json(out, value);
  return out;
}

std::string write_lossy_json(const OrderedJson& value) {
  std::string out;
  (void)append_compact(out, value, kReplace);
  return out;
}

Result<std::string> write_pretty_json(const Json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return CiteError::json(parse_error_text(e));
  }
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_lossy_json_text(out, text);
  return out;
}

void QuickJsonReader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

bool QuickJsonReader::take(char c) {
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool QuickJsonReader::at_end() {
  skip_white_space();
  return pos_ == text_.size();
}

bool QuickJsonReader::value(Json& out, int depth) {
  skip_white_space();
  if (pos_ >= text_.size()) return false;
  switch (text_[pos_]) {
    case '"': {
      std::string text;
      if (!read_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case '{': {
      if (depth + 1 > kMaxJsonDepth) return false;
      ++pos_;
      out = Json::object();
      auto& object = out.get_ref<Json::object_t&>();
      if (take('}')) return true;
      std::string key;
      do {
        // A repeated key keeps its last value, as read_json keeps it.
        if (!read_string(key) || !take(':') || !value(object[key], depth + 1)) return false;
      } while (take(','));
      return take('}');
    }
    case '[': {
      if (depth + 1 > kMaxJsonDepth) return false;
      ++pos_;
      out = Json::array();
      auto& array = out.get_ref<Json::array_t&>();
      if (take(']')) return true;
      do {
        if (!value(array.emplace_back(), depth + 1)) return false;
      } while (take(','));
      return take(']');
    }
    case 't':
      if (!literal("true")) return false;
      out = true;
      return true;
    case 'f':
      if (!literal("false")) return false;
      out = false;
      return true;
    case 'n':
      if (!literal("null")) return false;
      out = nullptr;
      return true;
    default:
      return number(out);
  }
}

// The same walk as value(), building nothing; the two must take the same texts.
bool QuickJsonReader::skip(int depth) {
  skip_white_space();
  if (pos_ >= text_.size()) return false;
  switch (text_[pos_]) {
    case '"':
      return skip_string();
    case '{':
      if (depth + 1 > kMaxJsonDepth) return false;
      ++pos_;
      if (take('}')) return true;
      do {
        if (!skip_string() || !take(':') || !skip(depth + 1)) return false;
      } while (take(','));
      return take('}');
    case '[':
      if (depth + 1 > kMaxJsonDepth) return false;
      ++pos_;
      if (take(']')) return true;
      do {
        if (!skip(depth + 1)) return false;
      } while (take(','));
      return take(']');
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      const std::size_t end = integer_end();
      if (end == 0) return false;
      pos_ = end;
      return true;
    }
  }
}

bool QuickJsonReader::skip_value(std::string_view& text, int depth) {
  skip_white_space();
  const std::size_t start = pos_;
  if (!skip(depth)) return false;
  text = text_.substr(start, pos_ - start);
  return true;
}

bool QuickJsonReader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

// Integers only, as read_json reads them: unsigned unless negative. 18 digits
// cannot overflow either kind; longer ones, fractions and exponents are left
// to read_json, whose rules for them are its own. The end of the integer at
// pos_, or 0 when there is none that this reader takes.
std::size_t QuickJsonReader::integer_end() const {
  const bool negative = text_[pos_] == '-';
  std::size_t at = pos_ + (negative ? 1 : 0);
  const std::size_t first = at;
  while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') ++at;
  const std::size_t digits = at - first;
  if (digits == 0 || digits > 18 || (digits > 1 && text_[first] == '0')) return 0;
  if (at < text_.size() && (text_[at] == '.' || text_[at] == 'e' || text_[at] == 'E')) return 0;
  return at;
}

bool QuickJsonReader::number(Json& out) {
  const std::size_t end = integer_end();
  if (end == 0) return false;
  const bool negative = text_[pos_] == '-';
  std::uint64_t n = 0;
  for (std::size_t i = pos_ + (negative ? 1 : 0); i < end; ++i) {
    n = n * 10 + static_cast<std::uint64_t>(text_[i] - '0');
  }
  if (negative) {
    out = -static_cast<std::int64_t>(n);
  } else {
    out = n;
  }
  pos_ = end;
  return true;
}

namespace {

// Where the first byte of the 8 in `word` (in memory order) is a quote, a
// backslash or a control character, as a bit mask whose lowest set bit is
// exact; every byte not flagged below it is a string's plain byte. Each test
// may flag bytes above a true find, never below one.
std::uint64_t string_stops(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t controls = (word - 0x20 * kOnes) & ~word & kHighs;
  return zero_bytes(word ^ ('"' * kOnes)) | zero_bytes(word ^ ('\\' * kOnes)) | controls;
}

}  // namespace

// Steps over the bytes of a string up to the next quote, backslash or control
// character; false when they are not valid UTF-8. A run is a whole number of
// characters when it is valid: no byte of a character is one of those.
bool QuickJsonReader::run() {
  const char* const begin = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  const char* p = begin;
  std::uint64_t highs = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the strings of a log are mostly long plain runs.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (const std::uint64_t stops = string_stops(word)) {
        const int plain = std::countr_zero(stops) / 8;
        highs |= word & ((std::uint64_t{1} << (8 * plain)) - 1);
        p += plain;
        break;
      }
      highs |= word;
      p += 8;
    }
  }
  // The last few bytes, or a run that stopped in the loop above (then at once).
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    highs |= c;
    ++p;
  }
  pos_ = static_cast<std::size_t>(p - text_.data());
  return (highs & 0x8080808080808080) == 0 ||
         unicode::is_valid_utf8(std::string_view(begin, static_cast<std::size_t>(p - begin)));
}

bool QuickJsonReader::read_string(std::string& out) {
  if (!take('"')) return false;
  out.clear();
  for (;;) {
    const std::size_t start = pos_;
    if (!run()) return false;
    out.append(text_.data() + start, pos_ - start);
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    if (c == '"') return true;
    if (c != '\\' || !escape(out)) return false;
  }
}

bool QuickJsonReader::read_plain_string(std::string_view& out) {
  if (!take('"')) return false;
  const std::size_t start = pos_;
  if (!run() || pos_ >= text_.size() || text_[pos_] != '"') return false;
  out = text_.substr(start, pos_ - start);
  ++pos_;
  return true;
}

bool QuickJsonReader::skip_string() {
  if (!take('"')) return false;
  std::string escaped;  // what an escape stands for, checked and dropped
  for (;;) {
    if (!run() || pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    if (c == '"') return true;
    escaped.clear();
    if (c != '\\' || !escape(escaped)) return false;
  }
}

bool QuickJsonReader::escape(std::string& out) {
  if (pos_ >= text_.size()) return false;
  const char c = text_[pos_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  char32_t code;
  if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
  if (code >= 0xD800 && code <= 0xDBFF) {
    char32_t low;
    if (text_.substr(pos_, 2) != "\\u") return false;
    pos_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  unicode::append_char(out, code);
  return true;
}

bool QuickJsonReader::hex4(char32_t& out) {
  if (text_.size() - pos_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[pos_++];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    out = out * 16 + static_cast<char32_t>(digit);
  }
  return true;
}

}  // namespace vesk
