#include "vesk/suite/recent_documents.hpp"

#include <algorithm>
#include <unordered_set>

#include "vesk/base/json.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/base/utc_time.hpp"
#include "vesk/platform/app_data.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/process.hpp"

namespace vesk::suite {
namespace {

namespace fs = std::filesystem;

bool is_known_kind(std::string_view app) {
  constexpr std::string_view kKinds[] = {"md", "page", "deck", "base", "cite", "sheet", "folio"};
  return std::find(std::begin(kKinds), std::end(kKinds), app) != std::end(kKinds);
}

// A library ("cite") is a folder; every other kind's document is a file.
bool names_its_kind(std::string_view app, const fs::path& path) {
  platform::FileFacts facts;
  if (platform::file_system().facts(path, facts)) return false;
  return facts.is_folder() == (app == "cite");
}

std::string now_text() {
  return format_utc_seconds(std::min<std::uint64_t>(platform::unix_time_ms(), MAX_CLOCK_MS));
}

// The line to append: a list whose last line was cut short (a crash, a full
// disk) gets its line feed first, in the same write, so the new entry stays a
// line of its own.
platform::Failure append_line(const fs::path& list, std::string line) {
  std::unique_ptr<platform::File> file;
  if (auto failure = platform::file_system().open_to_append(list, file)) return failure;
  std::uint64_t size = 0;
  if (auto failure = file->size(size)) return failure;
  if (size > 0) {
    std::string last;
    if (auto failure = file->read_at(size - 1, 1, last)) return failure;
    if (last != "\n") line.insert(line.begin(), '\n');
  }
  return file->write(line);
}

// Writes the kept entries to a neighbour, flushes it and renames it over the
// list, so a crash or a failure leaves the old list or the new one, never none.
platform::Failure compact(const fs::path& list, const std::vector<std::string>& lines) {
  std::vector<RecentEntry> kept = newest_distinct_recent(lines, kKeptRecentEntries);
  std::string text;
  for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) {
    serialize_recent_entry(*entry, text);
    text += '\n';
  }
  platform::FileSystem& files = platform::file_system();
  fs::path temporary = list;
  temporary += "." + std::to_string(platform::process_id()) + ".part";
  std::unique_ptr<platform::File> file;
  platform::Failure failure = files.open_to_overwrite(temporary, file);
  if (failure) return failure;
  failure = file->write(text);
  if (!failure) failure = file->sync();
  file.reset();
  if (!failure) failure = files.rename_over(temporary, list);
  if (failure) (void)files.remove(temporary);
  return failure;
}

}  // namespace

Result<void> record_recent_document(std::string_view app, const fs::path& path,
                                    std::string_view title) {
  auto folder = platform::local_app_data_folder();
  if (!folder) return CiteError::message(std::string(kNoRecentFolder));
  // The kind first, so that no path is looked at for an unknown kind.
  if (!is_known_kind(app) || !names_its_kind(app, path)) {
    return CiteError::message(std::string(kInvalidRecentDocument));
  }
  const RecentEntry entry{std::string(app), canonical_path_text(path),
                          std::string(unicode::trim_white_space(title)), now_text()};
  const fs::path list = *folder / "VeskOffice" / "recent" / (entry.app + ".jsonl");
  if (auto failure = platform::create_folders(list.parent_path(), platform::FolderAccess::Shared)) {
    return CiteError::io(std::string(failure.reason()));
  }
  std::string line;
  serialize_recent_entry(entry, line);
  line += '\n';
  if (auto failure = append_line(list, std::move(line)))
    return CiteError::io(std::string(failure.reason()));

  const std::vector<std::string> lines = read_recent_lines(list);
  if (lines.size() <= kMaxRecentLines) return {};
  if (auto failure = compact(list, lines)) return CiteError::io(std::string(failure.reason()));
  return {};
}

void serialize_recent_entry(const RecentEntry& entry, std::string& out) {
  out += "{\"app\":";
  out += json_quote(entry.app);
  out += ",\"path\":";
  out += json_quote(entry.path);
  out += ",\"title\":";
  out += json_quote(entry.title);
  out += ",\"opened\":";
  out += json_quote(entry.opened);
  out += '}';
}

std::optional<RecentEntry> parse_recent_entry(std::string_view line) {
  // The JSON reader would skip a byte-order mark; a line may not begin with one.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  if (line[start] == '[') {
    auto value = read_json(line);
    if (!value || value->size() != 4) return std::nullopt;
    const Json& array = *value;
    for (const Json& item : array) {
      if (!item.is_string()) return std::nullopt;
    }
    return RecentEntry{array[0].get<std::string>(), array[1].get<std::string>(),
                       array[2].get<std::string>(), array[3].get<std::string>()};
  }
  // A record refuses a member given twice, which a plain read would let win.
  auto value = read_record(line, {"app", "path", "title", "opened"});
  if (!value) return std::nullopt;
  const Json& object = *value;
  for (const char* name : {"app", "path", "title", "opened"}) {
    if (!object[name].is_string()) return std::nullopt;
  }
  return RecentEntry{object["app"].get<std::string>(), object["path"].get<std::string>(),
                     object["title"].get<std::string>(), object["opened"].get<std::string>()};
}

std::string canonical_path_text(const fs::path& path) {
  fs::path resolved;
  if (platform::file_system().resolve(path, resolved)) resolved = path;
  return unicode::lossy_utf8(resolved.string());
}

std::vector<std::string> read_recent_lines(const fs::path& path) {
  std::string text;
  if (platform::read_file(path, text) || !unicode::is_valid_utf8(text)) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // not empty: start < size
      break;
    }
    std::size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, cut - start));
    start = end + 1;
  }
  return lines;
}

std::vector<RecentEntry> newest_distinct_recent(const std::vector<std::string>& lines,
                                                std::size_t limit) {
  std::vector<RecentEntry> kept;
  std::unordered_set<std::string> paths;
  for (auto line = lines.rbegin(); line != lines.rend() && kept.size() < limit; ++line) {
    auto entry = parse_recent_entry(*line);
    if (!entry || !paths.insert(entry->path).second) continue;
    kept.push_back(std::move(*entry));
  }
  return kept;
}

}  // namespace vesk::suite
