#include "vesk/cite/formats/latex.hpp"

#include <array>
#include <optional>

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
class CollapsedText {
 public:
  explicit CollapsedText(std::size_t size) { out_.reserve(size); }
  void space(bool tie) {
    pending_ = true;
    tie_ = tie_ || tie;
  }
  void put(std::string_view visible) {
    if (pending_ && !out_.empty()) {
      if (tie_) {
        out_ += kNoBreakSpace;
      } else {
        out_ += ' ';
      }
    }
    pending_ = false;
    tie_ = false;
    out_ += visible;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_ = false;
  bool tie_ = false;
};

}  // namespace

std::string decode_latex(std::string_view text, Tilde tilde) {
  CollapsedText out(text.size());
  std::string accented;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\\') {
      std::string_view replacement;
      if (read_accent(text, pos, accented)) {
        out.put(accented);
      } else if (read_command(text, pos, replacement)) {
        out.put(replacement);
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
    } else if (c == '{' || c == '}') {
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

}  // namespace vesk::cite
