#include "vesk/cite/formats/latex.hpp"

#include <array>
#include <optional>
#include <vector>

#include "vesk/base/unicode.hpp"

namespace vesk::cite {
namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White space as Unicode counts it; ASCII answered without a table look-up.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& next) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    next = pos + 1;
    return is_ascii_space(static_cast<char>(c));
  }
  next = pos;
  return unicode::is_white_space(unicode::next_char(text, next));
}

// An ASCII character that no rule of decode_latex looks at: runs of them are
// copied whole.
bool is_plain(char c) {
  return c > ' ' && c < 0x7F && c != '\\' && c != '-' && c != '{' && c != '}' && c != '~';
}

struct Accent {
  char name;
  char32_t mark;             // the combining mark it puts on its letter
  std::string_view letters;  // the letters it takes written right after it
  bool spaced;               // also "\c c": the accents named by a letter (and = .)
};

// The result is always the canonical composition of letter and mark, so the
// listed pairs give their precomposed characters. A letter not listed is still
// composed when it is braced or spaced, or follows an accent that is a symbol:
// only a letter written straight after a lettered accent ("\vx") could be some
// other control word, so there only the listed pairs count.
constexpr std::array<Accent, 13> kAccents{{
    {'"', U'\u0308', "aeiouyAEIOU", false},
    {'\'', U'\u0301', "aeiouycnszAEIOUCNSZ", false},
    {'`', U'\u0300', "aeiouAEIOU", false},
    {'^', U'\u0302', "aeiouAEIOU", false},
    {'~', U'\u0303', "anoANO", false},
    {'c', U'\u0327', "cCsS", true},
    {'v', U'\u030C', "cszrCSZR", true},
    {'=', U'\u0304', "aeiou", true},
    {'.', U'\u0307', "zZeE", true},
    {'u', U'\u0306', "agAG", true},
    {'H', U'\u030B', "ouOU", true},
    {'k', U'\u0328', "", true},
    {'r', U'\u030A', "", true},
}};

const Accent* find_accent(char name) {
  for (const auto& accent : kAccents) {
    if (accent.name == name) return &accent;
  }
  return nullptr;
}

struct Command {
  std::string_view pattern;
  std::string_view replacement;
  bool letters;  // a letter command: no letter may follow, and one space is eaten
};

constexpr std::array<Command, 21> kCommands{{
    {"\\ss", "\xC3\x9F", true},
    {"\\ae", "\xC3\xA6", true},
    {"\\AE", "\xC3\x86", true},
    {"\\oe", "\xC5\x93", true},
    {"\\OE", "\xC5\x92", true},
    {"\\o", "\xC3\xB8", true},
    {"\\O", "\xC3\x98", true},
    {"\\aa", "\xC3\xA5", true},
    {"\\AA", "\xC3\x85", true},
    {"\\l", "\xC5\x82", true},
    {"\\L", "\xC5\x81", true},
    {"\\i", "\xC4\xB1", true},
    {"\\&", "&", false},
    {"\\%", "%", false},
    {"\\$", "$", false},
    {"\\#", "#", false},
    {"\\_", "_", false},
    {"\\{", "{", false},
    {"\\}", "}", false},
    {"\\textbackslash{}", "\\", false},
    {"\\textasciitilde{}", "~", false},
}};

// True when a letter (ASCII or Alphabetic) starts at `pos`.
bool letter_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  if (is_ascii_letter(text[pos])) return true;
  if (static_cast<unsigned char>(text[pos]) < 0x80) return false;
  return unicode::is_alphabetic(unicode::next_char(text, pos));
}

