/*
 * Checks and normalises one CSL-JSON item. read_csl_item keeps the id and the known CSL variables,
 * and reads each variable by its kind: as text, as a list of names or as a date. It drops null and
 * unknown members, and it refuses the whole item with a CiteError at the first member of the wrong
 * shape. Numbers given where text is expected become text, date parts given as digit strings
 * become numbers, and the two ends of a date range are made the same length. is_prose_variable
 * names the variables that may carry rich-text marks, and plain_text strips those marks out.
 */
#include "vesk/cite/formats/csl_item.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::cite {
namespace {

// How a variable's value is read: as text, as a list of names, or as a date object.
enum class Kind { Text, Name, Date };

// The CSL variables an item may carry. Variables the processor works out
// itself (citation-number, locator, year-suffix and the like) are left out.
const std::map<std::string_view, Kind, std::less<>>& variables() {
  // Built once, on the first call, as a function-local static. Names match exactly, case included
  // (DOI, not doi), and emplace keeps the first kind should a name repeat.
  static const std::map<std::string_view, Kind, std::less<>> table = [] {
    std::map<std::string_view, Kind, std::less<>> made;
    for (std::string_view name : {
             "abstract",
             "annote",
             "archive",
             "archive_collection",
             "archive_location",
             "archive-place",
             "authority",
             "call-number",
             "chapter-number",
             "citation-key",
             "citation-label",
             "collection-number",
             "collection-title",
             "container-title",
             "container-title-short",
             "dimensions",
             "division",
             "DOI",
             "edition",
             "event",
             "event-place",
             "event-title",
             "genre",
             "ISBN",
             "ISSN",
             "issue",
             "journalAbbreviation",
             "jurisdiction",
             "keyword",
             "language",
             "license",
             "medium",
             "note",
             "number",
             "number-of-pages",
             "number-of-volumes",
             "original-publisher",
             "original-publisher-place",
             "original-title",
             "page",
             "page-first",
             "part-number",
             "part-title",
             "PMCID",
             "PMID",
             "printing-number",
             "publisher",
             "publisher-place",
             "references",
             "reviewed-genre",
             "reviewed-title",
             "scale",
             "section",
             "shortTitle",
             "source",
             "status",
             "supplement-number",
             "title",
             "title-short",
             "type",
             "URL",
             "version",
             "volume",
             "volume-title",
             "volume-title-short",
         })
      made.emplace(name, Kind::Text);
    for (std::string_view name : {
             "author",
             "chair",
             "collection-editor",
             "commenter",
             "compiler",
             "composer",
             "container-author",
             "contributor",
             "curator",
             "director",
             "editor",
             "editor-translator",
             "editorial-director",
             "executive-producer",
             "guest",
             "host",
             "illustrator",
             "interviewer",
             "narrator",
             "organizer",
             "original-author",
             "performer",
             "producer",
             "recipient",
             "reviewed-author",
             "script-writer",
             "series-creator",
             "translator",
         })
      made.emplace(name, Kind::Name);
    // The date variables, each read by read_date.
    for (std::string_view name :
         {"accessed", "available-date", "event-date", "issued", "original-date", "submitted"})
      made.emplace(name, Kind::Date);
    return made;
  }();
  return table;
}

// Numbers as JavaScript writes them, so that 3 and 3.0 both read "3".
std::string number_text(const Json& value) {
  // A float prints as an integer only when it is finite, has no fraction and is below 2^53 in
  // size, where a double holds every whole number exactly. 3.0 gives "3", while 2.5 keeps its
  // dump() text.
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
      return std::to_string(static_cast<long long>(d));
  }
  // Integers, and the floats not caught above, use the JSON dump text.
  return value.dump();
}

