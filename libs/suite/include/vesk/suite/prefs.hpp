#pragma once

#include <filesystem>
#include <optional>

// The preferences that the applications of the VeskOffice suite on one computer
// share: prefs.json in the suite's folder of the local application data. Nothing
// is held in memory; every query reads the file again.
namespace vesk::suite {

// VeskOffice/prefs.json in the local application-data folder; nothing when the
// account has no such folder. Looks at no file.
std::optional<std::filesystem::path> suite_prefs_path();

// The member "nameInDocuments" of the file at `path` when the file is one JSON
// object (only space, tab, CR and LF may follow it) whose member is a boolean;
// true in every other case: no file, no UTF-8, a byte-order mark, no such member.
bool read_name_in_documents(const std::filesystem::path& path);

// Whether the person's name may be recorded: read_name_in_documents of
// suite_prefs_path, and true when there is no path. Never fails.
bool name_in_documents();

}  // namespace vesk::suite
