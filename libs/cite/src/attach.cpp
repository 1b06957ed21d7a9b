/*
 * Maps an attachment's blob name to a file in the library's blobs folder and deletes purged blobs
 * that no attachment still names. Only a name of one strict shape gets a path, and
 * remove_unused_blobs acts only on names that get one.
 */
#include "vesk/cite/attach.hpp"

#include <system_error>

#include "vesk/cite/works.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kMaxExtension = 10;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_extension_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

bool is_blob_name(std::string_view name) {
  // Size check first: 64 digest characters, a dot, then 1 to 10 extension characters. A
  // 70-character name passes this check; a 65-character name, which has no extension, fails it.
  if (name.size() <= kDigestLength + 1 || name.size() > kDigestLength + 1 + kMaxExtension) {
    return false;
  }
  if (name[kDigestLength] != '.') return false;
  for (std::size_t i = 0; i < kDigestLength; ++i) {
    if (!is_lower_hex(name[i])) return false;
  }
  for (std::size_t i = kDigestLength + 1; i < name.size(); ++i) {
    if (!is_extension_char(name[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> blob_path(const Library& library, std::string_view name) {
  // Neither "/" nor ".." can pass, so the path stays inside the blobs folder.
  if (!is_blob_name(name)) return std::nullopt;
  return library.path / "blobs" / std::string(name);
}

std::vector<std::string> remove_unused_blobs(const Library& library, const LibraryState& state) {
  // Every blob an attachment in the state still names, so a purged name that a live attachment
  // shares is kept.
  IdSet in_use;
  for (const auto& [id, attachment] : state.attachments) {
    const Json* blob = entity_field(attachment, "blob");
    if (blob != nullptr && blob->is_string()) in_use.insert(blob->get<std::string>());
  }
  std::vector<std::string> deleted;
  for (const std::string& name : state.purged_blobs) {
    if (in_use.contains(name)) continue;
    auto path = blob_path(library, name);
    if (!path) continue;
    std::error_code error;
    // The name's own metadata, not a link's target: only a blob file is deleted.
    auto status = std::filesystem::symlink_status(*path, error);
    if (error || status.type() != std::filesystem::file_type::regular) continue;
    // A name is listed as deleted only when remove returns a false value.
    if (!platform::file_system().remove(*path)) deleted.push_back(name);
  }
  return deleted;
}

}  // namespace vesk::cite