// Text, a number made text, or nothing for null; any other value is refused.
Result<std::optional<Json>> as_text(const Json& value, const std::string& what) {
  // Null gives an empty optional, which callers read as "leave the member out", not as an error.
  if (value.is_null()) return std::optional<Json>();
  if (value.is_string()) return std::optional<Json>(value);
  if (value.is_number()) return std::optional<Json>(Json(number_text(value)));
  // The message is the caller's what plus " is not text", for example "title is not text".
  return CiteError::message(what + " is not text");
}

Result<Json> read_names(const Json& value, const std::string& variable) {
  // A non-array value, or any element that is not an object, refuses the whole item.
  if (!value.is_array()) return CiteError::message(variable + " is not a list of names");
  Json names = Json::array();
  for (const Json& name : value) {
    if (!name.is_object()) return CiteError::message("a name in " + variable + " is not an object");
    Json read = Json::object();
    for (const auto& [part, part_value] : name.items()) {
      // Text parts go through as_text, so a family given as the number 3 becomes "3" and a null
      // part is left out.
      if (part == "family" || part == "given" || part == "literal" || part == "suffix" ||
          part == "dropping-particle" || part == "non-dropping-particle") {
        auto text = as_text(part_value, "a name in " + variable + " has a " + part + " that");
        if (!text) return std::move(text).error();
        if (*text) read[part] = std::move(**text);
      } else if (part == "comma-suffix" || part == "static-ordering" || part == "parse-names") {
        if (part_value.is_boolean() || part_value.is_number() || part_value.is_string())
          read[part] = part_value;
      }
    }
    // A name object with no known parts still gives an empty name, so the list keeps its length.
    names.push_back(std::move(read));
  }
  return names;
}

// A date part as a number, or nothing where the part ends.
std::optional<Json> date_number(const Json& member) {
  // Numbers are kept as given, floats with a fraction included; only NaN and infinity end the
  // part.
  if (member.is_number()) {
    if (member.is_number_float() && !std::isfinite(member.get<double>())) return std::nullopt;
    return member;
  }
  if (!member.is_string()) return std::nullopt;
  const std::string& text = member.get_ref<const std::string&>();
  // Strings are trimmed of spaces and tabs only; empty or all-blank text ends the part.
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(begin, end - begin + 1);
  bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  // At most nine digits keeps the value far inside long long, so the loop cannot overflow.
  // Example: " -44 " gives -44, while "1998a", "-" and any ten-digit string give nothing.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return Json(negative ? -number : number);
}

// The processor wants the two ends of a range alike: as many parts each, and
// an open end (a year of 0) as zeros. A range from "1998-02" to "1999" reads as
// 1998 to 1999.
void even_range(Json& parts) {
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return;
  Json& start = parts[0];
  Json& end = parts[1];
  // An end year of 0 marks an open range: the end becomes as many zeros as the start has parts, so
  // [[1998, 2], [0]] gives [[1998, 2], [0, 0]].
  if (end[0] == 0) {
    end = Json::array();
    for (std::size_t i = 0; i < start.size(); ++i) end.push_back(0);
    return;
  }
  // Otherwise both ends are cut to the shorter length, as in the [[1998, 2], [1999]] example
  // above.
  const std::size_t shorter = std::min(start.size(), end.size());
  start.erase(start.begin() + static_cast<std::ptrdiff_t>(shorter), start.end());
  end.erase(end.begin() + static_cast<std::ptrdiff_t>(shorter), end.end());
}