// The letter of an accent at `pos`: a letter, \i or \j (dotless, as LaTeX wants
// them under an accent, and given back with their dot for composing), either of
// them in braces. Moves `pos` past it; `bare` tells whether it was a plain letter
// written right there, the one form that "\vx" shares with control words.
std::optional<char> accent_letter(std::string_view text, std::size_t& pos, bool& bare) {
  auto dotless = [&](std::size_t at) -> std::optional<std::size_t> {
    if (at + 1 < text.size() && text[at] == '\\' && (text[at + 1] == 'i' || text[at + 1] == 'j') &&
        !letter_at(text, at + 2)) {
      return at + 2;
    }
    return std::nullopt;
  };
  bare = false;
  if (pos >= text.size()) return std::nullopt;
  if (is_ascii_letter(text[pos])) {
    bare = true;
    return text[pos++];
  }
  if (auto end = dotless(pos)) {
    char letter = text[pos + 1];
    pos = *end;
    if (pos < text.size() && text[pos] == ' ') ++pos;  // a control word eats its space
    return letter;
  }
  if (text[pos] != '{') return std::nullopt;
  if (pos + 2 < text.size() && is_ascii_letter(text[pos + 1]) && text[pos + 2] == '}') {
    char letter = text[pos + 1];
    pos += 3;
    return letter;
  }
  if (auto end = dotless(pos + 1); end && *end < text.size() && text[*end] == '}') {
    char letter = text[pos + 2];
    pos = *end + 1;
    return letter;
  }
  return std::nullopt;
}

// Reads an accent with its letter at the backslash at `pos`; on success appends
// the composed character and moves `pos` past the whole of it.
bool read_accent(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos + 1 >= text.size()) return false;
  const Accent* accent = find_accent(text[pos + 1]);
  if (accent == nullptr) return false;
  std::size_t at = pos + 2;
  bool spaced = false;
  if (accent->spaced && at < text.size() && text[at] == ' ') {
    ++at;
    spaced = true;
  }
  bool bare = false;
  auto letter = accent_letter(text, at, bare);
  if (!letter) return false;
  bool lettered = accent->spaced && accent->name != '=' && accent->name != '.';
  if (bare && !spaced && lettered && accent->letters.find(*letter) == std::string_view::npos) {
    return false;
  }
  std::string base(1, *letter);
  unicode::append_char(base, accent->mark);
  out = unicode::compose(base);
  pos = at;
  return true;
}

bool read_command(std::string_view text, std::size_t& pos, std::string_view& out) {
  std::string_view rest = text.substr(pos);
  for (const auto& command : kCommands) {
    if (!rest.starts_with(command.pattern)) continue;
    std::size_t end = pos + command.pattern.size();
    if (command.letters && letter_at(text, end)) continue;
    if (command.letters && end < text.size() && text[end] == ' ') ++end;
    out = command.replacement;
    pos = end;
    return true;
  }
  return false;
}

