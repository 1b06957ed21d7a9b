#pragma once

#include <filesystem>
#include <string_view>

#include "vesk/base/error.hpp"

// The preferences that the applications of the VeskOffice suite on one computer
// share: prefs.json in the suite's folder of the local application data. Nothing
// is held in memory; every query reads the file again. Writes take no lock;
// between writers (other applications of the suite too) the last rename wins.
namespace vesk::suite {

inline constexpr std::string_view kNoPrefsFolder =
    "VeskOffice has no state directory for its preferences";

// VeskOffice/prefs.json in the local application-data folder; kNoPrefsFolder
// when the account has no such folder. Looks at no file.
Result<std::filesystem::path> suite_prefs_path();

// The member "nameInDocuments" of the file at `path` when the file is one JSON
// object (only space, tab, CR and LF may follow it) whose member is a boolean;
// true in every other case: no file, no UTF-8, a byte-order mark, no such member.
bool read_name_in_documents(const std::filesystem::path& path);

// Whether the person's name may be recorded: read_name_in_documents of
// suite_prefs_path, and true when there is no path. Never fails.
bool name_in_documents();

// Sets "nameInDocuments" in the file at `path`, keeping every other member; a
// file that does not read as an object is replaced by one. Creates the folder,
// writes prefs.json.<process id>.tmp beside the file, flushes it and renames it
// over the file. A failure is the system's text alone; prefs.json is unchanged.
Result<void> write_name_in_documents(const std::filesystem::path& path, bool on);

// suite_prefs_path (its failure unchanged), then write_name_in_documents.
Result<void> set_name_in_documents(bool on);

}  // namespace vesk::suite
