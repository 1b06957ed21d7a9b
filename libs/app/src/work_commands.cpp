/*
 * Turns the window's commands on works into library operations. Each handler reads its arguments
 * first, then runs its check and its write inside one session operation of the open library
 * (with_open_library, then session.run), so both see the same state. Edits of one work first pass
 * require_work, which refuses unknown ids and, unless trash_ok is set, trashed ones; bulk edits
 * leave the id checks to the core. Writes that return nothing reply JSON null, empty_trash replies
 * its count, and create_work replies the new work's row read back. add_work_commands registers the
 * handlers with their argument shapes.
 */
#include "vesk/app/work_commands.hpp"

#include <string>
#include <vector>

#include "vesk/app/kept_rows.hpp"
#include "vesk/app/work_rows.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/labels.hpp"

namespace vesk::app {
namespace {

// Type given to a new work whose kept fields have no "type" member; see new_work_fields.
constexpr std::string_view kDefaultType = "article-journal";

// True when nothing is left after trimming White_Space, so "" and "  \n" are blank and " a " is
// not.
bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// Turns a write that returns nothing into a command reply: the write's error as it is, or JSON
// null on success.
Result<OrderedJson> nothing(const Result<void>& result) {
  if (!result) return result.error();
  return OrderedJson(nullptr);
}

// Runs `edit` on the open library once its state holds a work of `id` that
// may be edited; the time is read just before the edit. The check and the edit
// are one operation of the session, so they see the same library.
template <class Edit>
Result<OrderedJson> edit_work(App& app, const std::string& id, bool trash_ok, Edit edit) {
  return with_open_library(app, [&](Session& session) {
    return session.run([&](cite::HeldLibrary& held) -> Result<OrderedJson> {
      auto state = held.state();
      if (!state) return state.error();
      if (auto found = require_work(**state, id, trash_ok); !found) return found.error();
      // app.now() is read only after require_work passes, so a refused id never reads the time;
      // the edit's Result<void> becomes null or its error.
      return nothing(edit(held, app.now()));
    });
  });
}

// Runs `edit` as one operation of the open library's session.
template <class Edit>
Result<OrderedJson> edit_library(App& app, Edit edit) {
  return with_open_library(app, [&](Session& session) {
    // Unlike edit_work, no id is checked here, so the edit itself must refuse ids it cannot use.
    return session.run([&](cite::HeldLibrary& held) { return edit(held, app.now()); });
  });
}

// The session keeps the rows, with their text, from one call to the next.
Result<std::string> list_rows(App& app, bool trashed) {
  return with_open_library<std::string>(app, [&](Session& session) -> Result<std::string> {
    auto rows = kept_rows(session);
    // An error from kept_rows is moved out as the answer; on success the same held rows give the
    // live or the trashed listing, chosen by trashed.
    if (!rows) return std::move(rows).error();
    return (*rows)->list_text(trashed);
  });
}

// Lists works outside the trash; the arguments are not read.
Result<std::string> list_works(App& app, const Json&) { return list_rows(app, false); }

Result<std::string> list_trash(App& app, const Json&) { return list_rows(app, true); }

Result<OrderedJson> work_detail_command(App& app, const Json& args) {
  // The state is read straight from the session with no run operation, because nothing is written;
  // an unknown id comes back as work_detail's error.
  const std::string& id = text_arg(args, "id");
  return with_open_library(app, [&](Session& session) -> Result<OrderedJson> {
    auto state = session.state();
    if (!state) return state.error();
    auto detail = work_detail(**state, id);
    if (!detail) return detail.error();
    return work_detail_json(*detail);
  });
}

Result<OrderedJson> set_read(App& app, const Json& args) {
  bool read = bool_arg(args, "read");
  const std::string& id = text_arg(args, "id");
  // trash_ok is false, so a work in the trash cannot be marked and gets "Record <id> is in the
  // trash".
  return edit_work(app, id, false, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::set_read_state(library, id, read, now);
  });
}

Result<OrderedJson> set_favourite(App& app, const Json& args) {
  bool favourite = bool_arg(args, "favourite");
  const std::string& id = text_arg(args, "id");
  return edit_work(app, id, false, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::set_favourite(library, id, favourite, now);
  });
}

Result<OrderedJson> set_note(App& app, const Json& args) {
  const std::string& id = text_arg(args, "id");
  const std::string& text = text_arg(args, "note");
  // A note of White_Space only removes the note; any other is kept whole.
  std::optional<std::string> note;
  // Example: "  " leaves note empty, so cite::set_note gets nullopt and removes the note; " Hi "
  // is passed on with its spaces.
  if (!is_blank(text)) note = text;
  return edit_work(app, id, false, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::set_note(library, id, note, now);
  });
}

Result<OrderedJson> set_trashed(App& app, const Json& args) {
  bool trashed = bool_arg(args, "trashed");
  const std::string& id = text_arg(args, "id");
  // A trashed work is accepted: this is how it comes back.
  return edit_work(app, id, true, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return cite::set_trashed(library, id, trashed, now);
  });
}

