// What a library replays to: the whole state, and each work's view and labels.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/replay.hpp"

namespace vesk::app::maintainer {
namespace {

using ViewRecord = OrderedJson (*)(const cite::LibraryState&, const std::string&);

// One record for each id of args["ids"], or for every view when there is none.
Result<OrderedJson> views(const Json& args, ViewRecord record) {
  auto state = load_dir(args);
  if (!state) return state.error();
  std::vector<std::string> ids = text_list_arg(args, "ids");
  if (ids.empty()) ids = cite::view_ids(*state);
  OrderedJson out = OrderedJson::array();
  for (const std::string& id : ids) out.push_back(record(*state, id));
  return out;
}

OrderedJson view_record(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  if (!view) return nullptr;
  return entity_record(*view);
}

OrderedJson labels_record(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  if (!view) return nullptr;
  const auto& fields = view->fields;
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
  OrderedJson record = {{"stamp", cite::print_hlc(author.stamp)}};
  if (author.name) record["name"] = *author.name;
  return record;
}

// Writes stamps as print_hlc does; the fields of one write share their time,
// whose text it keeps.
class StampWriter {
 public:
  void append(std::string& out, const cite::Hlc& stamp) {
    if (stamp.ms != ms_ || time_.empty()) {
      ms_ = stamp.ms;
      time_ = cite::print_hlc(cite::Hlc{{}, stamp.ms, 0});
      time_.resize(time_.size() - 5);  // the time and its dash, without count and device
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += time_;
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(stamp.count >> shift) & 15];
    out += '-';
    out += stamp.device;
  }

 private:
  std::uint64_t ms_ = 0;
  std::string time_;
};

// The text of entity_record(built_entity(thing)), written into `out`.
void append_entity_text(std::string& out, const cite::ReplayedEntity& thing, StampWriter& stamps) {
  out += "{\"id\":";
  append_lossy_json_text(out, thing.id);
  out += ",\"fields\":{";
  const char* comma = "";
  for (const auto& [name, value] : thing.fields()) {
    out += comma;
    comma = ",";
    append_lossy_json_text(out, name);
    out += ':';
    // A value that is not a text is kept as the reply's writer writes it.
    if (value.is_text()) {
      append_lossy_json_text(out, value.text());
    } else {
      out += value.json_text();
    }
  }
  out += "},\"stamps\":{";
  comma = "";
  for (const auto& [name, stamp] : thing.stamps()) {
    out += comma;
    comma = ",";
    append_lossy_json_text(out, name);
    out += ":\"";
    stamps.append(out, stamp);
    out += '"';
  }
  out += "},\"edited\":[";
  comma = "";
  for (const auto& [name, edited] : thing.edited()) {
    out += comma;
    comma = ",";
    append_lossy_json_text(out, name);
  }
  out += "],\"deleted\":";
  out += thing.deleted ? "true}" : "false}";
}

// The state's record as text, handed to `out` a piece at a time, as a record of
// values would be written: a library's state runs to megabytes, and neither
// the values of a reply nor the whole text need be held at once. One buffer
// serves every piece, so the text never claims fresh memory as it grows.
void write_state(const cite::LibraryState& state, const PieceSink& out) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  piece.reserve(kPiece + kPiece / 4);
  piece += '{';
  auto next_piece = [&] {
    if (piece.size() < kPiece) return;
    out(piece);
    piece.clear();
  };
  const char* comma = "";
  StampWriter stamps;
  for (auto [name, things] : {std::pair{"works", &state.works},
                              {"collections", &state.collections},
                              {"notes", &state.notes},
                              {"attachments", &state.attachments},
                              {"memberships", &state.memberships},
                              {"pairs", &state.pairs}}) {
    piece += comma;
    comma = ",";
    append_lossy_json_text(piece, name);
    piece += ":{";
    const char* between = "";
    for (const auto& [id, thing] : *things) {
      piece += between;
      between = ",";
      append_lossy_json_text(piece, id);
      piece += ':';
      append_entity_text(piece, thing, stamps);
      next_piece();
    }
    piece += '}';
  }
  OrderedJson rest = OrderedJson::object();
  add_new_member(rest, "purged_works", OrderedJson(state.purged_works));
  add_new_member(rest, "purged_blobs", OrderedJson(state.purged_blobs));
  add_new_member(rest, "log_authors",
                 map_record(state.log_authors, [](const std::vector<cite::LogAuthor>& list) {
                   OrderedJson authors = OrderedJson::array();
                   for (const cite::LogAuthor& author : list)
                     authors.push_back(author_record(author));
                   return authors;
                 }));
  add_new_member(rest, "redirects", map_record(state.redirects, [](const std::string& id) {
                   return OrderedJson(id);
                 }));
  add_new_member(rest, "groups", map_record(state.groups, [](const std::vector<std::string>& ids) {
                   return OrderedJson(ids);
                 }));
  // The rest's members follow the things' in the one record.
  piece += ',';
  piece.append(write_lossy_json(rest), 1);
  out(piece);
}

Result<OrderedJson> load_library_state(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  OrderedJson pieces = OrderedJson::array();
  write_state(*state, [&](std::string_view piece) { pieces.push_back(std::string(piece)); });
  return pieces;
}

Result<void> stream_library_state(App&, const Json& args, const PieceSink& out) {
  auto state = load_dir(args);
  if (!state) return state.error();
  write_state(*state, out);
  return {};
}

}  // namespace

void add_view_commands(CommandTable& table) {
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
  table.add({"load-library-state",
             "load-library-state DIR",
             {text("dir")},
             &load_library_state,
             Mode::Sync,
             Printed::Pieces,
             &stream_library_state});
}

}  // namespace vesk::app::maintainer
