#include "vesk/cite/zotero_import.hpp"

#include <utility>

#include "vesk/cite/unicode.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

bool is_escapable(char c) { return c == ':' || c == ';' || c == '\\'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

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

}  // namespace vesk::cite
