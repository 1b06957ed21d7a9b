/*
 * Turns CSL-JSON items into BibTeX text, one entry per item, and records each member it cannot
 * carry as a dropped field with the entry key, the member name and a reason. write_entry maps the
 * CSL type to an entry type. It then walks the item's members into a list of field and value
 * pairs: values are escaped to LaTeX, names and dates are put in BibTeX's forms, and "bibtex-"
 * members pass through under their own field name. Repeated field names are then removed, and the
 * entry is printed with its equals signs lined up. Keys, field names and header text are shaped so
 * the BibTeX reader reads them back as written. Further helpers write the dropped list as JSON or
 * as one line per field.
 */
#include "vesk/cite/formats/bibtex_writer.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "name_table.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/formats/bibtex_items.hpp"
#include "vesk/cite/formats/csl_item.hpp"
#include "vesk/cite/formats/latex.hpp"

namespace vesk::cite {
namespace {

// Reason recorded for a member with no BibTeX field, and for a bibtex- member whose field name
// would not read back.
constexpr std::string_view kNoField = "BibTeX has no field for it";
// Reason for each later field that repeats a name already in the entry; dedupe_entry_fields keeps
// the first one.
constexpr std::string_view kRepeated =
    "the entry already has a field of that name, and BibTeX keeps one";
// Reason when an abstract array holds anything but strings, which is when joined_texts gives
// nothing.
constexpr std::string_view kAbstractParts = "the abstract is a list that holds more than texts";

// CSL types with an entry type of their own; write_entry writes any other type, or a missing one,
// as misc. Four CSL article kinds become article, which also sends container-title to journal
// rather than booktitle.
constexpr std::array<NameMapping, 11> kTypes{{
    {"article", "article"},
    {"article-journal", "article"},
    {"article-magazine", "article"},
    {"article-newspaper", "article"},
    {"book", "book"},
    {"chapter", "incollection"},
    {"paper-conference", "inproceedings"},
    {"thesis", "phdthesis"},
    {"report", "techreport"},
    {"manuscript", "unpublished"},
    {"pamphlet", "booklet"},
}};

// CSL variables written as text under a BibTeX field; container-title is the
// one whose field depends on the entry type.
constexpr std::array<NameMapping, 17> kTextMembers{{
    {"DOI", "doi"},
    {"ISBN", "isbn"},
    {"ISSN", "issn"},
    {"URL", "url"},
    {"abstract", "abstract"},
    {"chapter-number", "chapter"},
    {"collection-title", "series"},
    {"crossref", "crossref"},
    {"edition", "edition"},
    {"issue", "number"},
    {"language", "language"},
    {"note", "note"},
    {"page", "pages"},
    {"publisher", "publisher"},
    {"publisher-place", "address"},
    {"title", "title"},
    {"volume", "volume"},
}};

// Members left out on purpose, each with its recorded reason; a member found neither here nor
// among those write_entry maps gets kNoField.
constexpr std::array<NameMapping, 10> kDropReasons{{
    {"keys", "an identity key is this library's bookkeeping and means nothing elsewhere"},
    {"tags", "the person's own filing, which does not travel"},
    {"rating", "the person's own filing, which does not travel"},
    {"read-state", "the person's own filing, which does not travel"},
    {"collections", "the person's own filing, which does not travel"},
    {"accessed", "BibTeX has no accessed date; a note would be a guess at somebody's style"},
    {"date-added", "local library data"},
    {"date-modified", "local library data"},
    {"library-id", "local library data"},
    {"attachment-path", "a path on one machine"},
}};

// The same six blanks the reader stops a field name at, so reads_back_as_field_name tests what the
// reader will see.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the reader reads `name = {…}` back under this name: it ends a name at
// blanks and "=", trims White_Space, and ends the fields at a closer.
bool reads_back_as_field_name(std::string_view name) {
  // A leading closer would end the reader's field list, and an empty name reads as no field at
  // all.
  if (name.empty() || name.front() == '}' || name.front() == ')') return false;
  for (char c : name) {
    if (is_blank(c) || c == '=') return false;
  }
  // The reader trims Unicode White_Space after cutting a name, so a name that starts or ends with
  // a non-ASCII space would come back shorter.
  return unicode::trim_white_space(name).size() == name.size();
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Non-strings, such as the number 3 or an object, are written as JSON text and then escaped like
// any string.
std::string text_value(const Json& value, Tilde tilde) {
  if (value.is_string()) return escape_latex(value.get_ref<const std::string&>(), tilde);
  // A string inside that is not UTF-8 is shown the lossy way.
  return escape_latex(write_lossy_json(value), tilde);
}

// Prose may hold CSL's rich-text marks, which go back to LaTeX commands.
std::string prose_value(const Json& value) {
  // Only strings can carry rich-text marks; anything else takes text_value's path with the tilde
  // mode used for prose.
  if (value.is_string()) return escape_rich_text(value.get_ref<const std::string&>());
  return text_value(value, Tilde::NoBreakSpace);
}

// The texts of `list` joined by spaces, each written as prose; nothing when
// the list holds anything but texts.
std::optional<std::string> joined_texts(const Json& list) {
  // An empty list gives an empty string, not nothing, so an empty abstract array still writes an
  // empty abstract field. Example: ["One.", "Two."] gives "One. Two.".
  std::string out;
  for (const Json& element : list) {
    if (!element.is_string()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += prose_value(element);
  }
  return out;
}

// Whole JSON numbers only; floats give nothing. Unsigned values above the int64 maximum give
// nothing, so each result fits a signed 64-bit integer and may be negative.
std::optional<std::string> integer_text(const Json& part) {
  if (part.is_number_unsigned()) {
    auto value = part.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return std::to_string(value);
  }
  if (part.is_number_integer()) return std::to_string(part.get<std::int64_t>());
  return std::nullopt;
}

// One end of a range as ISO 8601 writes it ("1998-02"), or nothing when a part
// is no whole number that fits: a year of 0 to 9999 or more, a month or day of
// 0 to 99.
std::optional<std::string> range_end_text(const Json& end) {
  if (!end.is_array() || end.empty() || end.size() > 3) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < end.size(); ++i) {
    auto part = integer_text(end[i]);
    // A negative part, or a month or day of three or more digits, makes the whole end unwritable;
    // a year keeps all its digits.
    if (!part || part->starts_with('-') || (i > 0 && part->size() > 2)) return std::nullopt;
    const std::size_t width = i == 0 ? 4 : 2;
    if (i > 0) text += '-';
    // Zero-pads to the width without cutting: [33, 2] gives "0033-02", while a year 12345 stays
    // "12345".
    text.append(width - std::min(width, part->size()), '0');
    text += *part;
  }
  return text;
}

// "1885/1888", or "1998/.." for a range left open (an end year of 0).
std::optional<std::string> range_text(const Json& parts) {
  // Only a date-parts with two ends is a range; a single date gives nothing here, and
  // add_date_fields writes year and month instead.
  if (parts.size() != 2) return std::nullopt;
  auto start = range_end_text(parts[0]);
  if (!start) return std::nullopt;
  const Json& end = parts[1];
  // The open-end test looks only at the end's first part, so [[1998], [0, 5]] also gives
  // "1998/..".
  if (end.is_array() && !end.empty() && end[0].is_number_integer() && end[0] == 0) {
    return *start + "/..";
  }
  auto finish = range_end_text(end);
  if (!finish) return std::nullopt;
  return *start + "/" + *finish;
}

void add_date_fields(const Json& issued, BibtexFields& fields) {
  if (!issued.is_object()) return;
  auto parts = issued.find("date-parts");
  if (parts == issued.end() || !parts->is_array() || parts->empty()) return;
  // A range goes into one date field and returns. Year and month are written only for a single
  // date or for a range that range_text refused, such as one with a negative year.
  if (auto range = range_text(*parts)) {
    fields.emplace_back("date", std::move(*range));
    return;
  }
  const Json& first = parts->front();
  if (!first.is_array() || first.empty()) return;
  // Year and month come from the first date only, and a day is never written; each is skipped on
  // its own when it is no whole number. Example: [[1998, 2, 14]] gives year 1998 and month 2.
  if (auto year = integer_text(first[0])) fields.emplace_back("year", *year);
  if (first.size() > 1) {
    if (auto month = integer_text(first[1])) fields.emplace_back("month", *month);
  }
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

std::string in_braces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '{';
  out += text;
  out += '}';
  return out;
}

// A name part that the reader would split, at its " and " or at a comma, goes
// in braces.
std::string name_part(std::string_view text) {
  // Escaping comes first, so the split checks see the text as it will be written. Example: a
  // family name "Smith and Jones" would read back as two names, so it becomes {Smith and Jones}.
  std::string escaped = escape_latex(text);
  if (split_name_texts(escaped).size() > 1 || split_name_parts(escaped).size() > 1) {
    return in_braces(escaped);
  }
  return escaped;
}

// Null when the member is missing or is not a string, so callers treat both cases alike.
const std::string* string_member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // Counts code points by stepping with unicode::next_char; names are padded by this count so the
  // equals signs line up by character.
  for (std::size_t pos = 0; pos < text.size(); ++count) unicode::next_char(text, pos);
  return count;
}

void write_entry(const Json& item, BibtexOutput& out) {
  static const Json kEmpty = Json::object();
  // A non-object item is read as having no members, which gives an entry of type misc with key
  // untitled and no fields.
  const Json& members = item.is_object() ? item : kEmpty;
  const std::string* id = string_member(members, "id");
  // bibtex_key also gives untitled when the id trims to nothing.
  std::string key = id != nullptr ? bibtex_key(*id) : "untitled";
  const std::string* csl_type = string_member(members, "type");
  std::string_view type =
      csl_type != nullptr ? look_up(kTypes, *csl_type).value_or("misc") : "misc";

  BibtexFields fields;
  auto drop = [&](const std::string& member, std::string_view reason) {
    out.dropped.push_back({key, member, std::string(reason)});
  };
  // Fields are gathered in the order the item yields its members, and that order decides which of
  // two fields with one name survives dedupe_entry_fields.
  for (const auto& [name, value] : members.items()) {
    if (name == "id" || name == "type") continue;
    if (name.starts_with("bibtex-")) {
      // Seven is the length of the bibtex- prefix, so bibtex-howpublished writes a howpublished
      // field.
      std::string field = name.substr(7);
      // A non-string bibtex- member is left out without a dropped record.
      if (!value.is_string()) continue;
      if (!reads_back_as_field_name(field)) {
        drop(name, kNoField);
        continue;
      }
      // The tilde rule is looked up by the lowercased name, so bibtex-URL and bibtex-url get the
      // same one.
      Tilde tilde = tilde_in_field(lower_ascii(field));
      fields.emplace_back(std::move(field), text_value(value, tilde));
    } else if (name == "abstract" && value.is_array()) {
      // Some peers keep an abstract as its paragraphs.
      if (auto joined = joined_texts(value)) {
        fields.emplace_back("abstract", std::move(*joined));
      } else {
        drop(name, kAbstractParts);
      }
    } else if (auto field = look_up(kTextMembers, name)) {
      // The prose test uses the CSL name: title goes through rich-text escaping, while DOI or URL
      // are escaped as plain text under their field's tilde rule.
      fields.emplace_back(*field, is_prose_variable(name)
                                      ? prose_value(value)
                                      : text_value(value, tilde_in_field(*field)));
    } else if (name == "container-title") {
      // type is already the mapped BibTeX type, so an article-journal's container-title becomes
      // journal and a chapter's becomes booktitle.
      fields.emplace_back(type == "article" ? "journal" : "booktitle", prose_value(value));
    } else if (name == "author" || name == "editor") {
      // Each name is written by join_names_for_bibtex and joined with " and ", BibTeX's name
      // separator; a non-array value is left out without a record.
      if (value.is_array()) fields.emplace_back(name, join(join_names_for_bibtex(value), " and "));
    } else if (name == "issued") {
      add_date_fields(value, fields);
    } else if (name == "keyword") {
      if (!value.is_array()) continue;
      auto keywords = escape_keywords(value);
      // An array with no strings writes no keywords field at all.
      if (!keywords.empty()) fields.emplace_back("keywords", join(keywords, ", "));
    } else {
      drop(name, look_up(kDropReasons, name).value_or(kNoField));
    }
  }
  // Repeats are removed before the width is measured, so a dropped name cannot widen the padding.
  dedupe_entry_fields(key, fields, out.dropped);

  // Width is the longest name in bytes. Each name is padded by width minus its own character
  // count, so every name plus its padding spans width characters. Example: doi and title give
  // width 5, and doi gets two spaces.
  std::size_t width = 0;
  for (const auto& field : fields) width = std::max(width, field.first.size());
  std::string& text = out.text;
  text += '@';
  text += type;
  text += '{';
  text += key;
  text += ",\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [name, value] = fields[i];
    text += "  ";
    text += name;
    // Invariant: width >= byte length >= character count, so this never wraps.
    text.append(width - character_count(name), ' ');
    text += " = {";
    text += value;
    // The last field has no trailing comma.
    text += i + 1 < fields.size() ? "},\n" : "}\n";
  }
  // The blank line separates this entry from the next one appended to out.text.
  text += "}\n\n";
}

}  // namespace

