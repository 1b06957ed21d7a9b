/*
 * Imports references from files chosen in an open dialog, either as plain BibTeX through
 * cite::add_works or as a Zotero export through cite::import_zotero_export. Both are tasks: the
 * dialog is shown with no lock held, and a cancel answers null. The adding then runs as one
 * session operation. The plain import reads the file and checks that it is UTF-8 before taking the
 * lock, and replies with the number of works added. The Zotero import passes the path on and
 * replies with the added and attached counts plus the missing and problem lines.
 */
#include "vesk/app/commands/import_commands.hpp"

#include <string>
#include <utility>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/zotero_import.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::app {
namespace {

// Copies each line into a JSON array of strings; no lines gives [].
OrderedJson texts(const std::vector<std::string>& lines) {
  OrderedJson list = OrderedJson::array();
  for (const std::string& line : lines) list.push_back(line);
  return list;
}

// A task. The file is read before the lock, so that a slow disk holds up no
// other command; then the adding holds it.
Result<OrderedJson> import_bibtex_dialog(App& app, const Json&) {
  auto file = ask_dialog(
      app,
      {DialogRequest::Kind::Open, "Import BibTeX", std::nullopt, {{"BibTeX", {"bib", "bibtex"}}}});
  if (!file) return file.error();
  if (!*file) return OrderedJson(nullptr);
  std::string text;
  // A read failure is reported as an I/O error, and the library is never touched.
  if (auto failure = platform::read_regular_file(**file, text)) {
    return CiteError::io(*failure);
  }
  // Invalid UTF-8 is refused before the lock, so nothing from such a file is added.
  if (!unicode::is_valid_utf8(text)) {
    return CiteError::io("stream did not contain valid UTF-8");
  }
  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& held) -> Result<OrderedJson> {
      auto added = import_bibtex_file(held, text, app.now());
      if (!added) return std::move(added).error();
      return OrderedJson(*added);
    });
  });
}

// A task. The lock is held for the whole import, the copying of its files
// included, so the files land in the library the works went to.
Result<OrderedJson> import_zotero_dialog(App& app, const Json&) {
  auto file = ask_dialog(app, {DialogRequest::Kind::Open,
                               "Import Zotero export",
                               std::nullopt,
                               {{"Zotero BibTeX export", {"bib", "bibtex"}}}});
  if (!file) return file.error();
  if (!*file) return OrderedJson(nullptr);
  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& held) -> Result<OrderedJson> {
      // The path, not text, is passed on: the file is read inside the held operation.
      auto result = cite::import_zotero_export(held, **file, app.now());
      if (!result) return std::move(result).error();
      return OrderedJson{{"added", result->added},
                         {"attached", result->attached},
                         {"missing", texts(result->missing)},
                         {"problems", texts(result->problems)}};
    });
  });
}

}  // namespace

// Only the count from cite::add_works is kept, turned into an unsigned integer.
Result<std::uint64_t> import_bibtex_file(cite::HeldLibrary& library, std::string_view text,
                                         std::uint64_t now) {
  auto added = cite::add_works(library, text, now);
  if (!added) return std::move(added).error();
  return static_cast<std::uint64_t>(added->count);
}

void add_import_commands(CommandTable& table) {
  // Both imports are Mode::Async, so their dialogs do not hold up other commands.
  table.add({"import_bibtex_dialog", "", {}, &import_bibtex_dialog, Mode::Async});
  table.add({"import_zotero_dialog", "", {}, &import_zotero_dialog, Mode::Async});
}

}  // namespace vesk::app
