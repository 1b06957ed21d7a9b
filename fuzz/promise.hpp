#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vesk/cite/error.hpp"
#include "vesk/cite/unicode.hpp"

// What the fuzz targets check beyond the sanitizers. A broken promise aborts,
// so libFuzzer keeps the input that broke it as a finding.
namespace vesk::fuzz {

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A failure's sentence reaches people and JSON replies, so it must be text.
inline void require_sentence(const cite::CiteError& error) {
  require(!error.text.empty(), "a failure says what failed");
  require(cite::unicode::is_valid_utf8(error.text), "a failure's sentence is valid UTF-8");
}

}  // namespace vesk::fuzz
