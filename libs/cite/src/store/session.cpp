#include "vesk/cite/store/session.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/folders.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/log_pieces.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

// The bytes just before the end of what was read, compared again before more is
// read: an append never changes them, so a log whose bytes there differ was
// written over, and everything is replayed afresh.
constexpr std::size_t kCheckedBytes = kLogEndBytes;

// One device log as the session last read it.
struct FollowedLog {
  fs::path path;
  std::string device;          // the file's stem, which names the device that writes it
  bool known = false;          // read at least once
  platform::FileFacts facts;   // as they were when it was read
  std::uint64_t complete = 0;  // the bytes up to and with the last line feed read
  std::uint64_t lines = 0;     // the lines within them
  std::string before;          // their last kCheckedBytes bytes (fewer in a short log)
  std::string tail;            // what followed them: a line not ended (yet)
  bool tail_read = false;      // `tail` read as an entry, which the state holds

  std::uint64_t seen() const { return complete + tail.size(); }
};

// A log not read yet, of the device `device`.
FollowedLog unread_log(fs::path path, std::string device) {
  FollowedLog log;
  log.path = std::move(path);
  log.device = std::move(device);
  return log;
}

// What reading the logs gave: their new entries, in file order and line order.
struct Gain {
  std::vector<Entry> entries;
  // Some entry is stamped by a device other than the one its log is named by:
  // then two logs can hold one stamp, and only the full order ranks them.
  bool foreign = false;
};

enum class Follow {
  Read,     // what the log gained is in the Gain
  Doubted,  // its bytes read before may have changed: replay afresh
};

}  // namespace

class Session::Impl final : public HeldLibrary {
 public:
  explicit Impl(Library library) : library_(std::move(library)) {}

  const Library& library() const override { return library_; }
  Library& library() { return library_; }

  std::vector<StateFollower*> followers() const {
    std::vector<StateFollower*> all;
    for (const auto& follower : followers_) all.push_back(follower.get());
    return all;
  }
  void add_follower(std::unique_ptr<StateFollower> follower) {
    follower->restart();
    followers_.push_back(std::move(follower));
  }
  std::uint64_t whole_readings() const { return whole_readings_; }

  // Brings the state up to date with every log, as each operation starts.
  Result<void> refresh() {
    if (must_reread_) return reread();
    auto paths = list_device_logs(log_dir());
    if (!paths) return std::move(paths).error();
    // The listing and logs_ are both in path order.
    std::vector<FollowedLog> next;
    next.reserve(paths->size());
    Gain gain;
    auto known = logs_.begin();
    for (const fs::path& path : *paths) {
      // A log that is gone takes its entries with it.
      if (known != logs_.end() && known->path < path) return reread();
      FollowedLog log;
      if (known != logs_.end() && known->path == path) {
        log = *known++;
      } else {
        log = unread_log(path, path.stem().string());
      }
      auto followed = follow(log, gain);
      if (!followed) return std::move(followed).error();
      if (*followed == Follow::Doubted) return reread();
      next.push_back(std::move(log));
    }
    if (known != logs_.end()) return reread();
    return take_in(std::move(gain), std::move(next), /*whole=*/false);
  }

  Result<const LibraryState*> state() override {
    if (must_reread_) {
      if (auto read = reread(); !read) return std::move(read).error();
    }
    return &replay_.state();
  }

  Result<Hlc> clock(std::uint64_t now) override {
    if (must_reread_) {
      if (auto read = reread(); !read) return std::move(read).error();
    }
    return clock_.at(library_.device, now);
  }

  Result<void> append(std::vector<Entry> entries) override {
    if (entries.empty()) return {};
    auto appended = append_to_own_log(library_, std::move(entries));
    // A failed append may still have left whole lines (a failed flush), so
    // this computer's log is read in either case.
    auto caught_up = refresh_own_log();
    if (!appended) return appended;
    return caught_up;
  }

 private:
  fs::path log_dir() const { return log_folder(library_.path); }

  // Reads every log whole and replays it, in place of everything held.
  Result<void> reread() {
    must_reread_ = true;
    for (const auto& follower : followers_) follower->restart();
    // Dropped first: a library's state is large, and two would be held at once.
    replay_ = Replay();
    clock_.clear();
    logs_.clear();
    auto read = read_logs_whole(log_dir(), LogAccess::Opened, replay_, &clock_);
    if (!read) return std::move(read).error();
    std::vector<FollowedLog> logs;
    logs.reserve(read->size());
    foreign_ = false;
    for (WholeLog& whole : *read) {
      FollowedLog log = unread_log(whole.path, whole.path.stem().string());
      log.known = true;
      log.facts = whole.facts;
      log.complete = whole.complete;
      log.lines = whole.lines;
      log.before = std::move(whole.before);
      log.tail = std::move(whole.tail);
      log.tail_read = whole.tail_read;
      foreign_ = foreign_ || whole.foreign;
      logs.push_back(std::move(log));
    }
    replay_.settle_reading();
    ++whole_readings_;
    logs_ = std::move(logs);
    must_reread_ = false;
    return {};
  }

  // This computer's log alone, after an append of the operation's own.
  Result<void> refresh_own_log() {
    if (must_reread_) return reread();
    auto own = device_log_path(log_dir(), library_.device);
    if (!own) return std::move(own).error();
    std::vector<FollowedLog> next = logs_;
    auto it =
        std::lower_bound(next.begin(), next.end(), own->path,
                         [](const FollowedLog& log, const fs::path& p) { return log.path < p; });
    if (it == next.end() || it->path != own->path) {
      it = next.insert(it, unread_log(own->path, library_.device));
    }
    Gain gain;
    auto followed = follow(*it, gain);
    if (!followed) return std::move(followed).error();
    if (*followed == Follow::Doubted) return reread();
    return take_in(std::move(gain), std::move(next), /*whole=*/false);
  }

