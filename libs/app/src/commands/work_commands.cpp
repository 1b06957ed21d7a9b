/*
 * Implements the commands that list, show, create and change works in the open library, and
 * registers them. Listing goes through rows kept in the session, and the detail reads the
 * session's state. Changes receive a HeldLibrary, through in_open_library or session.run, and pass
 * app.now() as the time to the cite curation functions. Single-work changes first check through
 * holds_work and require_work that the work exists. set_trashed_many, purge_works and empty_trash
 * hand their ids or the whole trash to the curation layer without that check. create_work checks
 * its fields before the library is touched.
 */
#include "vesk/app/commands/work_commands.hpp"

#include <string>
#include <vector>

#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/labels.hpp"

namespace vesk::app {
namespace {

// Type given to a new work whose kept fields name none.
constexpr std::string_view kDefaultType = "article-journal";

// True for empty text as well as text made only of white space.
bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// Maps a change's success to a null reply and passes its error through unchanged.
Result<OrderedJson> nothing(const Result<void>& result) {
  if (!result) return result.error();
  return OrderedJson(nullptr);
}

// Checks that the library holds a work of `id` (require_work).
Result<void> holds_work(cite::HeldLibrary& library, const std::string& id, bool trash_ok) {
  // A failed state read ends the check with that error, before any id is looked at.
  auto state = library.state();
  if (!state) return state.error();
  return require_work(**state, id, trash_ok);
}

// The session keeps the rows, with their text, from one call to the next.
Result<std::string> list_rows(App& app, bool trashed) {
  // list_text(trashed) picks between the live works and those in the trash, from rows the session
  // already holds.
  return with_open_library<std::string>(app, [&](cite::Session& session) -> Result<std::string> {
    auto rows = kept_rows(session);
    if (!rows) return std::move(rows).error();
    return (*rows)->list_text(trashed);
  });
}

Result<std::string> list_works(App& app, const Json&) { return list_rows(app, false); }

Result<std::string> list_trash(App& app, const Json&) { return list_rows(app, true); }

Result<OrderedJson> work_detail_command(App& app, const Json& args) {
  const std::string& id = text_arg(args, "id");
  return with_open_library(app, [&](cite::Session& session) -> Result<OrderedJson> {
    auto state = session.state();
    if (!state) return state.error();
    auto detail = work_detail(**state, id);
    if (!detail) return detail.error();
    return work_detail_json(*detail);
  });
}

Result<OrderedJson> set_note(App& app, cite::HeldLibrary& library, const Json& args) {
  const std::string& id = text_arg(args, "id");
  const std::string& text = text_arg(args, "note");
  // A note of White_Space only removes the note; any other is kept whole.
  std::optional<std::string> note;
  if (!is_blank(text)) note = text;
  // trash_ok is false, so a note cannot be set on a trashed work. The check comes after the blank
  // test but before anything is written.
  if (auto found = holds_work(library, id, false); !found) return found.error();
  return nothing(cite::set_note(library, id, note, app.now()));
}

Result<OrderedJson> purge_works(App& app, cite::HeldLibrary& library, const Json& args) {
  // The id list goes to the curation layer as given, without a per-id existence check.
  auto purged = cite::purge_works(library, text_list_arg(args, "ids"), app.now());
  if (!purged) return purged.error();
  return OrderedJson(nullptr);
}

Result<OrderedJson> create_work(App& app, const Json& args) {
  // Checked before the lock, so they answer even when no library is open.
  auto fields = new_work_fields(object_arg(args, "fields"));
  if (!fields) return fields.error();
  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& library) -> Result<OrderedJson> {
      // The returned id is used below to read the new row back.
      auto id = cite::create_work(library, *fields, app.now());
      if (!id) return id.error();
      // The work stays written whatever the read-back finds.
      auto state = library.state();
      if (!state) return state.error();
      auto row = find_work_row(**state, *id, false);
      if (!row) return CiteError::message("The reference was written but did not come back");
      return work_row_json(*row);
    });
  });
}

}  // namespace

Result<OrderedJson> set_read(App& app, cite::HeldLibrary& library, const Json& args) {
  const std::string& id = text_arg(args, "id");
  // Only a work outside the trash can be marked read or unread.
  if (auto found = holds_work(library, id, false); !found) return found.error();
  return nothing(cite::set_read_state(library, id, bool_arg(args, "read"), app.now()));
}

