#pragma once

#include <string>
#include <string_view>

// The Unicode data the library needs, in one place (backed by ICU). Texts are
// UTF-8; functions that decode treat an invalid byte as U+FFFD.
namespace vesk::unicode {

bool is_valid_utf8(std::string_view text);
// `text` with every invalid byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Decodes the character at `pos` and moves `pos` past it (U+FFFD and one byte
// for an invalid sequence). `pos` must be below text.size().
char32_t next_char(std::string_view text, std::size_t& pos);
void append_char(std::string& out, char32_t c);

bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No
bool is_lowercase(char32_t c);    // general category Ll

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Full (not simple) lower-case mapping, locale independent.
std::string to_lower(std::string_view text);
// Canonical decomposition (NFD), combining marks reordered.
std::string decompose(std::string_view text);
// Canonical composition (NFC).
std::string compose(std::string_view text);

}  // namespace vesk::unicode
