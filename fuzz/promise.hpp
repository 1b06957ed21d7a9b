#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/base/unicode.hpp"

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
inline void require_sentence(const vesk::CiteError& error) {
  require(!error.text.empty(), "a failure says what failed");
  require(vesk::unicode::is_valid_utf8(error.text), "a failure's sentence is valid UTF-8");
}

// Equal values of equal kinds: nlohmann's == calls 1, 1u and 1.0 equal.
inline bool same_json(const vesk::Json& a, const vesk::Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same_json(*ia, *ib)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace vesk::fuzz
