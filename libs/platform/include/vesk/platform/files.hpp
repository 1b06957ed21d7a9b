#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Files and folders: whole-file locks, flushes to the disk, exclusive creation,
// renames and links that publish a file whole, listings, folders made and trees
// removed. Every call goes through one FileSystem, so a Windows build replaces
// one implementation and tests can put a faulty one in its place; nothing else
// in the program touches the file system.
namespace vesk::platform {

// A path as messages show it: its bytes, with what is not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The outcome of an operation: empty on success, else a sentence that names the
// file it concerns, if any, and gives the system's reason ("<path>: <reason>"), and what kind of
// failure it was. Tests it like an optional text:
// `if (auto failure = ...) use(*failure);`.
class [[nodiscard]] Failure {
 public:
  enum class Kind {
    NotFound,      // nothing at the path (or a folder on the way is missing)
    AlreadyThere,  // something is at the path that must stay
    Unsupported,   // the file system cannot do this (a hard link on FAT, say)
    Other,
  };

  Failure() = default;
  Failure(std::nullopt_t) {}
  // A failure that concerns no one file (a socket, a program): the reason alone.
  Failure(Kind kind, std::string_view reason)
      : failed_(true), kind_(kind), text_(reason), reason_length_(reason.size()) {}
  // The failure of an operation on `path` for `reason`, the system's text.
  Failure(Kind kind, const std::filesystem::path& path, std::string_view reason)
      : failed_(true),
        kind_(kind),
        text_(path_text(path) + ": " + std::string(reason)),
        reason_length_(reason.size()) {}

  explicit operator bool() const { return failed_; }
  bool has_value() const { return failed_; }
  const std::string& operator*() const { return text_; }
  const std::string* operator->() const { return &text_; }
  const std::string& value() const { return text_; }
  Kind kind() const { return kind_; }
  bool not_found() const { return failed_ && kind_ == Kind::NotFound; }
  bool already_there() const { return failed_ && kind_ == Kind::AlreadyThere; }
  // The system's reason alone, without the path.
  std::string_view reason() const {
    return std::string_view(text_).substr(text_.size() - reason_length_);
  }
  // The same failure, said of `path` instead: for a file that stands in for
  // another, such as a temporary one that is renamed into place.
  Failure of(const std::filesystem::path& path) const {
    return failed_ ? Failure(kind_, path, reason()) : Failure();
  }
  // Equal, as an optional text would be, to none when there is no failure and
  // to the failure's whole sentence otherwise.
  friend bool operator==(const Failure& failure, const std::optional<std::string>& text) {
    return failure ? text && *text == failure.text_ : !text;
  }

 private:
  bool failed_ = false;
  Kind kind_ = Kind::Other;
  std::string text_;
  std::size_t reason_length_ = 0;
};

// What the system says of a file: what kind it is, which file it is (one renamed
// into place over it is another), its size, and when its bytes last changed.
// Facts taken twice show whether a file is still the one read before.
struct FileFacts {
  enum class Type { Regular, Folder, Link, Other };

  Type type = Type::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // in bytes
  std::int64_t modified_ns = 0;

  bool is_regular() const { return type == Type::Regular; }
  bool is_folder() const { return type == Type::Folder; }
  // The same file, by whatever paths it was reached.
  bool same_file(const FileFacts& other) const {
    return device == other.device && inode == other.inode;
  }
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// An open file. Destroying it closes it, which also drops a lock taken on it.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Waits until this open file holds the exclusive lock on the whole file. The
  // lock belongs to the open file, not the process, so it also excludes another
  // thread of this process that opened the file itself. Works on a file opened
  // only for reading. Interrupted waits are retried.
  virtual Failure lock() = 0;
  virtual Failure unlock() = 0;

