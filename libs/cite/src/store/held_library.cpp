#include "vesk/cite/store/held_library.hpp"

#include <utility>

namespace vesk::cite {

Result<const LibraryState*> FreshRead::state() {
  if (!read_ || stale_) {
    auto read = read_library(library_, now_);
    if (!read) return std::move(read).error();
    read_ = std::move(*read);
    stale_ = false;
  }
  return &read_->state;
}

Result<Hlc> FreshRead::clock(std::uint64_t now) {
  // The clock of the reading already made, when it was made for this `now`.
  if (read_ && !stale_ && now == now_) return read_->clock;
  return library_clock(library_, now);
}

Result<void> FreshRead::append(std::vector<Entry> entries) {
  if (entries.empty()) return {};
  // Whatever happened to the write, the logs may have changed.
  stale_ = true;
  return append_to_own_log(library_, std::move(entries));
}

}  // namespace vesk::cite
