#include "vesk/app/commands/library_commands.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/folders.hpp"
#include "vesk/cite/store/library.hpp"

namespace vesk::app {
namespace {

// The kind the suite's recent documents file libraries under.
constexpr std::string_view kRecentKind = "cite";

// The summary of a handle's library, with the handle held for it alone.
Result<LibraryInfo> handle_info(cite::LibraryHandle& handle) {
  auto session = handle.hold();
  return library_info(*session);
}

// Open holds whatever is open now; a library read ahead is no longer needed
// for its own sake.
void forget_read_ahead(App& app) {
  if (auto ahead = app.read_ahead.lock()) (*ahead)->reset();
}

// Summarises a library just opened, records it as a recent document and puts
// it in place of whatever Open holds. Only the swap holds Open's lock.
Result<OrderedJson> show_library(App& app, const cite::Library& library) {
  OpenHandle opened(cite::open_handle(library));
  auto info = handle_info(*opened);
  if (!info) return info.error();
  // The list of recent documents is a convenience: its failure is not the command's.
  if (app.record_recent_document) {
    (void)app.record_recent_document(kRecentKind, opened->library().path, info->name);
  }
  {
    auto open = app.open.lock();
    if (!open) return open.error();
    **open = std::move(opened);
  }
  // Not under Open's lock: the reading ahead takes its own lock first.
  forget_read_ahead(app);
  return library_info_json(*info);
}

Result<OrderedJson> open_default_library(App& app, const Json&) {
  auto library = cite::open_or_create_default_library();
  if (!library) return library.error();
  return show_library(app, *library);
}

// A task: the folder picker is open with no lock held; a cancel changes nothing.
Result<OrderedJson> open_library_dialog(App& app, const Json&) {
  auto folder = ask_dialog(app, {DialogRequest::Kind::Folder, "Open Library", std::nullopt, {}});
  if (!folder) return folder.error();
  if (!*folder) return OrderedJson(nullptr);
  auto library = cite::open_library(**folder);
  if (!library) return library.error();
  return show_library(app, *library);
}

// The open folder takes the library id `id`. The folder is opened afresh and
// adopts the id without the lock; the lock is taken twice, to read the path and
// to swap, and whatever is open by then is replaced.
Result<OrderedJson> use_library(App& app, const Json& args) {
  const std::string& id = text_arg(args, "id");
  std::filesystem::path path;
  {
    auto open = app.open.lock();
    if (!open) return open.error();
    if (!**open) return CiteError::message(std::string(kNoLibraryOpen));
    path = (**open)->library().path;
  }
  auto library = cite::open_library(path);
  if (!library) return library.error();
  if (auto adopted = cite::adopt_library(*library, id); !adopted) return adopted.error();
  OpenHandle opened(cite::open_handle(*library));
  auto info = handle_info(*opened);
  if (!info) return info.error();
  auto open = app.open.lock();
  if (!open) return open.error();
  **open = std::move(opened);
  return library_info_json(*info);
}

}  // namespace

void read_default_library_ahead(App& app) {
  auto path = cite::default_library_path();
  if (!path) return;
  // A library that is not there yet is made by the page's own open.
  auto library = cite::open_library(*path);
  if (!library) return;
  std::shared_ptr<cite::LibraryHandle> handle = cite::open_handle(*library);
  {
    auto held = handle->hold();
    (void)kept_rows(*held);
  }
  auto ahead = app.read_ahead.lock();
  if (!ahead) return;
  // An open that came first has the library in Open already.
  auto open = app.open.lock();
  if (open && !(*open)->has_value()) **ahead = std::move(handle);
}

Result<LibraryInfo> library_info(cite::Session& session) {
  // The rows are made here, with the library just opened, so that the first
  // list costs what any later one does.
  auto rows = kept_rows(session);
  if (!rows) return std::move(rows).error();
  return LibraryInfo{session.library().id, library_name(session.library().path),
                     (*rows)->count(false), (*rows)->collections().size()};
}

OrderedJson library_info_json(const LibraryInfo& info) {
  return {{"id", info.id},
          {"name", info.name},
          {"works", info.works},
          {"collections", info.collections}};
}

std::string library_name(const std::filesystem::path& path) {
  // filename() of "a/b/" is empty and of "a/." is "."; lexically_normal would
  // turn "a/b/.." into a name. Trailing separators and "." components go first.
  std::string_view text = path.native();
  for (;;) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text == ".") text = "";
    if (text.ends_with("/.")) {
      text.remove_suffix(2);
      continue;
    }
    break;
  }
  std::string_view last = text.substr(text.find_last_of('/') + 1);
  if (last.empty() || last == "..") return "Library";
  return unicode::lossy_utf8(last);
}

void add_library_choice_commands(CommandTable& table) {
  table.add({"open_default_library", "", {}, &open_default_library});
  table.add({"use_library", "", {text("id")}, &use_library});
  table.add({"open_library_dialog", "", {}, &open_library_dialog, Mode::Async});
}

}  // namespace vesk::app
