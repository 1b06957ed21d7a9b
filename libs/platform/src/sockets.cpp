#include <charconv>

#include "vesk/platform/sockets.hpp"

namespace vesk::platform {
namespace {

// The next field of a row separated by spaces; empty at the end of the row.
std::string_view next_field(std::string_view& row) {
  std::size_t start = row.find_first_not_of(' ');
  if (start == row.npos) {
    row = {};
    return {};
  }
  row.remove_prefix(start);
  std::size_t end = row.find(' ');
  std::string_view field = row.substr(0, end);
  row.remove_prefix(end == row.npos ? row.size() : end);
  return field;
}

template <typename Number>
bool whole_number(std::string_view text, Number& out) {
  auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && rest == text.data() + text.size() && !text.empty();
}

}  // namespace

bool is_same_user(std::optional<std::uint32_t> owner) {
  return owner.has_value() && *owner == current_user();
}

std::optional<std::uint32_t> socket_owner_in_table(std::string_view table, std::string_view local,
                                                   std::string_view remote) {
  // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...", the
  // first row being the heading.
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view row = table.substr(0, end);
    table.remove_prefix(end == table.npos ? table.size() : end + 1);
    std::string_view fields[10];
    for (std::string_view& field : fields) field = next_field(row);
    if (fields[1] != local || fields[2] != remote) continue;
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
    if (!whole_number(fields[7], uid) || !whole_number(fields[9], inode)) return std::nullopt;
    // A socket its program has closed has inode 0 and shows uid 0, root's.
    if (inode == 0) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace vesk::platform
