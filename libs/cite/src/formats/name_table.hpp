// Small fixed tables from one name to another, as the BibTeX reader and writer
// keep them, looked up row by row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk::cite {

struct NameMapping {
  std::string_view from;
  std::string_view to;
};

// The `to` of the first row whose `from` is `from`; none when no row is.
template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<NameMapping, N>& table,
                                        std::string_view from) {
  for (const auto& row : table) {
    if (row.from == from) return row.to;
  }
  return std::nullopt;
}

}  // namespace vesk::cite
