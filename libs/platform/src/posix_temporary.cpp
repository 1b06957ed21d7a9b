// Temporary folders on Linux. A Windows build replaces this file.
#include "vesk/platform/environment.hpp"
#include "vesk/platform/temporary.hpp"

namespace vesk::platform {

std::filesystem::path temporary_folder() {
  auto value = environment_value("TMPDIR");
  if (value && !value->bytes.empty() && value->bytes.front() == '/') return value->bytes;
  return "/tmp";
}

Failure make_private_folder(const std::filesystem::path& path) {
  return file_system().make_folder(path, FolderAccess::OwnerOnly);
}

}  // namespace vesk::platform
