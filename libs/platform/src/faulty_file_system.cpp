/*
 * Wraps a real file system for tests, counting every operation and making chosen calls fail. Tests
 * queue faults (the nth call of an operation, the nth disk change, a short write) and may cap the
 * free space under one folder. Every call goes through meet, which decides its outcome before
 * anything reaches the base file system. Files opened through it are wrapped as FaultyFile, so
 * their own calls meet the same faults and draw on the same space. Successful renames, removals
 * and tree removals move or return the space charged to paths.
 */
#include "vesk/platform/faulty_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace vesk::platform {
namespace {

using Op = FaultyFileSystem::Op;
using Outcome = FaultyFileSystem::Outcome;

// These are the operations counted as disk changes for fail_change; reads, opens, inspections,
// listings, locks and sizes are not counted.
bool changes_disk(Op op) {
  switch (op) {
    case Op::Create:
    case Op::Write:
    case Op::Sync:
    case Op::Truncate:
    case Op::SyncFolder:
    case Op::Rename:
    case Op::Link:
    case Op::Permissions:
    case Op::Remove:
    case Op::MakeFolder:
    case Op::RemoveTree:
      return true;
    default:
      return false;
  }
}

class FaultyFile final : public File {
 public:
  FaultyFile(std::unique_ptr<File> base, std::filesystem::path path, FaultyFileSystem& faults)
      : base_(std::move(base)), path_(std::move(path)), faults_(faults) {}

  Failure lock() override { return pass(Op::Lock) ? base_->lock() : injected(); }
  Failure unlock() override { return pass(Op::Unlock) ? base_->unlock() : injected(); }
  Failure size(std::uint64_t& out) override {
    return pass(Op::Size) ? base_->size(out) : injected();
  }
  // facts on an open file meets Op::Size, so a fault queued for Size also hits it.
  Failure facts(FileFacts& out) override { return pass(Op::Size) ? base_->facts(out) : injected(); }
  Failure read_at(std::uint64_t offset, std::size_t count, std::string& out) override {
    return pass(Op::ReadAt) ? base_->read_at(offset, count, out) : injected();
  }
  Failure write(std::string_view bytes) override {
    switch (faults_.meet(Op::Write)) {
      case Outcome::Pass:
        // Under a space limit, only the bytes that fit are written and then ENOSPC is returned,
        // like a full disk; with 10 bytes free, a 25-byte write puts down 10 and fails.
        if (std::size_t fits = faults_.take_space(path_, bytes.size()); fits < bytes.size()) {
          if (auto failure = base_->write(bytes.substr(0, fits))) return failure;
          return Failure(Failure::Kind::Other, path_, std::strerror(ENOSPC));
        }
        return base_->write(bytes);
      case Outcome::ShortWrite:
        // A short write puts down the first half of the bytes (rounded down) and reports ENOSPC;
        // it does not draw on the space limit.
        if (auto failure = base_->write(bytes.substr(0, bytes.size() / 2))) return failure;
        return Failure(Failure::Kind::Other, path_, std::strerror(ENOSPC));
      case Outcome::Fail:
        // Fail writes nothing and returns the injected EIO failure.
        break;
    }
    return injected();
  }
  Failure sync() override { return pass(Op::Sync) ? base_->sync() : injected(); }
  Failure truncate(std::uint64_t size) override {
    return pass(Op::Truncate) ? base_->truncate(size) : injected();
  }

 private:
  bool pass(Op op) { return faults_.meet(op) == Outcome::Pass; }
  Failure injected() const { return injected_failure(path_); }

  std::unique_ptr<File> base_;
  std::filesystem::path path_;
  FaultyFileSystem& faults_;
};

}  // namespace

// Every injected failure is Kind::Other with EIO's text and names the given path.
Failure injected_failure(const std::filesystem::path& path) {
  return Failure(Failure::Kind::Other, path, std::strerror(EIO));
}

// nth counts matching calls from now on: 1 makes the very next call of `op` fail.
void FaultyFileSystem::fail(Op op, int nth) { faults_.push_back({false, op, nth, Outcome::Fail}); }

void FaultyFileSystem::fail_short_write(int nth) {
  faults_.push_back({false, Op::Write, nth, Outcome::ShortWrite});
}

// The stored Op is not consulted for this fault, because any_change makes it count every call that
// changes_disk, whatever its operation.
void FaultyFileSystem::fail_change(int nth) {
  faults_.push_back({true, Op::Write, nth, Outcome::Fail});
}

