#include "vesk/signin/person_name.hpp"

#include "vesk/base/unicode.hpp"
#include "vesk/platform/environment.hpp"

namespace vesk::signin {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// `text` as valid UTF-8 without White_Space at either end; none when empty.
std::optional<std::string> trimmed(std::string_view text) {
  std::string valid = unicode::lossy_utf8(text);
  std::string_view kept = unicode::trim_white_space(valid);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

}  // namespace

std::optional<std::string> tidy_person_name(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool gap = false;  // a separator run was met since the last character kept
  for (std::size_t pos = 0; pos < text.size() && chars < kMaxNameChars;) {
    char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c) || is_control(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) {
      out += ' ';
      ++chars;
      // Invariant: a cut never leaves a space at the end.
      if (chars == kMaxNameChars) {
        out.pop_back();
        break;
      }
    }
    gap = false;
    unicode::append_char(out, c);
    ++chars;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> login_name_from_env() {
  for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
    auto value = platform::environment_value(name);
    if (value && value->is_unicode) return trimmed(value->bytes);
  }
  return std::nullopt;
}

std::optional<std::string> computer_full_name() {
  auto name = platform::user_full_name();
  if (!name) return std::nullopt;
  return trimmed(*name);
}

std::optional<std::string> user_display_name(bool enabled,
                                             const std::optional<std::string>& given) {
  if (!enabled) return std::nullopt;
  if (given) {
    if (auto name = tidy_person_name(*given)) return name;
  }
  auto chosen = computer_full_name();
  if (!chosen) chosen = login_name_from_env();
  if (!chosen) return std::nullopt;
  return tidy_person_name(*chosen);
}

}  // namespace vesk::signin
