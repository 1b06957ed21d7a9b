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

// The Zotero export import: a BibTeX export whose entries name their files in
// a `file` field, with those files in folders beside the .bib. Every entry
// becomes a new work and every named file that is there is attached to it.
// The import takes the library in hand (LibraryInHand) for its whole run: held
// by the caller, or a plain Library read for the call.
namespace vesk::cite {

// One file of a `file` field. Only the path is used; the attachment takes its
// own name and media type.
struct ZoteroFile {
  std::string description;  // Zotero's label, such as "Full Text PDF"; may be empty
  std::string path;         // as the export wrote it, escapes undone; never empty
  std::string media_type;   // may be empty

  bool operator==(const ZoteroFile&) const = default;
};

struct ZoteroImportResult {
  std::uint64_t added = 0;     // works added, one for each entry read
  std::uint64_t attached = 0;  // files attached; a file named twice counts twice
  // "{key}: {path}" for each named file that was refused or is no regular file.
  std::vector<std::string> missing;
  // The reader's problem lines, then "{key}: {path}: {sentence}" for each file
  // that could not be attached.
  std::vector<std::string> problems;

  bool operator==(const ZoteroImportResult&) const = default;
};

// `text` cut at every `separator` that no backslash escapes. A backslash before
// ":", ";" or "\" makes that character plain; with `drop_escapes` the backslash
// goes, else it stays for a later split to see. Any other backslash stays and
// the character after it is read as usual. The last piece is always there.
std::vector<std::string> split_escaped(std::string_view text, char separator, bool drop_escapes);

// The files of a `file` field's raw text (before any LaTeX decoding, which would
// turn the backslashes of Windows paths into accents): files split at ";",
// parts at ":" (description, path, media type; the middle parts of four or more
// are the path, so a drive letter's colon survives), each trimmed. Files with
// an empty path are left out.
std::vector<ZoteroFile> parse_zotero_file_field(std::string_view field);

// Where a path of the export points: an absolute path as it is, a relative one
// joined to `base` (the .bib's folder). Nothing for a relative path with a ".."
// part, or for a path that begins with two slashes or backslashes (a network
// share, or a device such as \\?\ or \\.\), which must never be opened.
std::optional<std::filesystem::path> resolve_export_path(const std::filesystem::path& base,
                                                         std::string_view path);

// Adds every entry of the .bib at `bib` as a new work, then attaches each file
// its `file` field names to that entry's work (entries sharing a key share the
// first one's work). Fails (Io), writing nothing, when the .bib cannot be read or
// is not UTF-8; an adding failure is returned as it is. A file that is missing or
// cannot be attached is reported, and the import goes on.
Result<ZoteroImportResult> import_zotero_export(LibraryInHand library,
                                                const std::filesystem::path& bib,
                                                std::uint64_t now);

}  // namespace vesk::cite
