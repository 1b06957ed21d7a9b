#include "vesk/platform/faulty_file_system.hpp"

#include <cerrno>
#include <cstring>

namespace vesk::platform {
namespace {

using Op = FaultyFileSystem::Op;
using Outcome = FaultyFileSystem::Outcome;

bool changes_disk(Op op) {
  switch (op) {
    case Op::Create:
    case Op::Write:
    case Op::Sync:
    case Op::Truncate:
    case Op::SyncFolder:
    case Op::Rename:
    case Op::Link:
    case Op::CreateFolders:
    case Op::Permissions:
    case Op::Remove:
      return true;
    default:
      return false;
  }
}

class FaultyFile final : public File {
 public:
  FaultyFile(std::unique_ptr<File> base, FaultyFileSystem& faults)
      : base_(std::move(base)), faults_(faults) {}

  Failure lock() override { return pass(Op::Lock) ? base_->lock() : injected_failure(); }
  Failure unlock() override { return pass(Op::Unlock) ? base_->unlock() : injected_failure(); }
  Failure size(std::uint64_t& out) override {
    return pass(Op::Size) ? base_->size(out) : injected_failure();
  }
  Failure facts(FileFacts& out) override {
    return pass(Op::Size) ? base_->facts(out) : injected_failure();
  }
  Failure read_at(std::uint64_t offset, std::size_t count, std::string& out) override {
    return pass(Op::ReadAt) ? base_->read_at(offset, count, out) : injected_failure();
  }
  Failure write(std::string_view bytes) override {
    switch (faults_.meet(Op::Write)) {
      case Outcome::Pass:
        return base_->write(bytes);
      case Outcome::ShortWrite:
        if (auto failure = base_->write(bytes.substr(0, bytes.size() / 2))) return failure;
        return Failure(Failure::Kind::Other, std::strerror(ENOSPC));
      case Outcome::Fail:
        break;
    }
    return injected_failure();
  }
  Failure sync() override { return pass(Op::Sync) ? base_->sync() : injected_failure(); }
  Failure truncate(std::uint64_t size) override {
    return pass(Op::Truncate) ? base_->truncate(size) : injected_failure();
  }

 private:
  bool pass(Op op) { return faults_.meet(op) == Outcome::Pass; }

  std::unique_ptr<File> base_;
  FaultyFileSystem& faults_;
};

}  // namespace

Failure injected_failure() { return Failure(Failure::Kind::Other, std::strerror(EIO)); }

void FaultyFileSystem::fail(Op op, int nth) { faults_.push_back({false, op, nth, Outcome::Fail}); }

void FaultyFileSystem::fail_short_write(int nth) {
  faults_.push_back({false, Op::Write, nth, Outcome::ShortWrite});
}

void FaultyFileSystem::fail_change(int nth) {
  faults_.push_back({true, Op::Write, nth, Outcome::Fail});
}

void FaultyFileSystem::clear() { faults_.clear(); }

Outcome FaultyFileSystem::meet(Op op) {
  ++calls_[static_cast<int>(op)];
  const bool change = changes_disk(op);
  if (change) ++changes_;
  Outcome outcome = Outcome::Pass;
  for (auto it = faults_.begin(); it != faults_.end();) {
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

Failure FaultyFileSystem::wrap(Failure failure, std::unique_ptr<File>& out) {
  if (!failure) out = std::make_unique<FaultyFile>(std::move(out), *this);
  return failure;
}

Failure FaultyFileSystem::read_file(const std::filesystem::path& path, std::string& contents) {
  return meet(Op::Read) == Outcome::Pass ? base_.read_file(path, contents) : injected_failure();
}

Failure FaultyFileSystem::read_file_part(const std::filesystem::path& path, std::uint64_t offset,
                                         std::size_t count, std::string& contents) {
  if (meet(Op::Read) != Outcome::Pass) return injected_failure();
  return base_.read_file_part(path, offset, count, contents);
}

Failure FaultyFileSystem::open_to_read(const std::filesystem::path& path,
                                       std::unique_ptr<File>& out) {
  if (meet(Op::Open) != Outcome::Pass) return injected_failure();
  return wrap(base_.open_to_read(path, out), out);
}

Failure FaultyFileSystem::open_regular_to_read(const std::filesystem::path& path,
                                               std::unique_ptr<File>& out) {
  if (meet(Op::Open) != Outcome::Pass) return injected_failure();
  return wrap(base_.open_regular_to_read(path, out), out);
}

Failure FaultyFileSystem::open_to_append(const std::filesystem::path& path,
                                         std::unique_ptr<File>& out) {
  if (meet(Op::Open) != Outcome::Pass) return injected_failure();
  return wrap(base_.open_to_append(path, out), out);
}

Failure FaultyFileSystem::create_new(const std::filesystem::path& path,
                                     std::unique_ptr<File>& out) {
  if (meet(Op::Create) != Outcome::Pass) return injected_failure();
  return wrap(base_.create_new(path, out), out);
}

Failure FaultyFileSystem::create_new_private(const std::filesystem::path& path,
                                             std::unique_ptr<File>& out) {
  if (meet(Op::Create) != Outcome::Pass) return injected_failure();
  return wrap(base_.create_new_private(path, out), out);
}

Failure FaultyFileSystem::open_to_overwrite(const std::filesystem::path& path,
                                            std::unique_ptr<File>& out) {
  if (meet(Op::Create) != Outcome::Pass) return injected_failure();
  return wrap(base_.open_to_overwrite(path, out), out);
}

Failure FaultyFileSystem::create_folders(const std::filesystem::path& folder, FolderAccess access) {
  return meet(Op::CreateFolders) == Outcome::Pass ? base_.create_folders(folder, access)
                                                  : injected_failure();
}

Failure FaultyFileSystem::entry_kind(const std::filesystem::path& path, EntryKind& out) {
  return meet(Op::Inspect) == Outcome::Pass ? base_.entry_kind(path, out) : injected_failure();
}

Failure FaultyFileSystem::resolve(const std::filesystem::path& path, std::filesystem::path& out) {
  return meet(Op::Inspect) == Outcome::Pass ? base_.resolve(path, out) : injected_failure();
}

Failure FaultyFileSystem::sync_folder(const std::filesystem::path& folder) {
  return meet(Op::SyncFolder) == Outcome::Pass ? base_.sync_folder(folder) : injected_failure();
}

Failure FaultyFileSystem::rename_over(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  return meet(Op::Rename) == Outcome::Pass ? base_.rename_over(from, to) : injected_failure();
}

Failure FaultyFileSystem::rename_new(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  return meet(Op::Rename) == Outcome::Pass ? base_.rename_new(from, to) : injected_failure();
}

Failure FaultyFileSystem::link_new(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  return meet(Op::Link) == Outcome::Pass ? base_.link_new(from, to) : injected_failure();
}

Failure FaultyFileSystem::remove(const std::filesystem::path& path) {
  return meet(Op::Remove) == Outcome::Pass ? base_.remove(path) : injected_failure();
}

Failure FaultyFileSystem::copy_permissions(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  return meet(Op::Permissions) == Outcome::Pass ? base_.copy_permissions(from, to)
                                                : injected_failure();
}

}  // namespace vesk::platform
