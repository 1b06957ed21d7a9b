#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/cite/library.hpp"
#include "vesk/cite/replay.hpp"

// Attachments as blobs: attached files are kept once each in the library's
// "blobs" folder, named by the SHA-256 digest of their bytes and a short
// extension. Blob names arrive in synced logs, so no name is used as a path
// before blob_path has judged it.
namespace vesk::cite {

// <library>/blobs/<name> when `name` is a blob name: 64 lower-case hex digits, a
// ".", then 1 to 10 lower-case ASCII letters or digits. Never touches the disk.
std::optional<std::filesystem::path> blob_path(const Library& library, std::string_view name);

// Deletes the blob files that purged works left behind (the state's
// purged_blobs) and that no attachment of `state`, detached or not, still
// names. Only regular files at well-formed names are deleted, never a link or
// a folder; failures are passed over. Returns the deleted names in byte order.
std::vector<std::string> remove_unused_blobs(const Library& library, const LibraryState& state);

}  // namespace vesk::cite