Result<Json> read_date(const Json& value, const std::string& variable) {
  if (!value.is_object()) return CiteError::message(variable + " is not a date");
  Json date = Json::object();
  for (const auto& [member, member_value] : value.items()) {
    if (member == "date-parts") {
      // date-parts must be a list of lists; anything else refuses the item.
      if (!member_value.is_array())
        return CiteError::message(variable + " has date-parts that are not lists of numbers");
      Json parts = Json::array();
      for (const Json& part : member_value) {
        if (!part.is_array())
          return CiteError::message(variable + " has date-parts that are not lists of numbers");
        Json numbers = Json::array();
        for (const Json& number : part) {
          auto read = date_number(number);
          // A part is read only up to its first unreadable member, so [1998, "Feb", 3] keeps
          // [1998]. An empty list can result, and even_range leaves such a range alone.
          if (!read) break;
          numbers.push_back(std::move(*read));
        }
        parts.push_back(std::move(numbers));
      }
      // Evening runs after every part is read, so it sees the final lengths; it changes nothing
      // unless there are exactly two non-empty parts.
      even_range(parts);
      date[member] = std::move(parts);
    } else if (member == "literal" || member == "raw") {
      auto text = as_text(member_value, variable + " has a " + member + " that");
      if (!text) return std::move(text).error();
      if (*text) date[member] = std::move(**text);
    } else if (member == "season") {
      if (member_value.is_number() || member_value.is_string()) date[member] = member_value;
    } else if (member == "circa") {
      if (member_value.is_boolean() || member_value.is_number() || member_value.is_string())
        date[member] = member_value;
    }
  }
  return date;
}

// The marks citeproc-js reads in rich text, closers included.
constexpr std::array<std::string_view, 15> kRichTextMarks{
    "<i>",
    "</i>",
    "<b>",
    "</b>",
    "<sc>",
    "</sc>",
    "<sup>",
    "</sup>",
    "<sub>",
    "</sub>",
    "<span class=\"nocase\">",
    "<span class=\"nodecor\">",
    "<span style=\"font-variant:small-caps;\">",
    "<span style=\"font-variant: small-caps;\">",
    "</span>",
};

}  // namespace

Result<Json> read_csl_item(const Json& object) {
  if (!object.is_object()) return CiteError::message("the item is not an object");
  Json item = Json::object();
  for (const auto& [name, value] : object.items()) {
    // Null members are skipped first, so a null id or variable is simply absent, and as_text below
    // always yields a value.
    if (value.is_null()) continue;
    if (name == "id") {
      auto id = as_text(value, "id");
      if (!id) return std::move(id).error();
      item[name] = std::move(**id);
      continue;
    }
    auto known = variables().find(name);
    // Any member not in the variable table, a bibtex- member for one, is dropped without error.
    if (known == variables().end()) continue;
    // The first member of the wrong shape returns its error at once, and everything read so far is
    // discarded.
    switch (known->second) {
      case Kind::Text: {
        auto text = as_text(value, name);
        if (!text) return std::move(text).error();
        item[name] = std::move(**text);
        break;
      }
      case Kind::Name: {
        auto names = read_names(value, name);
        if (!names) return std::move(names).error();
        item[name] = std::move(*names);
        break;
      }
      case Kind::Date: {
        auto date = read_date(value, name);
        if (!date) return std::move(date).error();
        item[name] = std::move(*date);
        break;
      }
    }
  }
  return item;
}

// The seven variables whose text may hold rich-text marks; the BibTeX writer escapes these as
// prose.
bool is_prose_variable(std::string_view name) {
  for (std::string_view prose : {"abstract", "collection-title", "container-title", "note",
                                 "publisher", "publisher-place", "title"}) {
    if (name == prose) return true;
  }
  return false;
}

std::string plain_text(std::string_view text) {
  // Text with no "<" is returned as a copy without any scan.
  std::size_t at = text.find('<');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  while (at < text.size()) {
    std::string_view rest = text.substr(at);
    auto mark = std::find_if(kRichTextMarks.begin(), kRichTextMarks.end(),
                             [&](std::string_view m) { return rest.starts_with(m); });
    // Each pass removes a mark that starts at a "<", or copies that "<" as text when no mark
    // matches, and then copies everything up to the next "<". Example: "<i>a</i> < b" gives "a <
    // b".
    std::size_t skip = mark == kRichTextMarks.end() ? 0 : mark->size();
    if (skip == 0) out += text[at++];
    at += skip;
    std::size_t next = std::min(text.find('<', at), text.size());
    out += text.substr(at, next - at);
    at = next;
  }
  return out;
}

}  // namespace vesk::cite