// The output of decode_latex, with its white space collapsed as it is made: a run
// is held back until something visible follows it, so runs at either end vanish.
// A mark's opener waits for the first visible text inside it, so a space before
// it goes before the mark, and a mark around nothing vanishes.
class CollapsedText {
 public:
  explicit CollapsedText(std::size_t size) { out_.reserve(size); }
  void space(bool tie) {
    pending_ = true;
    tie_ = tie_ || tie;
  }
  void put(std::string_view visible) {
    if (pending_ && visible_) {
      if (tie_) {
        out_ += kNoBreakSpace;
      } else {
        out_ += ' ';
      }
    }
    pending_ = false;
    tie_ = false;
    visible_ = true;
    for (std::string_view opener : openers_) out_ += opener;
    openers_.clear();
    out_ += visible;
  }
  // Opens a mark; the level it returns is what close() takes.
  std::size_t open(std::string_view opener) {
    openers_.push_back(opener);
    return openers_.size() - 1;
  }
  // Closes the mark opened at `level`, the latest one still open. A space
  // pending stays pending, so it comes after the closer.
  void close(std::size_t level, std::string_view closer) {
    if (openers_.size() > level) {
      openers_.pop_back();
    } else {
      out_ += closer;
    }
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::vector<std::string_view> openers_;  // marks opened with nothing shown inside yet
  bool pending_ = false;
  bool tie_ = false;
  bool visible_ = false;
};

struct Mark {
  std::string_view opener;
  std::string_view closer;
};

constexpr Mark kNoMark{"", ""};
constexpr Mark kItalic{"<i>", "</i>"};
constexpr Mark kBold{"<b>", "</b>"};
constexpr Mark kSmallCaps{"<span style=\"font-variant:small-caps;\">", "</span>"};
constexpr Mark kNoCase{"<span class=\"nocase\">", "</span>"};
constexpr Mark kQuoted{"\xE2\x80\x9C", "\xE2\x80\x9D"};

struct TextCommand {
  std::string_view name;
  Mark rich;   // with Markup::RichText
  Mark plain;  // with Markup::Plain
};

// Monospace and the upright and sans-serif families have no CSL mark; a
// quotation keeps its marks as text, which styles localise.
constexpr std::array<TextCommand, 10> kTextCommands{{
    {"emph", kItalic, kNoMark},
    {"textit", kItalic, kNoMark},
    {"mkbibemph", kItalic, kNoMark},
    {"textbf", kBold, kNoMark},
    {"textsc", kSmallCaps, kNoMark},
    {"texttt", kNoMark, kNoMark},
    {"textrm", kNoMark, kNoMark},
    {"textsf", kNoMark, kNoMark},
    {"mkbibquote", kQuoted, kQuoted},
    {"enquote", kQuoted, kQuoted},
}};

// A text command with its braced argument at the backslash at `pos`: the mark
// of the command, with `pos` moved past the argument's "{". Only blanks may
// stand between the name and the brace.
std::optional<Mark> read_text_command(std::string_view text, std::size_t& pos, Markup markup) {
  std::size_t end = pos + 1;
  while (end < text.size() && is_ascii_letter(text[end])) ++end;
  std::string_view name = text.substr(pos + 1, end - pos - 1);
  for (const auto& command : kTextCommands) {
    if (command.name != name) continue;
    if (letter_at(text, end)) return std::nullopt;
    while (end < text.size() && is_ascii_space(text[end])) ++end;
    if (end >= text.size() || text[end] != '{') return std::nullopt;
    pos = end + 1;
    return markup == Markup::RichText ? command.rich : command.plain;
  }
  return std::nullopt;
}

// Whether the "{" at `pos` follows a control word ("\\mbox{"): the argument of a
// command that is not read here, which keeps no case of its own.
bool follows_control_word(std::string_view text, std::size_t pos) {
  std::size_t start = pos;
  while (start > 0 && is_ascii_letter(text[start - 1])) --start;
  return start < pos && start > 0 && text[start - 1] == '\\';
}

// Whether the group opened by the "{" at `open` holds a letter before it
// closes: only letters have a case to keep ({1998} and {"} keep nothing).
bool group_has_letter(std::string_view text, std::size_t open) {
  long depth = 1;
  for (std::size_t pos = open + 1; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\\') {
      ++pos;  // an escaped brace opens and closes nothing
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return false;
    } else if (letter_at(text, pos)) {
      return true;
    }
  }
  return false;
}

// A brace group or command argument being decoded: it closes at the "}" that
// brings the depth back below `depth`.
struct OpenGroup {
  long depth;
  std::size_t level;  // of its mark in CollapsedText
  Mark mark;
  bool no_case;
};

}  // namespace

std::string decode_latex(std::string_view text, Tilde tilde, Markup markup) {
  CollapsedText out(text.size());
  std::string accented;
  std::vector<OpenGroup> groups;
  long depth = 0;
  bool no_case = false;  // a case-protecting group is open
  long letterless = 0;   // the depth of an open group without letters, or 0
  auto open_group = [&](Mark mark, bool protects) {
    ++depth;
    groups.push_back({depth, out.open(mark.opener), mark, protects});
    no_case = no_case || protects;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\\') {
      std::string_view replacement;
      if (read_accent(text, pos, accented)) {
        out.put(accented);
      } else if (read_command(text, pos, replacement)) {
        out.put(replacement);
      } else if (auto mark = read_text_command(text, pos, markup)) {
        open_group(*mark, false);
      } else if (pos + 1 < text.size() && text[pos + 1] == '-') {
        pos += 2;  // a discretionary hyphen, where a line may break: "Big\-e\-low"
      } else if (pos + 1 < text.size() && is_ascii_space(text[pos + 1])) {
        out.space(false);  // a control space: "R.\ Q."
        pos += 2;
      } else {
        out.put("\\");
        ++pos;
      }
    } else if (c == '-' && text.substr(pos).starts_with("---")) {
      out.put("\xE2\x80\x94");
      pos += 3;
    } else if (c == '-' && text.substr(pos).starts_with("--")) {
      out.put("\xE2\x80\x93");
      pos += 2;
    } else if (c == '{') {
      // BibTeX keeps the case of a group's letters, except in a group that
      // starts with a command ({\"o}, {\em x}), which it reads as one character.
      bool candidate = markup == Markup::RichText && !no_case && letterless == 0 &&
                       (pos + 1 >= text.size() || text[pos + 1] != '\\') &&
                       !follows_control_word(text, pos);
      bool protects = candidate && group_has_letter(text, pos);
      open_group(protects ? kNoCase : kNoMark, protects);
      // The groups inside a group without letters have none either.
      if (candidate && !protects) letterless = depth;
      ++pos;
    } else if (c == '}') {
      if (depth == letterless) letterless = 0;
      if (!groups.empty() && groups.back().depth == depth) {
        out.close(groups.back().level, groups.back().mark.closer);
        if (groups.back().no_case) no_case = false;
        groups.pop_back();
      }
      --depth;  // a stray "}" may take it below zero, inside no group
      ++pos;
    } else if (c == '~' && tilde == Tilde::NoBreakSpace) {
      out.space(true);
      ++pos;
    } else if (is_plain(c)) {
      std::size_t end = pos + 1;
      while (end < text.size() && is_plain(text[end])) ++end;
      out.put(text.substr(pos, end - pos));
      pos = end;
    } else {
      std::size_t next;
      if (is_space_at(text, pos, next)) {
        out.space(false);
      } else {
        out.put(text.substr(pos, next - pos));
      }
      pos = next;
    }
  }
  // A group the text never closes ends with it, so the marks come in pairs.
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    out.close(group->level, group->mark.closer);
  }
  return out.take();
}

