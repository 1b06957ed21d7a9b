#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/replay.hpp"

// Attachments as blobs: attached files are kept once each in the library's
// "blobs" folder, named by the SHA-256 digest of their bytes and a short
// extension. An "attachment" thing ties a blob to a work; its fields are
// "work", "blob", "name", "media-type", "size" and, once detached, "deleted".
// Blob names arrive in synced logs, so no name is used as a path before
// blob_path has judged it. The operations that write take the library in hand
// (LibraryInHand): held by the caller, or a plain Library read for the one call.
namespace vesk::cite {

// The sentence of an attach whose source changed between its two hashings.
inline constexpr std::string_view kFileChangedWhileAttaching =
    "The file changed while it was being attached. Try again once it has finished saving.";

// One attachment of a work, as list_attachments gives it.
struct AttachmentRow {
  std::string id;
  std::string work;  // the id that was asked for
  std::string blob;  // each text field is empty when the thing's field is no text
  std::string name;
  std::string media_type;
  bool available = false;  // the blob's file is on this computer
  std::uint64_t size = 0;

  bool operator==(const AttachmentRow&) const = default;
};

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;

  bool operator==(const FileDigest&) const = default;
};

// The SHA-256 of the regular file at `path` and its length, read 64 KiB at a
// time. A folder, FIFO or device is refused (Io) without waiting on it.
Result<FileDigest> hash_file(const std::filesystem::path& path);

// <library>/blobs/<name> when `name` is a blob name: 64 lower-case hex digits, a
// ".", then 1 to 10 lower-case ASCII letters or digits. Never touches the disk.
std::optional<std::filesystem::path> blob_path(const Library& library, std::string_view name);

// The extension a blob of `source` gets: that of its last component, ASCII
// lower-cased, when it is 1 to 10 ASCII letters or digits; else "bin".
std::string blob_extension(const std::filesystem::path& source);
// The media type of an attachment called `name`, from the text after its last
// "." (the whole name when it has none), ASCII case ignored; else
// "application/octet-stream".
std::string_view media_type_of(std::string_view name);

// Copies `source` into the blobs folder under its digest name (unless a blob
// is already there) and records an attachment of it to `work`, as given; a
// live attachment of the same blob to exactly that work is returned instead.
// The blob is published by a rename, so its name never shows a partial copy.
Result<std::string> attach_file(LibraryInHand library, std::string_view work,
                                const std::filesystem::path& source, std::uint64_t now);

// A file to attach and the work it goes to, as attach_file takes them.
struct FileToAttach {
  std::string work;
  std::filesystem::path source;
};

// attach_file for each of `files` in order, each result in its place (a file
// named twice for one work gives one attachment). The state is looked at once,
// not once per file: `library` is held for the whole call, so in this process
// only the call's own appends change it meanwhile.
std::vector<Result<std::string>> attach_files(LibraryInHand library,
                                              const std::vector<FileToAttach>& files,
                                              std::uint64_t now);

// The live attachments of `work`'s group (merged works share theirs), sorted by
// lower-cased name, then id. Reads the disk only to see which blobs are there.
std::vector<AttachmentRow> list_attachments(const Library& library, const LibraryState& state,
                                            std::string_view work);

// Appends "deleted" true for `attachment`, whatever it names; the blob stays.
Result<void> detach_attachment(LibraryInHand library, std::string_view attachment,
                               std::uint64_t now);

// The well-formed blob names of the live attachments, each once: what this
// computer's library should hold.
IdSet collect_blob_names(const LibraryState& state);

// Deletes the blob files that purged works left behind (the state's
// purged_blobs) and that no attachment of `state`, detached or not, still
// names. Only regular files at well-formed names are deleted, never a link or
// a folder; failures are passed over. Returns the deleted names in byte order.
std::vector<std::string> remove_unused_blobs(const Library& library, const LibraryState& state);

}  // namespace vesk::cite
