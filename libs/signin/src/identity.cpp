#include "vesk/signin/identity.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "vesk/platform/environment.hpp"

namespace vesk::signin {
namespace {

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The character at `pos` (U+FFFD for an invalid sequence); moves `pos` past it.
UChar32 next_char(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

void append_char(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  out.append(buffer, static_cast<std::size_t>(length));
}

// `text` as valid UTF-8 without White_Space at either end; none when empty.
std::optional<std::string> trimmed(std::string_view text) {
  std::string out;
  std::size_t kept = 0;  // the length of `out` up to its last character that is no space
  for (std::size_t pos = 0; pos < text.size();) {
    UChar32 c = next_char(text, pos);
    if (u_isUWhiteSpace(c)) {
      if (!out.empty()) append_char(out, c);
      continue;
    }
    append_char(out, c);
    kept = out.size();
  }
  out.resize(kept);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> tidy_person_name(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool gap = false;  // a separator run was met since the last character kept
  for (std::size_t pos = 0; pos < text.size() && chars < kMaxNameChars;) {
    UChar32 c = next_char(text, pos);
    if (u_isUWhiteSpace(c) || is_control(c)) {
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
    append_char(out, c);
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