  virtual Failure size(std::uint64_t& out) = 0;
  // The facts of the open file, taken in one query.
  virtual Failure facts(FileFacts& out) = 0;
  // Reads up to `count` bytes at `offset` into `out`; fewer only at the end of the file.
  virtual Failure read_at(std::uint64_t offset, std::size_t count, std::string& out) = 0;
  // Writes all of `bytes` (at the end, for a file opened to append). A failure
  // may leave the first part of them written; truncate() takes it back.
  virtual Failure write(std::string_view bytes) = 0;
  // Flushes the file's data to the disk.
  virtual Failure sync() = 0;
  // Cuts the file back to `size` bytes.
  virtual Failure truncate(std::uint64_t size) = 0;
};

// Who may use a folder that make_folder or create_folders makes.
enum class FolderAccess {
  Shared,     // as the umask allows (0777 before it)
  OwnerOnly,  // the creating account alone (0700): for folders that hold secrets
};

// The door to the file system. Paths are bytes on Linux; nothing here makes a
// path absolute.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the whole file at `path` into `contents`.
  virtual Failure read_file(const std::filesystem::path& path, std::string& contents) = 0;
  // Appends to `contents` up to `count` bytes of the file at `path` from
  // `offset`, fewer only at the end of the file. On a failure `contents` is as
  // it was. Opens the file and reads it with read_at, unless overridden.
  virtual Failure read_file_part(const std::filesystem::path& path, std::uint64_t offset,
                                 std::size_t count, std::string& contents);
  virtual Failure open_to_read(const std::filesystem::path& path, std::unique_ptr<File>& out) = 0;
  // Opens a regular file for reading, following links. A folder, FIFO, device
  // or socket is refused without waiting: its type is tested before the open,
  // the open never blocks, and the opened file is tested again.
  virtual Failure open_regular_to_read(const std::filesystem::path& path,
                                       std::unique_ptr<File>& out) = 0;
  // Opens for reading and appending, creating the file (mode 0644) when it is
  // missing. A symbolic link at `path` is refused, never followed.
  virtual Failure open_to_append(const std::filesystem::path& path, std::unique_ptr<File>& out) = 0;
  // Creates a new file for writing; AlreadyThere when anything is at `path` (a
  // link there is never followed).
  virtual Failure create_new(const std::filesystem::path& path, std::unique_ptr<File>& out) = 0;
  // The same, but only the account that creates the file may read or write it,
  // whatever the umask: for a file that holds a secret.
  virtual Failure create_new_private(const std::filesystem::path& path,
                                     std::unique_ptr<File>& out) = 0;
  // Opens for writing, creating the file (mode 0644) when it is missing and
  // emptying it when it is there.
  virtual Failure open_to_overwrite(const std::filesystem::path& path,
                                    std::unique_ptr<File>& out) = 0;
  // The absolute path of `path` with every link, "." and ".." resolved; the
  // file must exist.
  virtual Failure resolve(const std::filesystem::path& path, std::filesystem::path& out) = 0;
  // Flushes a folder's entries to the disk, so that a file created or renamed in
  // it survives a crash.
  virtual Failure sync_folder(const std::filesystem::path& folder) = 0;
  // Renames `from` to `to`, replacing a file at `to` in one step.
  virtual Failure rename_over(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // Renames `from` (a file or a folder) to `to`; AlreadyThere when anything is
  // at `to`, which is never replaced.
  virtual Failure rename_new(const std::filesystem::path& from,
                             const std::filesystem::path& to) = 0;
  // Gives the file `from` the second name `to`; AlreadyThere when anything is at
  // `to`, Unsupported on a file system without hard links.
  virtual Failure link_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file (or an empty folder).
  virtual Failure remove(const std::filesystem::path& path) = 0;

  // The facts of what `path` names, following symbolic links: NotFound when
  // nothing is there, a dangling link included.
  virtual Failure facts(const std::filesystem::path& path, FileFacts& out) = 0;
  // The facts of the name `path` itself: a symbolic link is Type::Link, not followed.
  virtual Failure link_facts(const std::filesystem::path& path, FileFacts& out) = 0;
  // The names in `folder` (without "." and ".."), in the order the system
  // lists them. A listing that fails part-way fails whole: a caller never
  // works from half a folder.
  virtual Failure list_folder(const std::filesystem::path& folder,
                              std::vector<std::filesystem::path>& names) = 0;
  // Makes the folder `path`, whose parent must exist, for `access`;
  // AlreadyThere when anything, a link included, is at `path`.
  virtual Failure make_folder(const std::filesystem::path& path, FolderAccess access) = 0;
  // Removes `path` and, when it is a folder, everything in it. Links are
  // removed, never followed, so a link planted inside cannot make it remove
  // anything outside. NotFound when nothing is at `path`.
  virtual Failure remove_tree(const std::filesystem::path& path) = 0;
  // Gives the file `to` the permission bits of the file `from`, links followed.
  // A file system without them says Unsupported, as this default does.
  virtual Failure copy_permissions(const std::filesystem::path& from,
                                   const std::filesystem::path& to);
};

// The file system that every caller uses: the system's own, unless a test has
// put another in its place.
FileSystem& file_system();
// The system's own file system.
FileSystem& system_file_system();

// Puts `replacement` in place of the file system for its lifetime. For tests;
// the caller keeps `replacement` alive and makes no other thread use files
// while it swaps.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Reads the whole file at `path` into `contents`.
Failure read_file(const std::filesystem::path& path, std::string& contents);
// Appends up to `count` bytes of the file from `offset` (FileSystem::read_file_part).
Failure read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::size_t count,
                       std::string& contents);
// The same for a file that must be a regular one (open_regular_to_read): a
// FIFO or device named by outside input is refused instead of waited on.
Failure read_regular_file(const std::filesystem::path& path, std::string& contents);

// Makes `folder` and the folders above it that are missing, one make_folder
// each, for `access`; existing ones keep theirs. Success when it is a folder
// already: a folder that is there costs no change to the disk.
Failure create_folders(const std::filesystem::path& folder,
                       FolderAccess access = FolderAccess::Shared);
// Removes `path` and everything in it: file_system().remove_tree.
Failure remove_tree(const std::filesystem::path& path);

// Writes `bytes` to a new temporary neighbour of `target` (same folder, name
// ending ".tmp"), flushes it, renames it over `target` and flushes the folder.
// Readers see the old file or the new one, never a part. On a failure before the
// rename the temporary file is removed and `target` is unchanged. A failure
// names `target`, or its folder when the flush of the folder failed.
Failure replace_file(const std::filesystem::path& target, std::string_view bytes);
// The same, but `target` must not exist: the flushed temporary file is linked
// into place, so a reader never sees `target` empty. AlreadyThere, with `target`
// untouched, when another writer got there first.
Failure publish_file(const std::filesystem::path& target, std::string_view bytes);
// Saves `bytes` as the file at `target`, so that a failure leaves what was
// there as it was: they go to "<name>.part" beside it, flushed and given the
// old file's permission bits, which is then renamed over it. When `target` is a
// link, the file it names is the one replaced, so the link stays. On a failure
// the part file is removed.
Failure save_file(const std::filesystem::path& target, std::string_view bytes);
// A name for a temporary neighbour of `target`, unlikely to be taken:
// "<name>.<12 random hex digits>.tmp".
std::filesystem::path temporary_neighbour(const std::filesystem::path& target);

}  // namespace vesk::platform
