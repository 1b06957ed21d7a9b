#include "vesk/cite/formats/bibtex_items.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "name_table.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/formats/csl_item.hpp"

namespace vesk::cite {
namespace {

constexpr std::array<NameMapping, 14> kTypes{{
    {"article", "article-journal"},
    {"book", "book"},
    {"booklet", "pamphlet"},
    {"conference", "paper-conference"},
    {"inbook", "chapter"},
    {"incollection", "chapter"},
    {"inproceedings", "paper-conference"},
    {"manual", "report"},
    {"mastersthesis", "thesis"},
    {"misc", "document"},
    {"phdthesis", "thesis"},
    {"proceedings", "book"},
    {"techreport", "report"},
    {"unpublished", "manuscript"},
}};

// The fields that are plain text under a CSL variable. Several share one
// variable; the first of them in byte order takes it.
constexpr std::array<NameMapping, 24> kTextFields{{
    {"abstract", "abstract"},
    {"address", "publisher-place"},
    {"booktitle", "container-title"},
    {"chapter", "chapter-number"},
    {"doi", "DOI"},
    {"edition", "edition"},
    {"eprint", "number"},
    {"institution", "publisher"},
    {"isbn", "ISBN"},
    {"issn", "ISSN"},
    {"journal", "container-title"},
    {"journaltitle", "container-title"},
    {"language", "language"},
    {"location", "publisher-place"},
    {"note", "note"},
    {"number", "issue"},
    {"organization", "publisher"},
    {"pages", "page"},
    {"publisher", "publisher"},
    {"school", "publisher"},
    {"series", "collection-title"},
    {"title", "title"},
    {"url", "URL"},
    {"volume", "volume"},
}};

constexpr std::array<std::string_view, 23> kParticles{
    "de",  "di",  "da",  "du",  "la",  "le",  "zu",  "am",  "af",  "av",  "von",  "van",
    "der", "den", "del", "dos", "ten", "ter", "aus", "zur", "vom", "auf", "della"};

bool equals_ascii_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool starts_lowercase(std::string_view word) {
  if (word.empty()) return false;
  std::size_t pos = 0;
  return unicode::is_lowercase(unicode::next_char(word, pos));
}

// A name text walked character by character with its brace depth: BibTeX cuts
// a name into parts and words only outside braces, so "{Bennett, Jr.}" and
// "Zlatu{\v s}ka" stay whole. A brace after a backslash is the writer's escape
// of a brace character and opens or closes nothing.
class NameWalk {
 public:
  explicit NameWalk(std::string_view text) : text_(text) {}

