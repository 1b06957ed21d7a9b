/*
 * Provides UTF-8 validation, decoding and encoding, character classes, trimming, lowercasing and
 * NFD/NFC normalization, all built on ICU. Ill-formed input is never rejected by these functions:
 * decoding gives U+FFFD and encoding writes its three bytes. Trimming decodes from both ends of a
 * string_view and returns a slice of it. The case and normalization functions go through ICU
 * UnicodeString; normalization returns the input unchanged if ICU fails.
 */
#include "vesk/base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk::unicode {

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT advances i past one character, or past a bad sequence, and sets c negative when the
    // bytes are ill-formed.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Decodes the character at pos and moves pos just past it, or past a bad sequence; pos must be
// below text.size().
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  // U8_APPEND sets error for values that UTF-8 cannot encode, such as surrogates or values above
  // U+10FFFF; those become U+FFFD.
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), length);
}

std::string lossy_utf8(std::string_view text) {
  // Valid input is copied as is and skips the decoding loop.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_char(out, next_char(text, pos));
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) {
  auto category = u_charType(static_cast<UChar32>(c));
  // Counts decimal digits, letter numbers and other numbers, not only ASCII 0-9.
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}
bool is_lowercase(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }

// Returns a view into text without the Unicode white space at either end; an all-space text gives
// an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;  // back up to the first byte of the last character
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    // If the decoded character does not end exactly at end, the tail is ill-formed and trimming
    // stops there.
    if (!is_white_space(next_char(text, next)) || next != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A null normalizer or a failed status returns the input unchanged instead of an empty string.
std::string normalize(const icu::Normalizer2* normalizer, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer == nullptr) return std::string(text);
  icu::UnicodeString result = normalizer->normalize(from_utf8(text), status);
  return U_SUCCESS(status) ? to_utf8(result) : std::string(text);
}

}  // namespace

std::string to_lower(std::string_view text) {
  icu::UnicodeString s = from_utf8(text);
  // The root locale gives lowercasing that does not depend on the process's default locale.
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string decompose(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // If ICU cannot supply the instance, the pointer is null and normalize returns the text as is.
  return normalize(icu::Normalizer2::getNFDInstance(status), text);
}

std::string compose(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  return normalize(icu::Normalizer2::getNFCInstance(status), text);
}

}  // namespace vesk::unicode
