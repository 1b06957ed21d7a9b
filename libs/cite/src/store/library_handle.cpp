#include "vesk/cite/store/library_handle.hpp"

#include <filesystem>
#include <map>
#include <mutex>

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

// The handles open in this process, by folder. Never destroyed: the service's
// threads may still open a library while the process exits.
struct OpenHandles {
  std::mutex mutex;
  std::map<fs::path, std::weak_ptr<LibraryHandle>> by_folder;
};

OpenHandles& open_handles() {
  static OpenHandles* handles = new OpenHandles;
  return *handles;
}

// "a/b", "a/./b" and "a/b/" name one folder.
fs::path folder_key(const fs::path& path) {
  fs::path key = path.lexically_normal();
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
  return key;
}

bool same_library(const Library& a, const Library& b) {
  return a.id == b.id && a.device == b.device;
}

}  // namespace

LibraryHandle::Hold LibraryHandle::hold() {
  Hold held(mutex_, session_);
  holds_.fetch_add(1, std::memory_order_acq_rel);
  return held;
}

std::shared_ptr<LibraryHandle> open_handle(const Library& library) {
  OpenHandles& handles = open_handles();
  std::lock_guard lock(handles.mutex);
  std::erase_if(handles.by_folder, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<LibraryHandle>& kept = handles.by_folder[folder_key(library.path)];
  if (auto open = kept.lock(); open && same_library(open->library(), library)) return open;
  std::shared_ptr<LibraryHandle> made(new LibraryHandle(library));
  kept = made;
  return made;
}

}  // namespace vesk::cite
