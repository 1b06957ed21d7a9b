#include "vesk/cite/curation/zotero_import.hpp"

#include <map>
#include <memory>
#include <utility>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

bool is_escapable(char c) { return c == ':' || c == ';' || c == '\\'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

// The whole .bib as UTF-8 text. Opened only as a regular file: the import runs
// while the library is held (a session's holder keeps its lock), and a FIFO
// would keep it for ever.
Result<std::string> read_export(const fs::path& bib) {
  std::unique_ptr<platform::File> file;
  if (auto failure = platform::file_system().open_regular_to_read(bib, file)) {
    return CiteError::io(*failure);
  }
  std::string text;
  std::string chunk;
  do {
    if (auto failure = file->read_at(text.size(), 1 << 16, chunk)) return CiteError::io(*failure);
    text += chunk;
  } while (!chunk.empty());
  if (!unicode::is_valid_utf8(text)) {
    return CiteError::io(path_text(bib) + " is not UTF-8 text, so nothing was imported");
  }
  return text;
}

}  // namespace

std::vector<std::string> split_escaped(std::string_view text, char separator, bool drop_escapes) {
  std::vector<std::string> pieces;
  std::string piece;
  // Every character looked at is ASCII, so a byte walk never cuts a UTF-8 sequence.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && is_escapable(text[i + 1])) {
      if (!drop_escapes) piece += c;
      piece += text[++i];
    } else if (c == separator) {
      pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(std::move(piece));
  return pieces;
}

std::vector<ZoteroFile> parse_zotero_file_field(std::string_view field) {
  std::vector<ZoteroFile> files;
  for (const std::string& piece : split_escaped(field, ';', false)) {
    const std::string_view text = unicode::trim_white_space(piece);
    if (text.empty()) continue;
    std::vector<std::string> parts = split_escaped(text, ':', true);
    ZoteroFile file;
    if (parts.size() == 1) {
      file.path = trimmed(parts[0]);
    } else if (parts.size() == 2) {
      file.description = trimmed(parts[0]);
      file.path = trimmed(parts[1]);
    } else {
      std::string path = parts[1];
      for (std::size_t i = 2; i + 1 < parts.size(); ++i) path += ":" + parts[i];
      file.description = trimmed(parts.front());
      file.path = trimmed(path);
      file.media_type = trimmed(parts.back());
    }
    if (!file.path.empty()) files.push_back(std::move(file));
  }
  return files;
}

std::optional<fs::path> resolve_export_path(const fs::path& base, std::string_view path) {
  // On Windows these forms reach a network share, which sends the person's
  // credentials to whoever named it, or a device. A Zotero export names neither.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return std::nullopt;
  const fs::path named(path);
  // Zotero writes linked files by their absolute paths, wherever they are.
  if (named.is_absolute()) return named;
  for (const fs::path& part : named) {
    if (part == "..") return std::nullopt;
  }
  return base / named;
}

Result<ZoteroImportResult> import_zotero_export(LibraryInHand library, const fs::path& bib,
                                                std::uint64_t now) {
  auto text = read_export(bib);
  if (!text) return std::move(text).error();
  auto added = add_works(library, *text, now);
  if (!added) return std::move(added).error();
  // Entries that share a key share the first one's work; keyless ones share "".
  std::map<std::string, std::string, std::less<>> work_of;
  for (const auto& [key, id] : added->added) work_of.emplace(key, id);

  ZoteroImportResult result;
  result.added = added->count;
  result.problems = std::move(added->problems);
  const fs::path base = bib.parent_path();
  std::vector<FileToAttach> files;
  std::vector<std::string> names;  // "{key}: {path}" of each of `files`
  // The raw fields, so that no LaTeX decoding touches a path; the reader's
  // problems were reported by the adding already.
  for (const BibtexEntry& entry : read_bibtex_entries(*text).entries) {
    auto field = entry.fields.find("file");
    if (field == entry.fields.end()) continue;
    auto work = work_of.find(entry.key);
    if (work == work_of.end()) continue;
    for (const ZoteroFile& file : parse_zotero_file_field(field->second)) {
      std::string named = entry.key + ": " + file.path;
      std::optional<fs::path> path = resolve_export_path(base, file.path);
      // Tested here before anything opens it, and again on the opened file.
      platform::FileFacts info;
      if (!path || platform::file_system().facts(*path, info) || !info.is_regular()) {
        result.missing.push_back(std::move(named));
        continue;
      }
      files.push_back({work->second, std::move(*path)});
      names.push_back(std::move(named));
    }
  }
  // All at once, so that an export of thousands of files does not read the
  // growing logs once for each of them.
  std::vector<Result<std::string>> attached = attach_files(library, files, now);
  for (std::size_t i = 0; i < attached.size(); ++i) {
    if (attached[i]) {
      ++result.attached;
    } else {
      result.problems.push_back(names[i] + ": " + print_cite_error(attached[i].error()));
    }
  }
  return result;
}

}  // namespace vesk::cite
