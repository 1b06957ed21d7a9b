// What a library replays to: the whole state, and each work's view and labels.
#include <string>
#include <vector>

#include "maintainer/maintainer.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/replay.hpp"

namespace vesk::app::maintainer {
namespace {

using ViewRecord = OrderedJson (*)(const cite::LibraryState&, const std::string&);

// One record for each id of args["ids"], or for every view when there is none.
Result<OrderedJson> views(const Json& args, ViewRecord record) {
  // The directory is loaded once per command, and every record is made from that one state.
  auto state = load_dir(args);
  if (!state) return state.error();
  std::vector<std::string> ids = text_list_arg(args, "ids");
  // When "ids" is missing or empty, the ids come from view_ids of the state, so "work-to-csl DIR"
  // with no ids lists every view.
  if (ids.empty()) ids = cite::view_ids(*state);
  OrderedJson out = OrderedJson::array();
  // There is one record per requested id, in the order given, so an id named twice yields two
  // records.
  for (const std::string& id : ids) out.push_back(record(*state, id));
  return out;
}

OrderedJson view_record(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  // An id with no view yields a JSON null in its slot. The output array therefore keeps one entry
  // per requested id.
  if (!view) return nullptr;
  return entity_record(*view);
}

OrderedJson labels_record(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  if (!view) return nullptr;
  const auto& fields = view->fields;
  // Author and year are computed once, because they fill their own members and are also joined by
  // citation_label.
  std::string author = cite::author_label(fields);
  std::string year = cite::work_year(fields);
  return {{"id", view->id},
          {"title", cite::field_text(fields, "title")},
          {"kind", cite::field_text(fields, "type")},
          {"author", author},
          {"year", year},
          {"citation", cite::citation_label(author, year)},
          {"added", cite::date_added_label(*view)},
          {"read_at", cite::read_state_label(*view)}};
}

Result<OrderedJson> work_to_csl(App&, const Json& args) { return views(args, &view_record); }

Result<OrderedJson> work_labels(App&, const Json& args) { return views(args, &labels_record); }

OrderedJson author_record(const cite::LogAuthor& author) {
  // The stamp is always printed. The name is added only when the author has one.
  OrderedJson record = {{"stamp", cite::print_hlc(author.stamp)}};
  if (author.name) record["name"] = *author.name;
  return record;
}

// Members are added in this fixed order, one name each. Every entity map becomes a record of
// entity_record results keyed the same way as the map.
OrderedJson state_record(const cite::LibraryState& state) {
  auto things = [](const cite::EntityMap& map) { return map_record(map, entity_record); };
  OrderedJson record = OrderedJson::object();
  add_new_member(record, "works", things(state.works));
  add_new_member(record, "collections", things(state.collections));
  add_new_member(record, "notes", things(state.notes));
  add_new_member(record, "attachments", things(state.attachments));
  add_new_member(record, "memberships", things(state.memberships));
  add_new_member(record, "pairs", things(state.pairs));
  // The purged work and blob lists are converted directly into JSON values.
  add_new_member(record, "purged_works", OrderedJson(state.purged_works));
  add_new_member(record, "purged_blobs", OrderedJson(state.purged_blobs));
  // Each key of log_authors maps to an array with one author_record per author, in the list's own
  // order.
  add_new_member(record, "log_authors",
                 map_record(state.log_authors, [](const std::vector<cite::LogAuthor>& list) {
                   OrderedJson authors = OrderedJson::array();
                   for (const cite::LogAuthor& author : list)
                     authors.push_back(author_record(author));
                   return authors;
                 }));
  // Each redirect becomes the map value written as a plain JSON string.
  add_new_member(record, "redirects", map_record(state.redirects, [](const std::string& id) {
                   return OrderedJson(id);
                 }));
  add_new_member(record, "groups",
                 map_record(state.groups,
                            [](const std::vector<std::string>& ids) { return OrderedJson(ids); }));
  return record;
}

Result<OrderedJson> load_library_state(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  return state_record(*state);
}

}  // namespace

void add_view_commands(CommandTable& table) {
  // One Arg takes the rest of argv, so both view commands accept zero or more ids after DIR, and
  // an empty list means every view.
  const Arg ids = text_list("ids").from(ArgvForm::Rest);
  table.add({"work-to-csl",
             "work-to-csl DIR [ID...]",
             {text("dir"), ids},
             &work_to_csl,
             Mode::Sync,
             Printed::LinePerItem});
  table.add({"work-labels",
             "work-labels DIR [ID...]",
             {text("dir"), ids},
             &work_labels,
             Mode::Sync,
             Printed::LinePerItem});
  // load-library-state writes the whole replayed state as one record built by state_record.
  table.add({"load-library-state", "load-library-state DIR", {text("dir")}, &load_library_state});
}

}  // namespace vesk::app::maintainer