// The core checks every id and writes nothing when one fails.
Result<OrderedJson> set_trashed_many(App& app, const Json& args) {
  // Ids and the flag are read before the lock; an empty list or a duplicate id goes to the core as
  // it is.
  std::vector<std::string> ids = text_list_arg(args, "ids");
  bool trashed = bool_arg(args, "trashed");
  return edit_library(app, [&](cite::HeldLibrary& library, std::uint64_t now) {
    return nothing(cite::set_trashed_many(library, ids, trashed, now));
  });
}

Result<OrderedJson> purge_works(App& app, const Json& args) {
  std::vector<std::string> ids = text_list_arg(args, "ids");
  return edit_library(app,
                      [&](cite::HeldLibrary& library, std::uint64_t now) -> Result<OrderedJson> {
                        // Only the failure of purge_works reaches the reply; its value is dropped
                        // and success answers null.
                        auto purged = cite::purge_works(library, ids, now);
                        if (!purged) return purged.error();
                        return OrderedJson(nullptr);
                      });
}

Result<OrderedJson> empty_trash(App& app, const Json&) {
  return edit_library(app,
                      [&](cite::HeldLibrary& library, std::uint64_t now) -> Result<OrderedJson> {
                        auto count = cite::empty_trash(library, now);
                        if (!count) return count.error();
                        // The reply is the number empty_trash returns, sent as a JSON number.
                        return OrderedJson(*count);
                      });
}

Result<OrderedJson> create_work(App& app, const Json& args) {
  // Checked before the lock, so they answer even when no library is open.
  auto fields = new_work_fields(object_arg(args, "fields"));
  if (!fields) return fields.error();
  return edit_library(
      app, [&](cite::HeldLibrary& library, std::uint64_t now) -> Result<OrderedJson> {
        // The core gets the filtered fields, already carrying a type, and gives back the new id.
        auto id = cite::create_work(library, *fields, now);
        if (!id) return id.error();
        // The work stays written whatever the read-back finds.
        auto state = library.state();
        if (!state) return state.error();
        auto row = find_work_row(**state, *id, false);
        // When the re-read state has no row for the new id, the reply is an error even though the
        // write stands.
        if (!row) return CiteError::message("The reference was written but did not come back");
        return work_row_json(*row);
      });
}

}  // namespace

// Precondition of single-work edits: an unknown id gives "No record W9", and a work marked deleted
// is refused unless trash_ok, which set_trashed needs to bring one back.
Result<void> require_work(const cite::LibraryState& state, std::string_view id, bool trash_ok) {
  // works is searched with a string_view, so its map has to accept heterogeneous lookup.
  auto it = state.works.find(id);
  if (it == state.works.end()) return CiteError::message("No record " + std::string(id));
  if (it->second.deleted && !trash_ok) {
    return CiteError::message("Record " + std::string(id) + " is in the trash");
  }
  return {};
}

Result<Json::object_t> new_work_fields(const Json::object_t& fields) {
  Json::object_t kept;
  // The object is a map: its members come in byte order of their names.
  for (const auto& [name, value] : fields) {
    // A library-owned field name fails the whole call, not just that member; the first such name
    // in byte order is the one reported.
    if (cite::is_library_field(name)) {
      return CiteError::message("\"" + name + "\" is not something a new reference sets");
    }
    // Nulls, blank strings and empty arrays are dropped: {"title":"T","volume":" ","author":[]}
    // keeps only title, and type is then added.
    if (value.is_null()) continue;
    if (value.is_string() && is_blank(value.get_ref<const std::string&>())) continue;
    if (value.is_array() && value.empty()) continue;
    kept.emplace(name, value);
  }
  // Checked on the kept fields, so a title of only spaces has already been dropped and counts as
  // missing.
  if (is_blank(cite::field_text(kept, "title"))) {
    return CiteError::message("A reference needs a title");
  }
  // A caller's non-blank type is kept; kDefaultType fills in only an absent or dropped one.
  if (!kept.contains("type")) kept.emplace("type", std::string(kDefaultType));
  return kept;
}

void add_work_commands(CommandTable& table) {
  // The two list commands go through written_command, whose handlers return ready text; the others
  // return JSON and declare each argument as text, boolean, text_list or object.
  table.add(written_command("list_works", {}, &list_works));
  table.add(written_command("list_trash", {}, &list_trash));
  table.add({"work_detail", "", {text("id")}, &work_detail_command});
  table.add({"set_read", "", {text("id"), boolean("read")}, &set_read});
  table.add({"set_favourite", "", {text("id"), boolean("favourite")}, &set_favourite});
  table.add({"set_note", "", {text("id"), text("note")}, &set_note});
  table.add({"set_trashed", "", {text("id"), boolean("trashed")}, &set_trashed});
  table.add({"set_trashed_many", "", {text_list("ids"), boolean("trashed")}, &set_trashed_many});
  table.add({"purge_works", "", {text_list("ids")}, &purge_works});
  table.add({"empty_trash", "", {}, &empty_trash});
  table.add({"create_work", "", {object("fields")}, &create_work});
}

}  // namespace vesk::app
