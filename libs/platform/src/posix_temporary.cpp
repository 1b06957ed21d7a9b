// Temporary folders on Linux. A Windows build replaces this file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/platform/environment.hpp"
#include "vesk/platform/temporary.hpp"

namespace vesk::platform {
namespace {

Failure failure_of(int code) {
  Failure::Kind kind = Failure::Kind::Other;
  if (code == ENOENT) kind = Failure::Kind::NotFound;
  if (code == EEXIST) kind = Failure::Kind::AlreadyThere;
  return Failure(kind, std::strerror(code));
}

// Removes the entry `name` of the open folder `parent`. A folder is opened
// with O_NOFOLLOW through its parent's descriptor, so a folder swapped for a
// link meanwhile is refused rather than entered.
Failure remove_entry(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0) return {};
  if (errno != EISDIR) return failure_of(errno);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failure_of(errno);
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    const int code = errno;
    ::close(fd);
    return failure_of(code);
  }
  // Names first, removals after: removing while reading may skip entries.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  Failure failure;
  if (errno != 0) failure = failure_of(errno);
  for (const auto& entry : names) {
    if (auto removed = remove_entry(::dirfd(folder), entry.c_str()); removed && !failure) {
      failure = removed;
    }
  }
  ::closedir(folder);
  if (failure) return failure;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return failure_of(errno);
  return {};
}

}  // namespace

std::filesystem::path temporary_folder() {
  auto value = environment_value("TMPDIR");
  if (value && !value->bytes.empty() && value->bytes.front() == '/') return value->bytes;
  return "/tmp";
}

Failure make_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return failure_of(errno);
  return {};
}

Failure remove_tree(const std::filesystem::path& path) {
  return remove_entry(AT_FDCWD, path.c_str());
}

}  // namespace vesk::platform
