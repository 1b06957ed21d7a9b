#include "vesk/cite/store/held_library.hpp"

#include <utility>

#include "vesk/cite/store/folders.hpp"

namespace vesk::cite {

Result<const LibraryState*> FreshRead::state() {
  if (!state_ || stale_) {
    Replay replay;
    stamps_.clear();
    if (auto read = replay.read_logs(log_folder(library_.path), &stamps_); !read) {
      state_.reset();
      return std::move(read).error();
    }
    state_ = replay.take();
    stale_ = false;
  }
  return &*state_;
}

Result<Hlc> FreshRead::clock(std::uint64_t now) {
  // The stamps of the reading already made, when nothing was appended since.
  if (state_ && !stale_) return stamps_.at(library_.device, now);
  return library_clock(library_, now);
}

Result<void> FreshRead::append(std::vector<Entry> entries) {
  if (entries.empty()) return {};
  // Whatever happened to the write, the logs may have changed.
  stale_ = true;
  return append_to_own_log(library_, std::move(entries));
}

}  // namespace vesk::cite