// Only one folder is limited at a time; setting a new limit forgets all space charged so far.
void FaultyFileSystem::limit_space(const std::filesystem::path& folder, std::uint64_t bytes) {
  limited_ = folder.lexically_normal();
  free_ = bytes;
  taken_.clear();
}

// The call and change counters are not reset here.
void FaultyFileSystem::clear() {
  faults_.clear();
  limited_.reset();
  taken_.clear();
}

bool FaultyFileSystem::on_limited_disk(const std::filesystem::path& path) const {
  if (!limited_) return false;
  const std::filesystem::path normal = path.lexically_normal();
  // mismatch walks both paths part by part; the path is on the limited disk when every part of the
  // folder matched.
  auto [end, at] = std::mismatch(limited_->begin(), limited_->end(), normal.begin(), normal.end());
  // A trailing separator of the folder's path reads as one empty last part.
  return end == limited_->end() || (std::next(end) == limited_->end() && end->empty());
}

std::size_t FaultyFileSystem::take_space(const std::filesystem::path& path, std::size_t bytes) {
  if (!on_limited_disk(path)) return bytes;
  // fits is at most free_, so free_ never wraps below zero; the amount is charged to the file's
  // normalised path.
  const std::size_t fits = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, free_));
  free_ -= fits;
  taken_[path.lexically_normal()] += fits;
  return fits;
}

// Returns the space charged to this path and to every path beneath it, compared part by part;
// removing /d frees what /d/a and /d/b took.
void FaultyFileSystem::give_space(const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  for (auto it = taken_.begin(); it != taken_.end();) {
    auto [end, at] =
        std::mismatch(normal.begin(), normal.end(), it->first.begin(), it->first.end());
    if (end == normal.end()) {
      free_ += it->second;
      it = taken_.erase(it);
    } else {
      ++it;
    }
  }
}

// A call counts against every queued fault it matches, so several can expire at once. The first
// expired one in queue order sets the outcome, and all expired ones are removed.
Outcome FaultyFileSystem::meet(Op op) {
  ++calls_[static_cast<int>(op)];
  const bool change = changes_disk(op);
  if (change) ++changes_;
  Outcome outcome = Outcome::Pass;
  for (auto it = faults_.begin(); it != faults_.end();) {
    // A fault from fail_change counts any disk change; the others count only calls of their own
    // operation.
    bool counts = it->any_change ? change : it->op == op;
    if (counts && --it->remaining == 0) {
      if (outcome == Outcome::Pass) outcome = it->outcome;
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  return outcome;
}

// First frees what the target held, since renaming over it drops that file. Then it re-charges
// every entry at or under `from` to the same place under `to`. lexically_relative gives "." for
// `from` itself and a leading ".." for paths outside it, which stay put.
void FaultyFileSystem::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
  give_space(to);
  const std::filesystem::path normal = from.lexically_normal();
  std::map<std::filesystem::path, std::uint64_t> kept;
  for (auto it = taken_.begin(); it != taken_.end();) {
    const std::filesystem::path rest = it->first.lexically_relative(normal);
    if (!rest.empty() && *rest.begin() != "..") {
      kept[rest == "." ? to.lexically_normal() : (to / rest).lexically_normal()] += it->second;
      it = taken_.erase(it);
    } else {
      ++it;
    }
  }
  // Re-keyed entries are added only after the loop, so the loop never visits them while it is
  // erasing.
  taken_.merge(kept);
}

Failure FaultyFileSystem::wrap(Failure failure, const std::filesystem::path& path,
                               std::unique_ptr<File>& out) {
  // Only a successful open is wrapped; on failure `out` is left as the base call left it.
  if (!failure) out = std::make_unique<FaultyFile>(std::move(out), path, *this);
  return failure;
}

Failure FaultyFileSystem::read_file(const std::filesystem::path& path, std::string& contents) {
  // Whole-file and partial reads share Op::Read, so one queued Read fault hits whichever comes
  // first.
  return meet(Op::Read) == Outcome::Pass ? base_.read_file(path, contents) : injected_failure(path);
}

Failure FaultyFileSystem::read_file_part(const std::filesystem::path& path, std::uint64_t offset,
                                         std::size_t count, std::string& contents) {
  if (meet(Op::Read) != Outcome::Pass) return injected_failure(path);
  return base_.read_file_part(path, offset, count, contents);
}

Failure FaultyFileSystem::open_to_read(const std::filesystem::path& path,
                                       std::unique_ptr<File>& out) {
  if (meet(Op::Open) != Outcome::Pass) return injected_failure(path);
  return wrap(base_.open_to_read(path, out), path, out);
}

Failure FaultyFileSystem::open_regular_to_read(const std::filesystem::path& path,
                                               std::unique_ptr<File>& out) {
  if (meet(Op::Open) != Outcome::Pass) return injected_failure(path);
  return wrap(base_.open_regular_to_read(path, out), path, out);
}

Failure FaultyFileSystem::open_to_append(const std::filesystem::path& path,
                                         std::unique_ptr<File>& out) {
  if (meet(Op::Open) != Outcome::Pass) return injected_failure(path);
  return wrap(base_.open_to_append(path, out), path, out);
}

Failure FaultyFileSystem::create_new(const std::filesystem::path& path,
                                     std::unique_ptr<File>& out) {
  // create_new, create_new_private and open_to_overwrite all meet Op::Create.
  if (meet(Op::Create) != Outcome::Pass) return injected_failure(path);
  return wrap(base_.create_new(path, out), path, out);
}

Failure FaultyFileSystem::create_new_private(const std::filesystem::path& path,
                                             std::unique_ptr<File>& out) {
  if (meet(Op::Create) != Outcome::Pass) return injected_failure(path);
  return wrap(base_.create_new_private(path, out), path, out);
}

Failure FaultyFileSystem::open_to_overwrite(const std::filesystem::path& path,
                                            std::unique_ptr<File>& out) {
  if (meet(Op::Create) != Outcome::Pass) return injected_failure(path);
  return wrap(base_.open_to_overwrite(path, out), path, out);
}

// resolve, facts and link_facts share Op::Inspect.
Failure FaultyFileSystem::resolve(const std::filesystem::path& path, std::filesystem::path& out) {
  return meet(Op::Inspect) == Outcome::Pass ? base_.resolve(path, out) : injected_failure(path);
}

Failure FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
  return meet(Op::SyncFolder) == Outcome::Pass ? base_.sync_folder(folder)
                                               : injected_failure(folder);
}

