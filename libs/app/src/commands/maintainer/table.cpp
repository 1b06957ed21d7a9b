/*
 * Builds vesk-core's maintainer command table and defines the helpers its groups share. `build`
 * adds the version command, then calls each group's add function. `maintainer_commands` hands out
 * that one table. The helpers find a library from `args["dir"]`, open it or replay it, and turn a
 * library or an entity into a reply record.
 */
#include "commands/maintainer/maintainer.hpp"
#include "vesk/app/commands/maintainer_commands.hpp"
#include "vesk/cite/store/replay.hpp"

namespace vesk::app {
namespace maintainer {

cite::Library library_folder(const Json& args) {
  // Only the path is set, and the other two members are left empty; nothing on disk is read.
  return cite::Library{text_arg(args, "dir"), {}, {}};
}

Result<cite::Library> open_dir(const Json& args) {
  return cite::open_library(text_arg(args, "dir"));
}

Result<cite::LibraryState> load_dir(const Json& args) {
  // The replay goes through library_folder, so it neither opens the library nor needs this
  // computer's device id.
  return cite::load_library_state(library_folder(args));
}

OrderedJson library_record(const cite::Library& library) {
  return {{"path", cite::path_text(library.path)}, {"id", library.id}, {"device", library.device}};
}

OrderedJson entity_record(const cite::EntityState& thing) {
  OrderedJson record = OrderedJson::object();
  // The members come in a fixed order: id, fields, stamps, edited, deleted.
  add_new_member(record, "id", thing.id);
  add_new_member(record, "fields", map_record(thing.fields, reply_value));
  // Each stamp is given in its print_hlc text rather than as a structure.
  add_new_member(record, "stamps", map_record(thing.stamps, [](const cite::Hlc& stamp) {
                   return OrderedJson(cite::print_hlc(stamp));
                 }));
  add_new_member(record, "edited", OrderedJson(thing.edited));
  add_new_member(record, "deleted", thing.deleted);
  return record;
}

namespace {

Result<OrderedJson> version(App&, const Json&) { return OrderedJson{{"name", "vesk-core"}}; }

CommandTable build() {
  CommandTable table;
  table.add({"version", "version", {}, &version});
  add_library_commands(table);
  add_edit_commands(table);
  add_view_commands(table);
  add_adding_commands(table);
  add_attach_commands(table);
  add_bibtex_commands(table);
  add_dedup_commands(table);
  add_document_commands(table);
  add_identity_commands(table);
  add_id_commands(table);
  add_log_commands(table);
  add_style_commands(table);
  add_zotero_commands(table);
  return table;
}

}  // namespace
}  // namespace maintainer

const CommandTable& maintainer_commands() {
  // A function-local static: the table is built once, on the first call, and that first build is
  // thread-safe in C++.
  static const CommandTable table = maintainer::build();
  return table;
}

}  // namespace vesk::app