  // Steps onto the next character; false at the end of the text.
  bool next() {
    if (end_ >= text_.size()) return false;
    at_ = end_;
    c_ = unicode::next_char(text_, end_);
    if (!escaped_ && c_ == '{') ++depth_;
    if (!escaped_ && c_ == '}') --depth_;
    escaped_ = !escaped_ && c_ == '\\';
    return true;
  }
  std::size_t at() const { return at_; }
  char32_t c() const { return c_; }
  // The depth after this character. A stray "}" takes it below zero, which
  // counts as outside every group.
  long depth() const { return depth_; }
  bool outside() const { return depth_ <= 0; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  char32_t c_ = 0;
  long depth_ = 0;
  bool escaped_ = false;
};

// The words of `text` between runs of White_Space outside braces.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (NameWalk walk(text); walk.next();) {
    bool space = walk.outside() && unicode::is_white_space(walk.c());
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, walk.at() - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = walk.at();
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Whether the first "{" of `text` closes at its last character, so that one
// group holds the whole name: "{World Health Organization}", but not
// "{G{\'e}rard-Varet}, Louis-Andr{\'e}" nor "{Barnes} {Noble}".
bool is_one_group(std::string_view text) {
  if (text.size() < 2 || text.front() != '{') return false;
  for (NameWalk walk(text); walk.next();) {
    if (walk.depth() == 0) return walk.at() == text.size() - 1;
  }
  return false;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t begin,
                       std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out += ' ';
    out += words[i];
  }
  return out;
}

bool is_particle(const std::vector<std::string_view>& words, std::size_t i) {
  std::string_view word = words[i];
  if (starts_lowercase(word)) {
    if (std::find(kParticles.begin(), kParticles.end(), word) != kParticles.end()) return true;
  } else {
    for (std::string_view any_case : {"van", "von", "der", "den"}) {
      if (equals_ascii_folded(word, any_case)) return true;
    }
  }
  return equals_ascii_folded(word, "de") && words[i - 1].ends_with('.');
}

std::optional<std::int64_t> read_whole_number(std::string_view text) {
  // from_chars takes a minus sign but no plus sign
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> month_number(std::string_view raw) {
  std::string month = unicode::to_lower(unicode::trim_white_space(raw));
  if (auto number = read_whole_number(month)) {
    if (*number >= 1 && *number <= 12) return number;
    return std::nullopt;
  }
  if (month.size() < 3) return std::nullopt;
  constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (month.compare(0, 3, kMonths[i]) == 0) return static_cast<std::int64_t>(i + 1);
  }
  return std::nullopt;
}

const std::string* field(const BibtexEntry& entry, const std::string& name) {
  auto it = entry.fields.find(name);
  return it == entry.fields.end() ? nullptr : &it->second;
}

// The date-parts of the entry: its `date` when that gives a number, else its
// whole-number `year` with the month when one can be read.
Json issued_parts(const BibtexEntry& entry) {
  if (const auto* date = field(entry, "date")) {
    Json dates = bibtex_dates(*date);
    if (!dates.empty()) return dates;
  }
  const auto* year_text = field(entry, "year");
  if (year_text == nullptr) return Json::array();
  auto year = read_whole_number(unicode::trim_white_space(*year_text));
  if (!year) return Json::array();
  std::vector<std::int64_t> parts{*year};
  if (const auto* month_text = field(entry, "month")) {
    if (auto month = month_number(*month_text)) parts.push_back(*month);
  }
  return Json::array({parts});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An ISO 8601 calendar date as a range writes its ends: a year of four digits
// or more, then "-" and a month, then "-" and a day, each of one or two digits.
bool is_range_end(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos < 4) return false;
  for (int part = 0; part < 2 && pos < text.size(); ++part) {
    if (text[pos] != '-') return false;
    std::size_t start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start || pos - start > 2) return false;
  }
  return pos == text.size();
}

}  // namespace

Tilde tilde_in_field(std::string_view name) {
  for (std::string_view address : {"url", "doi", "eprint", "file"}) {
    if (name == address) return Tilde::AsWritten;
  }
  return Tilde::NoBreakSpace;
}

Json bibtex_entry_to_csl(const BibtexEntry& entry) {
  Json item = Json::object();
  item["id"] = entry.key;
  item["type"] = look_up(kTypes, entry.type).value_or("document");
  for (const auto& [name, raw] : entry.fields) {
    if (name == "year" || name == "month" || name == "date") continue;
    if (name == "author" || name == "editor") {
      Json names = split_bibtex_names(raw);
      if (!names.empty()) item[name] = std::move(names);
    } else if (name == "keywords") {
      auto keywords = split_keywords(raw);
      if (!keywords.empty()) item["keyword"] = std::move(keywords);
    } else if (name == "crossref") {
      item["crossref"] = decode_latex(raw);
    } else {
      const Tilde tilde = tilde_in_field(name);
      if (auto variable = look_up(kTextFields, name)) {
        // Values here are strings, so a null one is the slot just made.
        Json& slot = item[std::string(*variable)];
        if (slot.is_null()) {
          slot = decode_latex(raw, tilde,
                              is_prose_variable(*variable) ? Markup::RichText : Markup::Plain);
          continue;
        }
      }
      item["bibtex-" + name] = decode_latex(raw, tilde);
    }
  }
  Json parts = issued_parts(entry);
  if (!parts.empty()) item["issued"] = {{"date-parts", std::move(parts)}};
  return item;
}

std::vector<std::string_view> split_name_texts(std::string_view raw) {
  std::vector<std::string_view> texts;
  std::size_t start = 0;
  long depth = 0;
  for (std::size_t pos = 0; pos < raw.size();) {
    std::size_t at = pos;
    char32_t c = unicode::next_char(raw, pos);
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (depth == 0 && unicode::is_white_space(c) && pos + 3 < raw.size() &&
               equals_ascii_folded(raw.substr(pos, 3), "and")) {
      std::size_t after = pos + 3;
      if (unicode::is_white_space(unicode::next_char(raw, after))) {
        texts.push_back(unicode::trim_white_space(raw.substr(start, at - start)));
        start = pos + 3;  // the white space after the word starts the next name
        pos = start;
      }
    }
  }
  texts.push_back(unicode::trim_white_space(raw.substr(start)));
  return texts;
}

