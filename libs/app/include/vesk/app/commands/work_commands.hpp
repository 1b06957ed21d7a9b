#pragma once

#include <string_view>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/cite/store/session.hpp"

// The window's commands on works: the lists and the detail, and the edits of
// one work or a selection. Each locks Open for its whole body.
namespace vesk::app {

// Adds list_works, list_trash, work_detail, set_read, set_favourite, set_note,
// set_trashed, set_trashed_many, purge_works, empty_trash and create_work.
void add_work_commands(CommandTable& table);

// Runs `body` with the open library's session under Open's lock and its
// handle's, after the shared rejections: a broken lock, and no library open.
// A body that writes its reply's text gives Result<std::string>
// (Reply = std::string).
template <class Reply = OrderedJson, class Body>
Result<Reply> with_open_library(App& app, Body body) {
  auto guard = app.open.lock();
  if (!guard) return guard.error();
  const OpenHandle& open = **guard;
  if (!open) return CiteError::message(std::string(kNoLibraryOpen));
  auto session = open->hold();
  return body(*session);
}

// The window's form of a LibraryBody: `body` as one operation of the open
// library's session, after with_open_library's rejections.
template <LibraryBody body>
Result<OrderedJson> in_open_library(App& app, const Json& args) {
  return with_open_library(app, [&](cite::Session& session) {
    return session.run([&](cite::HeldLibrary& held) { return body(app, held, args); });
  });
}

// The bodies of the commands on works that vesk-core's table shares. Those of
// one work first check that the library holds it (require_work: set_trashed
// takes one in the Trash, which is how it comes back) and read the time just
// before the edit; set_trashed_many leaves the checks of every id to the core.
Result<OrderedJson> set_read(App& app, cite::HeldLibrary& library, const Json& args);
Result<OrderedJson> set_favourite(App& app, cite::HeldLibrary& library, const Json& args);
Result<OrderedJson> set_trashed(App& app, cite::HeldLibrary& library, const Json& args);
Result<OrderedJson> set_trashed_many(App& app, cite::HeldLibrary& library, const Json& args);
Result<OrderedJson> empty_trash(App& app, cite::HeldLibrary& library, const Json& args);

// Succeeds when the state holds a work of exactly `id` (no redirect is
// followed): "No record {id}" otherwise, and "Record {id} is in the trash"
// when its record is and `trash_ok` is false.
Result<void> require_work(const cite::LibraryState& state, std::string_view id, bool trash_ok);

// The fields a person's new work is written with: `fields` in byte order of
// their names without null, blank texts and empty lists, with "type"
// "article-journal" when none is left. Refuses a member that only the library
// writes ("\"deleted\" is not something a new reference sets", the first in that
// order, whatever its value) and a blank title ("A reference needs a title").
Result<Json::object_t> new_work_fields(const Json::object_t& fields);

}  // namespace vesk::app
