// The Linux file system. A Windows build replaces this file.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vesk/platform/files.hpp"

namespace vesk::platform {
namespace {

// The failure `code` (an errno value) of an operation on `path`, as LevelDB's
// PosixError does it: the path first, so the sentence says which file.
Failure failure_of(const std::filesystem::path& path, int code) {
  Failure::Kind kind = Failure::Kind::Other;
  switch (code) {
    case ENOENT:
      kind = Failure::Kind::NotFound;
      break;
    case EEXIST:
    case ENOTEMPTY:
      kind = Failure::Kind::AlreadyThere;
      break;
    case EOPNOTSUPP:
    case ENOSYS:
      kind = Failure::Kind::Unsupported;
      break;
    default:
      break;
  }
  return Failure(kind, path, std::strerror(code));
}

Failure last_failure(const std::filesystem::path& path) { return failure_of(path, errno); }

FileFacts facts_of(const struct stat& st) {
  FileFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.type = FileFacts::Type::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    facts.type = FileFacts::Type::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    facts.type = FileFacts::Type::Link;
  }
  facts.device = static_cast<std::uint64_t>(st.st_dev);
  facts.inode = static_cast<std::uint64_t>(st.st_ino);
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return facts;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  int fd() const { return fd_; }

  Failure lock() override {
    // flock, not fcntl record locks: those belong to the process, so two threads
    // would not exclude each other, and closing any descriptor of the file drops them.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return last_failure();
    }
    return {};
  }

  Failure unlock() override {
    while (::flock(fd_, LOCK_UN) != 0) {
      if (errno != EINTR) return last_failure();
    }
    return {};
  }

  // Reads the whole file into `out` with one allocation when its size holds
  // still; a file that grows while it is read is read to its new end.
  Failure read_all(std::string& out) {
    std::uint64_t size = 0;
    if (auto failure = this->size(size)) return failure;
    // One byte more than the size, so that the read that finds the end has room.
    out.resize(static_cast<std::size_t>(size) + 1);
    std::size_t done = 0;
    for (;;) {
      std::size_t got = 0;
      if (auto failure = read_into(done, out.data() + done, out.size() - done, got)) return failure;
      done += got;
      if (done < out.size()) break;
      out.resize(out.size() * 2);
    }
    out.resize(done);
    return {};
  }

  // Appends up to `count` bytes at `offset` to `out`, which is as it was on a failure.
  Failure append_at(std::uint64_t offset, std::size_t count, std::string& out) {
    const std::size_t had = out.size();
    out.resize(had + count);
    std::size_t got = 0;
    Failure failure = read_into(offset, out.data() + had, count, got);
    out.resize(failure ? had : had + got);
    return failure;
  }

  Failure size(std::uint64_t& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_failure();
    out = static_cast<std::uint64_t>(st.st_size);
    return {};
  }

  Failure facts(FileFacts& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_failure();
    out = facts_of(st);
    return {};
  }

  Failure read_at(std::uint64_t offset, std::size_t count, std::string& out) override {
    out.resize(count);
    std::size_t got = 0;
    Failure failure = read_into(offset, out.data(), count, got);
    out.resize(got);
    return failure;
  }