Json split_bibtex_names(std::string_view raw) {
  return collect_bibtex_names(split_name_texts(raw));
}

Json collect_bibtex_names(const std::vector<std::string_view>& texts) {
  Json names = Json::array();
  for (auto text : texts) {
    if (!text.empty()) names.push_back(bibtex_name_to_csl(text));
  }
  return names;
}

std::vector<std::string_view> split_name_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (NameWalk walk(text); walk.next();) {
    if (walk.c() == ',' && walk.outside()) {
      parts.push_back(text.substr(start, walk.at() - start));
      start = walk.at() + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

Json bibtex_name_to_csl(std::string_view text) {
  if (equals_ascii_folded(text, "others")) return {{"literal", "others"}};
  if (is_one_group(text)) return {{"literal", decode_latex(text.substr(1, text.size() - 2))}};
  auto parts = split_name_parts(text);
  if (parts.size() > 1) {
    // "von Last, First" or "von Last, Jr, First"; a fourth part and beyond stay
    // with the given name, commas and all.
    bool with_suffix = parts.size() > 2;
    auto given_start = static_cast<std::size_t>(parts[with_suffix ? 2 : 1].data() - text.data());
    Json name =
        csl_name_with_particles(decode_latex(parts[0]), decode_latex(text.substr(given_start)));
    if (with_suffix) {
      std::string suffix = decode_latex(parts[1]);
      if (!suffix.empty()) name["suffix"] = std::move(suffix);
    }
    return name;
  }
  auto words = split_words(text);
  if (words.size() == 1) return {{"family", decode_latex(words[0])}};
  std::size_t family = words.size() - 1;
  while (family > 1 && starts_lowercase(words[family - 1])) --family;
  return csl_name_with_particles(decode_latex(join_words(words, family, words.size())),
                                 decode_latex(join_words(words, 0, family)));
}

Json csl_name_with_particles(std::string family, std::string given) {
  auto words = split_words(given);
  std::size_t first = words.size();
  while (first > 1 && is_particle(words, first - 1)) --first;
  if (first == words.size()) return {{"family", std::move(family)}, {"given", std::move(given)}};
  return {{"family", std::move(family)},
          {"given", join_words(words, 0, first)},
          {"non-dropping-particle", join_words(words, first, words.size())}};
}

std::vector<std::string> split_keywords(std::string_view raw) {
  std::vector<std::string> keywords;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos <= raw.size(); ++pos) {
    if (pos < raw.size() && raw[pos] != ',' && raw[pos] != ';') continue;
    std::string keyword = decode_keyword(raw.substr(start, pos - start));
    if (!keyword.empty()) keywords.push_back(std::move(keyword));
    start = pos + 1;
  }
  return keywords;
}

std::string decode_keyword(std::string_view piece) {
  return decode_latex(unicode::trim_white_space(piece));
}

std::vector<std::int64_t> bibtex_date_parts(std::string_view raw) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  for (int piece = 0; piece < 3 && start <= raw.size(); ++piece) {
    std::size_t end = raw.find_first_of("-/", start);
    if (end == std::string_view::npos) end = raw.size();
    if (auto number =
            read_whole_number(unicode::trim_white_space(raw.substr(start, end - start)))) {
      parts.push_back(*number);
    }
    start = end + 1;
  }
  return parts;
}

Json bibtex_dates(std::string_view raw) {
  std::string_view text = unicode::trim_white_space(raw);
  std::size_t slash = text.find('/');
  if (slash != std::string_view::npos && text.find('/', slash + 1) == std::string_view::npos) {
    std::string_view start = unicode::trim_white_space(text.substr(0, slash));
    std::string_view end = unicode::trim_white_space(text.substr(slash + 1));
    bool open = end.empty() || end == "..";
    if (is_range_end(start) && (open || is_range_end(end))) {
      auto first = bibtex_date_parts(start);
      auto last = open ? std::vector<std::int64_t>{0} : bibtex_date_parts(end);
      // A year too large to read leaves that end empty: no range then.
      if (!first.empty() && !last.empty()) return Json::array({first, last});
    }
  }
  auto parts = bibtex_date_parts(text);
  if (parts.empty()) return Json::array();
  return Json::array({std::move(parts)});
}

}  // namespace vesk::cite
