#include "vesk/cite/formats/bibtex_reader.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "vesk/base/unicode.hpp"

namespace vesk::cite {
namespace {

// Where the reader skips white space or ends a name or word at it: exactly
// these six. Trimming a name, key or word counts all of Unicode's White_Space.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_name(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode::to_lower(name);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Field {
  std::string name;  // as written, trimmed
  std::string value;
};

using Take = std::function<void(BibtexEntry&&)>;

class Reader {
 public:
  Reader(std::string_view text, std::vector<Problem>& problems, const Take& take)
      : text_(text), problems_(problems), take_(take), lookahead_left_(4 * text.size() + 65536) {}

  void read_all() {
    while (true) {
      std::size_t at = text_.find('@', pos_);
      if (at == std::string_view::npos) break;
      pos_ = at + 1;
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_ascii_letter(text_[pos_])) ++pos_;
      std::string type = lower_name(text_.substr(start, pos_ - start));
      if (type.empty()) add_problem(at, "an @ with no entry type after it");
      if (type == "preamble" || type == "comment") {
        skip_blanks();
        skip_group();
      } else if (type == "string") {
        read_string_definition();
      } else {
        read_bibtex_entry(std::move(type));
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool at_opener() const { return !at_end() && (peek() == '{' || peek() == '('); }
  bool at_closer() const { return !at_end() && (peek() == '}' || peek() == ')'); }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  // The line of `offset`: 1 + the line feeds before it. Problems come in text
  // order, so counting goes on from the last answer.
  std::uint64_t line_of_offset(std::size_t offset) {
    if (offset < counted_to_) {
      counted_to_ = 0;
      line_ = 1;
    }
    line_ += std::count(text_.begin() + counted_to_, text_.begin() + offset, '\n');
    counted_to_ = offset;
    return line_;
  }

  void add_problem(std::size_t offset, std::string what) {
    problems_.push_back({line_of_offset(offset), std::move(what)});
  }

  // @preamble and @comment: only the opener's own kind of bracket counts.
  void skip_group() {
    if (!at_opener()) return;
    char open = peek();
    char close = open == '{' ? '}' : ')';
    int depth = 0;
    while (!at_end()) {
      char c = text_[pos_++];
      if (c == open) ++depth;
      if (c == close && --depth == 0) return;
    }
  }

  // Where entries start, once an entry's own brackets are no guide. Lines end
  // at a line feed, as they are counted.
  bool starts_line(std::size_t at) const { return at == 0 || text_[at - 1] == '\n'; }
  bool entry_starts_within(std::size_t from, std::size_t to) const {
    for (std::size_t at = text_.find('@', from); at < to; at = text_.find('@', at + 1)) {
      if (starts_line(at)) return true;
    }
    return false;
  }

  struct GroupEnd {
    std::size_t at;  // just after the closer; else the "@" or the end of the text
    bool closed;
  };

  // Where an entry or @string group read on from `from` ends, both kinds of
  // bracket counting alike: after the closer met at depth 1, or at the end of
  // the text. With `at_entry_start`, also at an "@" that starts a line.
  GroupEnd group_end(std::size_t from, bool at_entry_start) const {
    long depth = 1;
    for (std::size_t pos = from; pos < text_.size(); ++pos) {
      char c = text_[pos];
      if (at_entry_start && c == '@' && starts_line(pos)) return {pos, false};
      if (c == '{' || c == '(') ++depth;
      if ((c == '}' || c == ')') && --depth == 0) return {pos + 1, true};
    }
    return {text_.size(), false};
  }

  void skip_to_end(bool at_entry_start = false) { pos_ = group_end(pos_, at_entry_start).at; }

  void read_string_definition() {
    skip_blanks();
    if (!at_opener()) {
      add_problem(pos_, "an @string with no body");
      return;
    }
    ++pos_;
    auto field = read_bibtex_field(nullptr);
    if (!field) {
      add_problem(pos_, "an @string that is not a definition");
      return;
    }
    macros_[lower_name(field->name)] = std::move(field->value);
    skip_to_end();
  }

  void read_bibtex_entry(std::string type) {
    std::size_t after_type = pos_;
    skip_blanks();
    if (!at_opener()) {
      add_problem(after_type, "@" + type + " with no body");
      return;
    }
    ++pos_;
    skip_blanks();
    std::size_t key_end = std::min(text_.find_first_of(",})", pos_), text_.size());
    BibtexEntry entry{std::move(type),
                      std::string(unicode::trim_white_space(text_.substr(pos_, key_end - pos_))),
                      {}};
    pos_ = key_end;
    if (entry.key.empty()) add_problem(after_type, "@" + entry.type + " with no citation key");
    bool broken = false;
    while (!at_end() && peek() == ',') {
      ++pos_;
      skip_blanks();
      if (at_closer()) break;
      auto field = read_bibtex_field(&entry);
      if (!field) {
        add_problem(pos_,
                    "a field in @" + entry.type + "{" + entry.key + "} that could not be read");
        broken = true;
        break;
      }
      entry.fields[lower_name(field->name)] = std::move(field->value);
    }
    // After a field that could not be read the brackets are no guide (a
    // commented-out "%}" leaves one open), so the entry also ends where the
    // next one starts a line.
    skip_to_end(broken);
    take_(std::move(entry));
  }

  // name = piece # piece ...; nothing when it cannot be read, the position then
  // left where reading stopped. `entry` names where the field stands in
  // problems; none in an @string.
  std::optional<Field> read_bibtex_field(const BibtexEntry* entry) {
    skip_blanks();
    std::size_t start = pos_;
    while (!at_end() && !is_blank(peek()) && peek() != '=') ++pos_;
    Field field{std::string(unicode::trim_white_space(text_.substr(start, pos_ - start))), {}};
    if (field.name.empty()) return std::nullopt;
    skip_blanks();
    if (at_end() || peek() != '=') return std::nullopt;
    ++pos_;
    while (true) {
      skip_blanks();
      if (at_end() || !read_piece(field.value, field.name, entry)) return std::nullopt;
      skip_blanks();
      if (at_end() || peek() != '#') return field;
      ++pos_;
      if (at_end()) return std::nullopt;
    }
  }

  // Appends one quoted, braced or bare piece to `value`; false for an empty word.
  bool read_piece(std::string& value, std::string_view name, const BibtexEntry* entry) {
    char first = peek();
    if (first == '"' || first == '{') {
      std::size_t open = pos_;
      std::size_t end = piece_close(open, name, entry).value_or(text_.size());
      value.append(text_.substr(open + 1, end - open - 1));
      pos_ = std::min(end + 1, text_.size());
      return true;
    }
    std::size_t start = pos_;
    while (!at_end() && !is_blank(peek()) && peek() != '#' && peek() != ',' && peek() != ')' &&
           peek() != '}') {
      ++pos_;
    }
    std::string_view word = unicode::trim_white_space(text_.substr(start, pos_ - start));
    if (word.empty()) return false;
    auto macro = macros_.find(lower_name(word));
    value.append(macro == macros_.end() ? word : std::string_view(macro->second));
    return true;
  }

  // A quoted or braced piece read two ways: as this reader reads it, where a
  // backslash makes the character after it text, and as BibTeX does, where it
  // does not. A quote ends at brace depth 0 (which may go negative); a brace at
  // the partner of the first one.
  struct PieceEnds {
    std::optional<std::size_t> ours;    // the closer; none when the text ends first
    std::optional<std::size_t> bibtex;  // BibTeX's, when it comes no later than ours
  };

  PieceEnds piece_ends(std::size_t open) const {
    bool quoted = text_[open] == '"';
    long depth = quoted ? 0 : 1;
    long bibtex_depth = depth;
    PieceEnds ends;
    for (std::size_t pos = open + 1; pos < text_.size(); ++pos) {
      char c = text_[pos];
      bool escaped = c == '\\';
      if (escaped) {
        if (++pos == text_.size()) break;
        c = text_[pos];
      }
      if (c == '{') ++bibtex_depth;
      if (c == '}') --bibtex_depth;
      if (!ends.bibtex && bibtex_depth == 0 && c == (quoted ? '"' : '}')) ends.bibtex = pos;
      if (escaped) continue;
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (depth == 0 && c == (quoted ? '"' : '}')) {
        ends.ours = pos;
        break;
      }
    }
    return ends;
  }

  // How far a reading of the piece at `open` that closes at `close` gets
  // before the next entry (an "@" that starts a line) or the end of the text.
  enum class Reach { kValueRunsOn, kEntryRunsOn, kEntryCloses };
  Reach reach(std::size_t open, std::optional<std::size_t> close, std::size_t& looked) const {
    if (!close || entry_starts_within(open, *close)) return Reach::kValueRunsOn;
    GroupEnd rest = group_end(*close + 1, true);
    looked = std::max(looked, rest.at);
    return rest.closed ? Reach::kEntryCloses : Reach::kEntryRunsOn;
  }

  // The closer of the piece at `open`, none when the text ends first. Ours,
  // unless BibTeX's reading gets further: a Windows folder {C:\papers\} ends
  // in a backslash, and ours would take the entry's own closer, or the rest of
  // the text, into the value.
  std::optional<std::size_t> piece_close(std::size_t open, std::string_view name,
                                         const BibtexEntry* entry) {
    PieceEnds ends = piece_ends(open);
    if (ends.bibtex && ends.bibtex != ends.ours && lookahead_left_ > 0) {
      std::size_t looked = ends.ours ? *ends.ours + 1 : text_.size();
      Reach ours = reach(open, ends.ours, looked);
      bool bibtex = ours != Reach::kEntryCloses && reach(open, ends.bibtex, looked) > ours;
      // Invariant: what these looks went past the piece taken adds up to no
      // more than a few times the text, after which pieces are read our way
      // alone; a file made of such values still reads in linear time.
      std::size_t taken = bibtex ? *ends.bibtex : ends.ours.value_or(text_.size());
      lookahead_left_ -= std::min(lookahead_left_, looked - std::min(looked, taken));
      if (bibtex) {
        add_problem(open,
                    value_of(name, entry) + " has a backslash before a closing brace or quote");
        return ends.bibtex;
      }
    }
    if (!ends.ours) add_problem(open, value_of(name, entry) + " is never closed");
    return ends.ours;
  }

  // "the value of file in @misc{k}", or "... in @string" in a definition.
  static std::string value_of(std::string_view name, const BibtexEntry* entry) {
    std::string out = "the value of " + std::string(name) + " in @";
    if (entry == nullptr) return out + "string";
    return out + entry->type + "{" + entry->key + "}";
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::map<std::string, std::string> macros_;
  std::vector<Problem>& problems_;
  const Take& take_;
  std::size_t counted_to_ = 0;
  std::uint64_t line_ = 1;
  std::size_t lookahead_left_;
};

// Reads `text` into `problems`, handing each entry to `take` as it is read.
void read_text(std::string_view text, std::vector<Problem>& problems, const Take& take) {
  if (unicode::is_valid_utf8(text)) {
    Reader(text, problems, take).read_all();
  } else {
    std::string valid = unicode::lossy_utf8(text);
    Reader(valid, problems, take).read_all();
  }
}

// Growing a list of entries by copying it would cost more than counting them.
std::size_t most_entries(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '@'));
}

}  // namespace

std::string print_problem(const Problem& problem) {
  std::string out = "Problem { line: " + std::to_string(problem.line) + ", what: \"";
  for (std::size_t pos = 0; pos < problem.what.size();) {
    char32_t c = unicode::next_char(problem.what, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          constexpr char kHex[] = "0123456789abcdef";
          std::string hex;
          for (char32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
          out += "\\u{" + hex + "}";
        } else {
          unicode::append_char(out, c);
        }
    }
  }
  return out + "\" }";
}

BibtexParse parse_bibtex(std::string_view text) {
  BibtexParse parse;
  parse.entries.reserve(most_entries(text));
  read_text(text, parse.problems,
            [&](BibtexEntry&& entry) { parse.entries.push_back(bibtex_entry_to_csl(entry)); });
  return parse;
}

std::vector<Problem> parse_bibtex_each(std::string_view text,
                                       const std::function<void(Json&& item)>& take) {
  std::vector<Problem> problems;
  read_text(text, problems, [&](BibtexEntry&& entry) { take(bibtex_entry_to_csl(entry)); });
  return problems;
}

BibtexEntries read_bibtex_entries(std::string_view text) {
  BibtexEntries read;
  read.entries.reserve(most_entries(text));
  read_text(text, read.problems,
            [&](BibtexEntry&& entry) { read.entries.push_back(std::move(entry)); });
  return read;
}

}  // namespace vesk::cite
