#pragma once

#include <map>
#include <string>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/replay.hpp"

// The groups of vesk-core's maintainer table, one file each, and the records
// they share.
namespace vesk::app::maintainer {

void add_library_commands(CommandTable& table);
void add_edit_commands(CommandTable& table);
void add_view_commands(CommandTable& table);
void add_adding_commands(CommandTable& table);
void add_attach_commands(CommandTable& table);
void add_bibtex_commands(CommandTable& table);
void add_dedup_commands(CommandTable& table);
void add_document_commands(CommandTable& table);
void add_identity_commands(CommandTable& table);
void add_id_commands(CommandTable& table);
void add_log_commands(CommandTable& table);
void add_style_commands(CommandTable& table);
void add_zotero_commands(CommandTable& table);

// The library at `args["dir"]` for reading: its logs need neither its marker
// nor this computer's device id, so nothing is opened or made. Writing needs
// open_dir.
cite::Library library_folder(const Json& args);
// Opens the library at `args["dir"]`.
Result<cite::Library> open_dir(const Json& args);
// Replays the library at `args["dir"]`.
Result<cite::LibraryState> load_dir(const Json& args);

// vesk-core's form of a LibraryBody that the window's table has too: `body` on
// the library at `args["dir"]`, opened and read for this one call.
template <LibraryBody body>
Result<OrderedJson> in_folder(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  cite::FreshRead held(*library);
  return body(app, held, args);
}

// {"path","id","device"}.
OrderedJson library_record(const cite::Library& library);
// {"id","fields","stamps","edited","deleted"}, stamps in their text form.
OrderedJson entity_record(const cite::EntityState& thing);
// A JSON object of a map's entries, in the map's order.
template <class Map, class Value>
OrderedJson map_record(const Map& map, Value value) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, item] : map) add_new_member(out, key, value(item));
  return out;
}

// A reply of nothing but success.
inline Result<OrderedJson> done(const Result<void>& result) {
  if (!result) return result.error();
  return OrderedJson(nullptr);
}
// A reply of the value, or the failure.
template <class T>
Result<OrderedJson> value_or_failure(const Result<T>& result) {
  if (!result) return result.error();
  return OrderedJson(*result);
}
// A text or null.
inline OrderedJson text_or_null_reply(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace vesk::app::maintainer
