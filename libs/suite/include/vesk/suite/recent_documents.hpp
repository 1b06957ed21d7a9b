#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"

// The recently opened documents that the programs of the VeskOffice suite
// share: one list of JSON lines per application kind, VeskOffice/recent/<kind>.jsonl
// in the local application-data folder, oldest first. A recording appends one
// whole line in one write; past kMaxRecentLines lines the list is rewritten with
// its newest kKeptRecentEntries entries of distinct path. No lock is taken;
// other processes may append at the same time.
namespace vesk::suite {

inline constexpr std::size_t kMaxRecentLines = 200;
inline constexpr std::size_t kKeptRecentEntries = 50;

inline constexpr std::string_view kNoRecentFolder =
    "VeskOffice has no state directory for recent files";
inline constexpr std::string_view kInvalidRecentDocument =
    "VeskOffice refused an invalid recent document";

// One document of a list, its members written in this order.
struct RecentEntry {
  std::string app;     // the application kind
  std::string path;    // canonical_path_text of the document
  std::string title;   // trimmed of white space
  std::string opened;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"

  bool operator==(const RecentEntry&) const = default;
};

// Records that the document at `path` of kind `app` ("md", "page", "deck",
// "base", "cite", "sheet" or "folio", exactly) was opened now. A "cite" document
// is a folder, every other kind a file. Fails with kNoRecentFolder,
// kInvalidRecentDocument (nothing written) or the system's text; a failure of
// the rewrite keeps the line just appended.
Result<void> record_recent_document(std::string_view app, const std::filesystem::path& path,
                                    std::string_view title);

// Appends the entry as one compact JSON object, members in declared order,
// without a line end. Strings escape '"', '\' and the controls below U+0020 only.
void serialize_recent_entry(const RecentEntry& entry, std::string& out);

// A line as an entry: one JSON object holding each of the four members once as
// a string (other members skipped), or an array of exactly four strings, with
// only JSON white space around it. Nothing for any other line.
std::optional<RecentEntry> parse_recent_entry(std::string_view line);

// The path resolved to its final absolute form (the path as given when that
// fails), as UTF-8 text with U+FFFD for bytes that are not UTF-8.
std::string canonical_path_text(const std::filesystem::path& path);

// The lines of the list at `path`: cut at line feeds, a CR before one dropped,
// the piece after the last one kept when not empty. None when the file cannot be
// read or is not UTF-8.
std::vector<std::string> read_recent_lines(const std::filesystem::path& path);

// Walking from the last line back, the entries whose path was not met yet, at
// most `limit`, newest first; unreadable lines are skipped.
std::vector<RecentEntry> newest_distinct_recent(const std::vector<std::string>& lines,
                                                std::size_t limit);

}  // namespace vesk::suite