Result<OrderedJson> set_favourite(App& app, cite::HeldLibrary& library, const Json& args) {
  const std::string& id = text_arg(args, "id");
  if (auto found = holds_work(library, id, false); !found) return found.error();
  return nothing(cite::set_favourite(library, id, bool_arg(args, "favourite"), app.now()));
}

Result<OrderedJson> set_trashed(App& app, cite::HeldLibrary& library, const Json& args) {
  const std::string& id = text_arg(args, "id");
  // trash_ok is true here, so a work already in the trash passes the check and can be restored.
  if (auto found = holds_work(library, id, true); !found) return found.error();
  return nothing(cite::set_trashed(library, id, bool_arg(args, "trashed"), app.now()));
}

Result<OrderedJson> set_trashed_many(App& app, cite::HeldLibrary& library, const Json& args) {
  return nothing(cite::set_trashed_many(library, text_list_arg(args, "ids"),
                                        bool_arg(args, "trashed"), app.now()));
}

Result<OrderedJson> empty_trash(App& app, cite::HeldLibrary& library, const Json&) {
  auto count = cite::empty_trash(library, app.now());
  if (!count) return count.error();
  // The reply is the number that empty_trash returns.
  return OrderedJson(*count);
}

Result<void> require_work(const cite::LibraryState& state, std::string_view id, bool trash_ok) {
  auto it = state.works.find(id);
  if (it == state.works.end()) return CiteError::message("No record " + std::string(id));
  // An unknown id and a trashed one give different messages. trash_ok lets the trashed case pass.
  if (it->second.deleted && !trash_ok) {
    return CiteError::message("Record " + std::string(id) + " is in the trash");
  }
  return {};
}

Result<Json::object_t> new_work_fields(const Json::object_t& fields) {
  Json::object_t kept;
  // The object is a map: its members come in byte order of their names.
  for (const auto& [name, value] : fields) {
    // A library-managed name rejects the whole object even when its value is null or blank,
    // because this test runs before the drops below.
    if (cite::is_library_field(name)) {
      return CiteError::message("\"" + name + "\" is not something a new reference sets");
    }
    // Null values, blank strings and empty arrays are dropped as if not given. Example: {"title":"
    // ","note":null} keeps nothing, so the title check below fails.
    if (value.is_null()) continue;
    if (value.is_string() && is_blank(value.get_ref<const std::string&>())) continue;
    if (value.is_array() && value.empty()) continue;
    kept.emplace(name, value);
  }
  // The title is read from the kept fields, so a title dropped above as blank fails here too.
  if (is_blank(cite::field_text(kept, "title"))) {
    return CiteError::message("A reference needs a title");
  }
  // Example: {"title":"On Trees"} comes back with type article-journal. A blank type was dropped
  // above and so also gets the default, while a non-blank type is kept.
  if (!kept.contains("type")) kept.emplace("type", std::string(kDefaultType));
  return kept;
}

void add_work_commands(CommandTable& table) {
  // These two bodies return text rather than JSON, so they are registered through written_command.
  table.add(written_command("list_works", {}, &list_works));
  table.add(written_command("list_trash", {}, &list_trash));
  table.add({"work_detail", "", {text("id")}, &work_detail_command});
  // These bodies take a HeldLibrary, which the in_open_library wrapper supplies.
  table.add({"set_read", "", {text("id"), boolean("read")}, &in_open_library<&set_read>});
  table.add(
      {"set_favourite", "", {text("id"), boolean("favourite")}, &in_open_library<&set_favourite>});
  table.add({"set_note", "", {text("id"), text("note")}, &in_open_library<&set_note>});
  table.add({"set_trashed", "", {text("id"), boolean("trashed")}, &in_open_library<&set_trashed>});
  table.add({"set_trashed_many",
             "",
             {text_list("ids"), boolean("trashed")},
             &in_open_library<&set_trashed_many>});
  table.add({"purge_works", "", {text_list("ids")}, &in_open_library<&purge_works>});
  table.add({"empty_trash", "", {}, &in_open_library<&empty_trash>});
  // create_work has no in_open_library wrapper: it checks its fields first and opens the library
  // itself.
  table.add({"create_work", "", {object("fields")}, &create_work});
}

}  // namespace vesk::app