// A failed rename or link names its target, as the system's do.
Failure FaultyFileSystem::rename_over(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (meet(Op::Rename) != Outcome::Pass) return injected_failure(to);
  Failure failure = base_.rename_over(from, to);
  // Charges follow the file only after the base rename succeeds; a failed rename leaves them where
  // they were.
  if (!failure) moved(from, to);
  return failure;
}

Failure FaultyFileSystem::rename_new(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (meet(Op::Rename) != Outcome::Pass) return injected_failure(to);
  Failure failure = base_.rename_new(from, to);
  if (!failure) moved(from, to);
  return failure;
}

Failure FaultyFileSystem::link_new(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  // A new link is charged no space; the bytes stay charged under the original path only.
  return meet(Op::Link) == Outcome::Pass ? base_.link_new(from, to) : injected_failure(to);
}

Failure FaultyFileSystem::remove(const std::filesystem::path& path) {
  if (meet(Op::Remove) != Outcome::Pass) return injected_failure(path);
  Failure failure = base_.remove(path);
  // Space comes back only when the base removal succeeded.
  if (!failure) give_space(path);
  return failure;
}

Failure FaultyFileSystem::facts(const std::filesystem::path& path, FileFacts& out) {
  return meet(Op::Inspect) == Outcome::Pass ? base_.facts(path, out) : injected_failure(path);
}

Failure FaultyFileSystem::link_facts(const std::filesystem::path& path, FileFacts& out) {
  return meet(Op::Inspect) == Outcome::Pass ? base_.link_facts(path, out) : injected_failure(path);
}

Failure FaultyFileSystem::list_folder(const std::filesystem::path& folder,
                                      std::vector<std::filesystem::path>& names) {
  return meet(Op::List) == Outcome::Pass ? base_.list_folder(folder, names)
                                         : injected_failure(folder);
}

// A new folder is not charged against the space limit.
Failure FaultyFileSystem::make_folder(const std::filesystem::path& path, FolderAccess access) {
  return meet(Op::MakeFolder) == Outcome::Pass ? base_.make_folder(path, access)
                                               : injected_failure(path);
}

Failure FaultyFileSystem::remove_tree(const std::filesystem::path& path) {
  if (meet(Op::RemoveTree) != Outcome::Pass) return injected_failure(path);
  Failure failure = base_.remove_tree(path);
  if (!failure) give_space(path);
  return failure;
}

Failure FaultyFileSystem::copy_permissions(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  // A failure names the target `to`, as for rename and link.
  return meet(Op::Permissions) == Outcome::Pass ? base_.copy_permissions(from, to)
                                                : injected_failure(to);
}

}  // namespace vesk::platform