BibtexOutput export_bibtex(std::span<const Json> items) {
  BibtexOutput out;
  // Entries are appended in item order, and the dropped records of all items collect in one list.
  for (const auto& item : items) write_entry(item, out);
  return out;
}

std::string bibtex_with_header(std::string_view text, std::string_view header) {
  // Only letters, digits, spaces, +, - and . survive filtering, so the comment holds no bracket
  // that could end it early and no @ that could start an entry when read back.
  std::string filtered = filter_header_text(header);
  std::string out = "@comment{";
  out += unicode::trim_white_space(filtered);
  out += "}\n\n";
  out += text;
  return out;
}

std::string filter_header_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == ' ' || c == '+' || c == '-' || c == '.';
    if (kept) out += c;
  }
  return out;
}

std::string bibtex_key(std::string_view id) {
  // The reader trims a key and cuts it at the first comma, } or ), so the ends are trimmed and
  // those characters become underscores. Example: "Smith, 2020" gives "Smith_ 2020".
  std::string key(unicode::trim_white_space(id));
  for (char& c : key) {
    if (c == ',' || c == '}' || c == ')') c = '_';
  }
  return key.empty() ? "untitled" : key;
}

std::vector<std::string> join_names_for_bibtex(const Json& names) {
  std::vector<std::string> texts;
  for (const auto& name : names) {
    // A non-object name still takes a place, as an empty text, so the output keeps one slot per
    // name.
    if (!name.is_object()) {
      texts.emplace_back();
      continue;
    }
    if (const auto* literal = string_member(name, "literal")) {
      // A literal "others" stays bare, the form BibTeX reads as et al.; any other literal is
      // braced whole so its spaces and commas do not split it into parts.
      texts.push_back(*literal == "others" ? "others" : in_braces(escape_latex(*literal)));
      continue;
    }
    const std::string* family = string_member(name, "family");
    std::string text;
    const std::string* particle = string_member(name, "non-dropping-particle");
    // An empty particle is treated as missing, so it adds no stray space.
    if (particle != nullptr && !particle->empty()) {
      text = name_part(*particle);
      text += ' ';
    }
    text += name_part(family != nullptr ? *family : "");
    // BibTeX's "von Last, Jr, First"; without a given name the second comma
    // stays, so that the reader still takes Jr as the suffix.
    const std::string* suffix = string_member(name, "suffix");
    bool has_suffix = suffix != nullptr && !suffix->empty();
    if (has_suffix) text += ", " + name_part(*suffix) + ",";
    const std::string* given = string_member(name, "given");
    if (given != nullptr && !given->empty()) {
      // Example: family Smith with suffix Jr and given John gives "Smith, Jr, John"; with no
      // suffix it gives "Smith, John".
      text += has_suffix ? " " : ", ";
      text += name_part(*given);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> escape_keywords(const Json& keywords) {
  std::vector<std::string> texts;
  for (const auto& keyword : keywords) {
    // Non-string keywords are skipped, while an empty string still gives an empty keyword.
    if (keyword.is_string()) texts.push_back(escape_latex(keyword.get_ref<const std::string&>()));
  }
  return texts;
}

void dedupe_entry_fields(std::string_view key, BibtexFields& fields,
                         std::vector<DroppedField>& dropped) {
  // Names are compared byte for byte, so Title and title are both kept.
  std::set<std::string, std::less<>> seen;
  BibtexFields kept;
  for (auto& field : fields) {
    // The first field of each name stays in its place, and each later one is recorded as dropped,
    // so the kept fields keep their order.
    if (seen.insert(field.first).second) {
      kept.push_back(std::move(field));
    } else {
      dropped.push_back({std::string(key), field.first, std::string(kRepeated)});
    }
  }
  fields = std::move(kept);
}

std::string write_dropped_fields(std::span<const DroppedField> dropped) {
  std::string out = "[";
  for (const auto& field : dropped) {
    // Anything in out beyond the opening bracket means an object is already written, so a comma
    // goes first.
    if (out.size() > 1) out += ',';
    out += "{\"key\":" + json_quote(field.key) + ",\"field\":" + json_quote(field.field) +
           ",\"reason\":" + json_quote(field.reason) + "}";
  }
  return out + "]";
}

std::string print_dropped_field(const DroppedField& field) {
  // Example: key smith2020 and field tags give "smith2020: tags (the person's own filing, which
  // does not travel)".
  return field.key + ": " + field.field + " (" + field.reason + ")";
}

}  // namespace vesk::cite