std::string escape_latex(std::string_view text, Tilde tilde) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    char c = text[pos];
    switch (c) {
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
      case '{':
      case '}':
        out += '\\';
        out += c;
        break;
      case '\\':
        out += "\\textbackslash{}";
        break;
      case '~':
        out += tilde == Tilde::NoBreakSpace ? "\\textasciitilde{}" : "~";
        break;
      default:
        if (tilde == Tilde::NoBreakSpace && text.substr(pos).starts_with(kNoBreakSpace)) {
          out += '~';
          ++pos;
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

struct WrittenMark {
  std::string_view opener;  // as CSL rich text writes it
  std::string_view closer;
  std::string_view command;  // what the BibTeX text opens it with
};

constexpr std::array<WrittenMark, 6> kWrittenMarks{{
    {"<i>", "</i>", "\\emph{"},
    {"<b>", "</b>", "\\textbf{"},
    {"<span style=\"font-variant:small-caps;\">", "</span>", "\\textsc{"},
    {"<span style=\"font-variant: small-caps;\">", "</span>", "\\textsc{"},
    {"<sc>", "</sc>", "\\textsc{"},
    {"<span class=\"nocase\">", "</span>", "{"},
}};

}  // namespace

std::string escape_rich_text(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return escape_latex(text);
  std::string out;
  out.reserve(text.size() + 16);
  struct Open {
    std::string_view closer;
    std::size_t start;  // where its text begins in `out`
    bool group;         // a brace group of its own, not a command's argument
  };
  std::vector<Open> open;  // innermost last
  auto close = [&] {
    // A group that starts with a backslash ({\$x}) is one character to BibTeX,
    // whose case it does not keep; a second brace makes it a group again.
    if (open.back().group && open.back().start < out.size() && out[open.back().start] == '\\') {
      out.insert(open.back().start, 1, '{');
      out += '}';
    }
    out += '}';
    open.pop_back();
  };
  std::size_t copied = 0;
  auto copy_to = [&](std::size_t pos) { out += escape_latex(text.substr(copied, pos - copied)); };
  for (std::size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos)) {
    std::string_view rest = text.substr(pos);
    std::size_t length = 0;
    if (!open.empty() && rest.starts_with(open.back().closer)) {
      copy_to(pos);
      length = open.back().closer.size();
      close();
    } else {
      for (const auto& mark : kWrittenMarks) {
        if (!rest.starts_with(mark.opener)) continue;
        copy_to(pos);
        out += mark.command;
        open.push_back({mark.closer, out.size(), mark.command == "{"});
        length = mark.opener.size();
        break;
      }
    }
    if (length == 0) {
      ++pos;
      continue;
    }
    pos += length;
    copied = pos;
  }
  copy_to(text.size());
  while (!open.empty()) close();
  return out;
}

}  // namespace vesk::cite