  // Applies what the logs gained and keeps `logs` as the logs now read;
  // `whole` when the gain is every entry, in a replay begun afresh.
  Result<void> take_in(Gain gain, std::vector<FollowedLog> logs, bool whole) {
    // Until the step is in whole, a failure (or an exception) leaves a state
    // that only a full reading can be trusted to mend.
    must_reread_ = true;
    foreign_ = foreign_ || gain.foreign;
    const std::uint64_t ties = replay_.ties();
    sort_by_stamp(gain.entries);
    clock_.add(gain.entries);
    if (!gain.entries.empty()) {
      for (const auto& follower : followers_) follower->note(gain.entries);
    }
    replay_.apply(std::move(gain.entries));
    logs_ = std::move(logs);
    // Equal stamps are ranked by log name, then line. Without foreign entries an
    // equal stamp is only ever met in the same log, later, which is how it came.
    if (!whole && foreign_ && replay_.ties() != ties) return reread();
    must_reread_ = false;
    return {};
  }

  // Reads what `log` gained since `log` says it was read, into `gain`.
  Result<Follow> follow(FollowedLog& log, Gain& gain) {
    platform::FileSystem& files = platform::file_system();
    const bool known = log.known;
    std::unique_ptr<platform::File> file;
    if (auto failure = files.open_regular_to_read(log.path, file)) {
      if (known && failure.not_found()) return Follow::Doubted;
      return CiteError::io(*failure);
    }
    platform::FileFacts facts;
    if (auto failure = file->facts(facts)) return CiteError::io(*failure);
    if (known) {
      if (!facts.same_file(log.facts) || facts.size < log.seen()) return Follow::Doubted;
      if (facts.size == log.seen()) {
        // Same size, same file: unchanged unless it was written over in place.
        return facts.modified_ns == log.facts.modified_ns ? Follow::Read : Follow::Doubted;
      }
    }
    log.known = true;
    log.facts = facts;
    if (facts.size == log.seen()) return Follow::Read;

    const std::uint64_t start = log.complete - log.before.size();
    std::string text;
    if (auto failure = file->read_at(start, facts.size - start, text)) {
      return CiteError::io(*failure);
    }
    // A log cut short meanwhile is taken as it was read; the next look finds
    // it shorter than that and replays afresh.
    log.facts.size = start + text.size();
    std::string_view rest = text;
    if (!rest.starts_with(log.before)) return Follow::Doubted;
    rest.remove_prefix(log.before.size());
    std::uint64_t consumed = 0;
    if (log.tail_read) {
      // The line read before its line feed came must now end unchanged.
      if (rest.size() <= log.tail.size() || !rest.starts_with(log.tail) ||
          rest[log.tail.size()] != '\n') {
        return Follow::Doubted;
      }
      consumed = log.tail.size() + 1;
      ++log.lines;
    }
    const std::string_view fresh = rest.substr(consumed);
    const std::size_t last_feed = fresh.rfind('\n');
    const std::string_view whole =
        last_feed == std::string_view::npos ? std::string_view() : fresh.substr(0, last_feed + 1);
    const std::string_view tail = fresh.substr(whole.size());

    const std::size_t first_new = gain.entries.size();
    DeviceLogs read;
    read.entries = std::move(gain.entries);
    add_log_lines(log.path, whole, log.lines + 1, read);
    log.lines += static_cast<std::uint64_t>(std::count(whole.begin(), whole.end(), '\n'));
    log.tail_read = false;
    // A last line without its line feed counts as the full reading counts it;
    // the next look checks that it ended as it was.
    if (!unicode::trim_white_space(tail).empty()) {
      if (auto entry = read_entry_line(tail)) {
        read.entries.push_back(std::move(entry).value());
        log.tail_read = true;
      }
    }
    gain.entries = std::move(read.entries);
    for (std::size_t i = first_new; i < gain.entries.size(); ++i) {
      if (gain.entries[i].hlc.device != log.device) gain.foreign = true;
    }

    log.complete += consumed + whole.size();
    const std::uint64_t kept = std::min<std::uint64_t>(kCheckedBytes, log.complete);
    log.before.assign(text, static_cast<std::size_t>(log.complete - kept - start),
                      static_cast<std::size_t>(kept));
    log.tail.assign(tail);
    return Follow::Read;
  }

  Library library_;
  Replay replay_;
  LibraryClock clock_;
  std::vector<FollowedLog> logs_;  // in path order, as listed
  std::vector<std::unique_ptr<StateFollower>> followers_;
  bool foreign_ = false;
  // Nothing read yet, or what is held cannot be trusted: read everything.
  bool must_reread_ = true;
  std::uint64_t whole_readings_ = 0;
};

Session::Session(Library library) : impl_(std::make_unique<Impl>(std::move(library))) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const Library& Session::library() const { return impl_->library(); }

Result<const LibraryState*> Session::state() {
  if (auto fresh = impl_->refresh(); !fresh) return std::move(fresh).error();
  return impl_->state();
}

Result<HeldLibrary*> Session::hold() {
  if (auto fresh = impl_->refresh(); !fresh) return std::move(fresh).error();
  return static_cast<HeldLibrary*>(impl_.get());
}

Result<void> Session::adopt(const std::string& new_id) {
  return adopt_library(impl_->library(), new_id);
}

std::uint64_t Session::whole_readings() const { return impl_->whole_readings(); }

std::vector<StateFollower*> Session::followers() const { return impl_->followers(); }

void Session::add_follower(std::unique_ptr<StateFollower> follower) {
  impl_->add_follower(std::move(follower));
}

}  // namespace vesk::cite
