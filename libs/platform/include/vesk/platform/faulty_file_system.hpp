#pragma once

#include <map>
#include <optional>
#include <vector>

#include "vesk/platform/files.hpp"

// A FileSystem for tests that passes every call on to another one and fails the
// calls a test chooses: a failing write, a disk that fills up in the middle of a
// write or is full already, a failing flush, rename, listing or new folder.
// Failure paths then need no full disk, no broken hardware and no permission
// tricks (which do not stop root). Its failures name their paths as the
// system's do.
namespace vesk::platform {

class FaultyFileSystem final : public FileSystem {
 public:
  enum class Op {
    Read,    // read_file, read_file_part
    Open,    // open_to_read, open_regular_to_read, open_to_append
    Create,  // create_new, create_new_private, open_to_overwrite
    Lock,
    Unlock,
    Size,  // size and facts of an open file
    ReadAt,
    Write,
    Sync,  // of a file
    Truncate,
    SyncFolder,
    Rename,  // rename_over and rename_new
    Link,
    Remove,
    Inspect,      // facts, link_facts and resolve
    List,         // list_folder
    MakeFolder,   // make_folder, and so each folder that create_folders makes
    Permissions,  // copy_permissions
    RemoveTree,   // the last, which sizes the counts
  };

  // `base` must outlive this.
  explicit FaultyFileSystem(FileSystem& base = system_file_system()) : base_(base) {}

  // The `nth` call of `op` from now on (counting from 1) fails with "<path>:
  // Input/output error" and does nothing.
  void fail(Op op, int nth = 1);
  // The `nth` write from now on writes the first half of its bytes, then fails
  // with "No space left on device", as a disk that fills up does.
  void fail_short_write(int nth = 1);
  // The `nth` call from now on that changes the disk (create, write, sync,
  // truncate, sync folder, rename, link, remove, make folder, remove tree,
  // permissions) fails and does nothing.
  void fail_change(int nth);
  // From now on the files inside `folder` share `bytes` of free space, as on a
  // disk of their own: a write that does not fit writes what does, then fails
  // with "No space left on device". Removing a file, or renaming another over
  // it, gives back what was written into it since; nothing else does.
  void limit_space(const std::filesystem::path& folder, std::uint64_t bytes);
  // Drops every fault not yet met, and the limit on space.
  void clear();

  // How many calls that change the disk were made, failed ones included.
  int changes() const { return changes_; }
  int calls(Op op) const { return calls_[static_cast<int>(op)]; }

  Failure read_file(const std::filesystem::path& path, std::string& contents) override;
  Failure read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::size_t count,
                         std::string& contents) override;
  Failure open_to_read(const std::filesystem::path& path, std::unique_ptr<File>& out) override;
  Failure open_regular_to_read(const std::filesystem::path& path,
                               std::unique_ptr<File>& out) override;
  Failure open_to_append(const std::filesystem::path& path, std::unique_ptr<File>& out) override;
  Failure create_new(const std::filesystem::path& path, std::unique_ptr<File>& out) override;
  Failure create_new_private(const std::filesystem::path& path,
                             std::unique_ptr<File>& out) override;
  Failure open_to_overwrite(const std::filesystem::path& path, std::unique_ptr<File>& out) override;
  Failure resolve(const std::filesystem::path& path, std::filesystem::path& out) override;
  Failure sync_folder(const std::filesystem::path& folder) override;
  Failure rename_over(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Failure rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Failure link_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Failure remove(const std::filesystem::path& path) override;
  Failure facts(const std::filesystem::path& path, FileFacts& out) override;
  Failure link_facts(const std::filesystem::path& path, FileFacts& out) override;
  Failure list_folder(const std::filesystem::path& folder,
                      std::vector<std::filesystem::path>& names) override;
  Failure make_folder(const std::filesystem::path& path, FolderAccess access) override;
  Failure remove_tree(const std::filesystem::path& path) override;
  Failure copy_permissions(const std::filesystem::path& from,
                           const std::filesystem::path& to) override;

  enum class Outcome { Pass, Fail, ShortWrite };
  // Counts a call of `op` and says what it must do. For the files it opens.
  Outcome meet(Op op);
  // How many of `bytes` more bytes fit into the file at `path`, taken from the
  // free space. For the files it opens.
  std::size_t take_space(const std::filesystem::path& path, std::size_t bytes);

 private:
  struct Fault {
    bool any_change;  // counts changes of any kind, not calls of `op`
    Op op;
    int remaining;
    Outcome outcome;
  };

  Failure wrap(Failure failure, const std::filesystem::path& path, std::unique_ptr<File>& out);
  // Gives back the space of the files at `path` and inside it.
  void give_space(const std::filesystem::path& path);
  // What the files at `from` and inside it took, they take at `to` now.
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);
  bool on_limited_disk(const std::filesystem::path& path) const;

  FileSystem& base_;
  std::vector<Fault> faults_;
  int calls_[static_cast<int>(Op::RemoveTree) + 1] = {};
  int changes_ = 0;
  std::optional<std::filesystem::path> limited_;  // the folder whose space is limited
  std::uint64_t free_ = 0;
  std::map<std::filesystem::path, std::uint64_t> taken_;  // by each file on the limited disk
};

// The failure every injected fault on `path` reports.
Failure injected_failure(const std::filesystem::path& path);

}  // namespace vesk::platform