  Failure write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_failure();
      // A write that takes nothing would loop for ever; the disk is full.
      if (n == 0) return failure_of(path_, ENOSPC);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Failure sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return last_failure();
    }
    return {};
  }

  Failure truncate(std::uint64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return last_failure();
    }
    return {};
  }

 private:
  // Reads `count` bytes at `offset` into `data`, fewer only at the end of the
  // file; `got` says how many.
  Failure read_into(std::uint64_t offset, char* data, std::size_t count, std::size_t& got) {
    got = 0;
    while (got < count) {
      ssize_t n = ::pread(fd_, data + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_failure();
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {};
  }

  Failure last_failure() const { return platform::last_failure(path_); }

  int fd_;
  std::filesystem::path path_;  // for failures: they name the file
};

// `mode` applies only to a file that O_CREAT creates.
Failure open_file(const std::filesystem::path& path, int flags, std::unique_ptr<PosixFile>& out,
                  mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_failure(path);
  out = std::make_unique<PosixFile>(fd, path);
  return {};
}

Failure open_file(const std::filesystem::path& path, int flags, std::unique_ptr<File>& out,
                  mode_t mode = 0644) {
  std::unique_ptr<PosixFile> file;
  if (auto failure = open_file(path, flags, file, mode)) return failure;
  out = std::move(file);
  return {};
}

// A folder says so in the system's words; other kinds have no error code of their own.
Failure not_regular(const std::filesystem::path& path, mode_t mode) {
  if (S_ISDIR(mode)) return failure_of(path, EISDIR);
  return Failure(Failure::Kind::Other, path, "Not a regular file");
}

bool exists_without_following(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Closes a listed folder on every return.
struct FolderStream {
  DIR* dir;
  ~FolderStream() {
    if (dir) ::closedir(dir);
  }
};

// Reads every name of the open folder `dir` but "." and "..". A failure part-way
// leaves `names` empty.
Failure read_names(DIR* dir, const std::filesystem::path& folder,
                   std::vector<std::filesystem::path>& names) {
  names.clear();
  for (;;) {
    // readdir leaves errno alone at the end, so only a change means a failure.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry && errno != 0) {
      const int code = errno;
      names.clear();
      return failure_of(folder, code);
    }
    if (!entry) return {};
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes the entry `name` of the open folder `parent`, which `path` names. A
// folder is opened with O_NOFOLLOW through its parent's descriptor, so a folder
// swapped for a link meanwhile is refused rather than entered.
Failure remove_entry(int parent, const char* name, const std::filesystem::path& path) {
  if (::unlinkat(parent, name, 0) == 0) return {};
  if (errno != EISDIR) return last_failure(path);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_failure(path);
  FolderStream folder{::fdopendir(fd)};
  if (!folder.dir) {
    const int code = errno;
    ::close(fd);
    return failure_of(path, code);
  }
  // Names first, removals after: removing while reading may skip entries.
  std::vector<std::filesystem::path> names;
  Failure failure = read_names(folder.dir, path, names);
  for (const auto& entry : names) {
    Failure removed = remove_entry(::dirfd(folder.dir), entry.c_str(), path / entry);
    if (removed && !failure) failure = removed;
  }
  if (failure) return failure;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return last_failure(path);
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  Failure read_file(const std::filesystem::path& path, std::string& contents) override {
    std::unique_ptr<PosixFile> file;
    if (auto failure = open_file(path, O_RDONLY, file)) return failure;
    return file->read_all(contents);
  }

  // Read into `contents` itself, with no buffer of its own between.
  Failure read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::size_t count,
                         std::string& contents) override {
    std::unique_ptr<PosixFile> file;
    if (auto failure = open_file(path, O_RDONLY, file)) return failure;
    return file->append_at(offset, count, contents);
  }

  Failure open_to_read(const std::filesystem::path& path, std::unique_ptr<File>& out) override {
    return open_file(path, O_RDONLY, out);
  }

  Failure open_regular_to_read(const std::filesystem::path& path,
                               std::unique_ptr<File>& out) override {
    // Opening some devices does something (a tape rewinds), so the type is
    // tested first; O_NONBLOCK keeps a FIFO swapped in meanwhile from waiting
    // for a writer, and fstat then judges the file actually opened.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_failure(path);
    if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
    std::unique_ptr<PosixFile> file;
    if (auto failure = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, file)) return failure;
    const int fd = file->fd();
    if (::fstat(fd, &st) != 0) return last_failure(path);
    if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return last_failure(path);
    out = std::move(file);
    return {};
  }

  Failure open_to_append(const std::filesystem::path& path, std::unique_ptr<File>& out) override {
    return open_file(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, out);
  }

  Failure create_new(const std::filesystem::path& path, std::unique_ptr<File>& out) override {
    return open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, out);
  }

  Failure create_new_private(const std::filesystem::path& path,
                             std::unique_ptr<File>& out) override {
    // The umask can only take bits away, so 0600 stays 0600.
    return open_file(path, O_WRONLY | O_CREAT | O_EXCL, out, 0600);
  }

  Failure open_to_overwrite(const std::filesystem::path& path,
                            std::unique_ptr<File>& out) override {
    return open_file(path, O_WRONLY | O_CREAT | O_TRUNC, out);
  }

  Failure resolve(const std::filesystem::path& path, std::filesystem::path& out) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return last_failure(path);
    out = resolved;
    std::free(resolved);
    return {};
  }

  Failure sync_folder(const std::filesystem::path& folder) override {
    std::unique_ptr<File> file;
    // An empty path names the current folder, as it does for every other call.
    const std::filesystem::path name = folder.empty() ? "." : folder;
    if (auto failure = open_file(name, O_RDONLY | O_DIRECTORY, file)) return failure;
    return file->sync();
  }

  Failure rename_over(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Named by `to`: `from` is a temporary name that means nothing to a person.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_failure(to);
    return {};
  }

  Failure rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_failure(to);
    // A file system without RENAME_NOREPLACE: look first. Only a writer racing
    // in the moment between the look and the rename could be replaced.
    if (exists_without_following(to)) return failure_of(to, EEXIST);
    return rename_over(from, to);
  }

  Failure link_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    // FAT and some network file systems have no hard links and say EPERM.
    if (errno == EPERM) return Failure(Failure::Kind::Unsupported, to, std::strerror(errno));
    return last_failure(to);
  }

  Failure remove(const std::filesystem::path& path) override {
    if (::remove(path.c_str()) != 0) return last_failure(path);
    return {};
  }

  Failure facts(const std::filesystem::path& path, FileFacts& out) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_failure(path);
    out = facts_of(st);
    return {};
  }

  Failure link_facts(const std::filesystem::path& path, FileFacts& out) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_failure(path);
    out = facts_of(st);
    return {};
  }

  Failure list_folder(const std::filesystem::path& folder,
                      std::vector<std::filesystem::path>& names) override {
    names.clear();
    const std::filesystem::path name = folder.empty() ? "." : folder;
    FolderStream stream{::opendir(name.c_str())};
    if (!stream.dir) return last_failure(folder);
    return read_names(stream.dir, folder, names);
  }

  Failure make_folder(const std::filesystem::path& path, FolderAccess access) override {
    // The umask can only take bits away, so 0700 stays 0700.
    const mode_t mode = access == FolderAccess::OwnerOnly ? 0700 : 0777;
    if (::mkdir(path.c_str(), mode) != 0) return last_failure(path);
    return {};
  }

  Failure remove_tree(const std::filesystem::path& path) override {
    return remove_entry(AT_FDCWD, path.c_str(), path);
  }

  Failure copy_permissions(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return last_failure(from);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return last_failure(to);
    return {};
  }
};

std::atomic<FileSystem*> current{nullptr};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem system;
  return system;
}

FileSystem& file_system() {
  FileSystem* replacement = current.load(std::memory_order_acquire);
  return replacement ? *replacement : system_file_system();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current.store(previous_, std::memory_order_release); }

}  // namespace vesk::platform
