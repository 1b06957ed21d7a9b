#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/cite/store/session.hpp"

// The window's commands that choose the open library, and the summary they
// answer with. A library is opened and summarised without Open's lock; the
// lock is taken only to put the new handle in place of the old. A library that
// this process has open already (the local service may) keeps its one handle.
namespace vesk::app {

// Adds open_default_library, use_library and open_library_dialog.
void add_library_choice_commands(CommandTable& table);

struct LibraryInfo {
  std::string id;
  std::string name;
  std::uint64_t works = 0;        // neither merged into another work nor in the Trash
  std::uint64_t collections = 0;  // collections and tags not deleted
};

// Reads the default library, when there is one, into this process's handle of
// it and makes its rows, while the window's page is still loading: the page's
// first command opens that library, and then finds it read. The handle is kept
// until a library is opened or `app` goes; nothing else changes. Quiet on any
// failure, which the page's own open then reports.
void read_default_library_ahead(App& app);

// The summary of the session's library, from its state brought up to date.
Result<LibraryInfo> library_info(cite::Session& session);
OrderedJson library_info_json(const LibraryInfo& info);

// The name a library is shown by: the last component of its folder's path,
// extension included, as UTF-8 (U+FFFD for what is not); "Library" when the
// path has no last component that is a plain name (a root, a path ending "..").
std::string library_name(const std::filesystem::path& path);

}  // namespace vesk::app
