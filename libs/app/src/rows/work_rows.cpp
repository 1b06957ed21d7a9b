/*
 * Builds work-list rows straight from a library state, with no caching. WorkJoins scans notes,
 * attachments and memberships once and stores note, file and collection facts by surviving work
 * id. work_row reads a work's own view fields. list_work_rows joins the two, keeps the works on
 * one side of the Trash and sorts them with sort_rows, and find_work_row does the same for one id.
 * The rest writes rows as JSON values or direct text, and builds a field-by-field detail of one
 * work.
 */
#include "vesk/app/rows/work_rows.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/formats/csl_item.hpp"

namespace vesk::app {
namespace {

constexpr std::string_view kPdf = "application/pdf";

// A text field trimmed of White_Space; empty when missing or of another kind.
std::string trimmed_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  // A missing key, a non-string value and a value of White_Space alone all give the same empty
  // text.
  if (it == object.end() || !it->is_string()) return "";
  return std::string(unicode::trim_white_space(it->get_ref<const std::string&>()));
}

// The rating as a row has it: a JSON integer (not 3.0, not "5") from 1 to 255.
std::optional<std::uint8_t> row_rating(const Json::object_t& fields) {
  auto it = fields.find("rating");
  // Floating values such as 3.0 fail is_number_integer and give no rating.
  if (it == fields.end() || !it->second.is_number_integer()) return std::nullopt;
  // Unsigned and signed values are read separately, so a large unsigned number never wraps. 256, 0
  // and -1 all give nothing.
  if (it->second.is_number_unsigned()) {
    auto n = it->second.get<std::uint64_t>();
    if (n >= 1 && n <= 255) return static_cast<std::uint8_t>(n);
    return std::nullopt;
  }
  auto n = it->second.get<std::int64_t>();
  if (n >= 1 && n <= 255) return static_cast<std::uint8_t>(n);
  return std::nullopt;
}

bool listed(const cite::LibraryState& state, const std::string& id) {
  // A work is listed only when it resolves to itself, that is, when it is not merged into another.
  return cite::resolve_work_id(state, id) == id;
}

// The row of a work that list_work_rows lists, or nothing.
std::optional<WorkRow> listed_row(const cite::LibraryState& state, const std::string& id,
                                  bool trashed) {
  if (!listed(state, id)) return std::nullopt;
  auto view = cite::work_to_csl(state, id);
  // The view's deleted flag must match trashed, so each listed work appears in exactly one of the
  // two lists.
  if (!view || view->deleted != trashed) return std::nullopt;
  return work_row(*view);
}

struct SortKey {
  std::string author;
  std::string title;
};

// Compares author, then year as text, then title. With no id tie-break, ties are left to the
// stable sort.
bool key_less(const SortKey& ka, const WorkRow& a, const SortKey& kb, const WorkRow& b) {
  if (ka.author != kb.author) return ka.author < kb.author;
  if (a.year != b.year) return a.year < b.year;
  return ka.title < kb.title;
}

}  // namespace

WorkJoins::WorkJoins(const cite::LibraryState& state) {
  cite::IdSet live_collections;
  // Live collections are gathered first, so memberships in deleted collections are skipped.
  for (const auto& [id, collection] : state.collections) {
    if (!collection.deleted) live_collections.insert(id);
  }
  // Memberships in ascending id, so each work's list is in that order.
  for (const auto& [id, membership] : state.memberships) {
    if (membership.deleted) continue;
    auto collection = cite::entity_text(membership, "collection");
    auto work = cite::entity_text(membership, "work");
    if (!collection || !work || !live_collections.contains(*collection)) continue;
    // Memberships are keyed by the surviving work. Two live memberships of one survivor in the
    // same collection list that collection twice.
    collections_[cite::resolve_work_id(state, *work)].emplace_back(*collection);
  }
  for (const auto& [id, note] : state.notes) {
    if (note.deleted) continue;
    auto body = cite::entity_text(note, "body");
    auto work = cite::entity_text(note, "work");
    if (!body || !work || unicode::trim_white_space(*body).empty()) continue;
    noted_.insert(cite::resolve_work_id(state, *work));
  }
  for (const auto& [id, attachment] : state.attachments) {
    if (attachment.deleted) continue;
    auto work = cite::entity_text(attachment, "work");
    if (!work) continue;
    // Each live attachment with a work text is counted; one PDF is enough to set the pdf flag.
    Files& files = files_[cite::resolve_work_id(state, *work)];
    ++files.count;
    auto media_type = cite::entity_text(attachment, "media-type");
    if (media_type && *media_type == kPdf) files.pdf = true;
  }
}

void WorkJoins::fill(WorkRow& row) const {
  // The lookups use row.id, which for a listed row is its own surviving id.
  row.has_note = noted_.contains(row.id);
  if (auto it = files_.find(row.id); it != files_.end()) {
    row.attachments = it->second.count;
    row.has_pdf = it->second.pdf;
  }
  if (auto it = collections_.find(row.id); it != collections_.end()) row.collections = it->second;
}

WorkRow work_row(const cite::EntityState& view) {
  const Json::object_t& fields = view.fields;
  WorkRow row;
  row.author = cite::author_label(fields);
  row.year = cite::work_year(fields);
  row.rating = row_rating(fields);
  // favourite is true for any valid rating from 1 to 255.
  row.favourite = row.rating.has_value();
  row.id = view.id;
  row.title = cite::plain_text(cite::field_text(fields, "title"));
  row.inline_label = cite::citation_label(row.author, row.year);
  row.kind = cite::field_text(fields, "type");
  const std::string* read_state = cite::entity_text(view, "read-state");
  // read is true only when read-state is exactly "read".
  row.read = read_state && *read_state == "read";
  row.read_at = cite::read_state_label(view);
  row.added = cite::date_added_label(view);
  return row;
}

std::vector<WorkRow> list_work_rows(const cite::LibraryState& state, bool trashed) {
  WorkJoins joins(state);
  std::vector<WorkRow> rows;
  // Works are walked in the state's map order, which then settles ties in sort_rows.
  for (const auto& [id, work] : state.works) {
    auto row = listed_row(state, id, trashed);
    if (!row) continue;
    joins.fill(*row);
    rows.push_back(std::move(*row));
  }
  sort_rows(rows);
  return rows;
}

std::optional<WorkRow> find_work_row(const cite::LibraryState& state, std::string_view id,
                                     bool trashed) {
  // The id must itself be a work key; an id known only through a redirect gives nothing.
  if (!state.works.contains(id)) return std::nullopt;
  // A single row still builds a full WorkJoins over the whole state.
  auto row = listed_row(state, std::string(id), trashed);
  if (row) WorkJoins(state).fill(*row);
  return row;
}

bool library_order(const WorkRow& a, const WorkRow& b) {
  // Lower-cases four texts on every call; sort_rows computes these keys once per row instead.
  return key_less({unicode::to_lower(a.author), unicode::to_lower(a.title)}, a,
                  {unicode::to_lower(b.author), unicode::to_lower(b.title)}, b);
}

// Keys are built once per row. The sort runs over indices and the rows are then moved into a new
// vector, so equal keys keep their input order.
void sort_rows(std::vector<WorkRow>& rows) {
  std::vector<SortKey> keys;
  keys.reserve(rows.size());
  for (const WorkRow& row : rows) {
    keys.push_back({unicode::to_lower(row.author), unicode::to_lower(row.title)});
  }
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return key_less(keys[a], rows[a], keys[b], rows[b]);
  });
  std::vector<WorkRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// A literal wins. Otherwise the family name comes first, with any particle before it and the given
// name after a comma: {"family":"Doe","given":"Jan","non-dropping-particle":"van"} gives "van Doe,
// Jan". Given alone gives just the given name, and neither gives nothing.
std::optional<std::string> csl_name_text(const Json& name) {
  if (!name.is_object()) return std::nullopt;
  std::string literal = trimmed_text(name, "literal");
  if (!literal.empty()) return literal;
  std::string family = trimmed_text(name, "family");
  std::string given = trimmed_text(name, "given");
  if (family.empty()) {
    if (given.empty()) return std::nullopt;
    return given;
  }
  std::string particle = trimmed_text(name, "non-dropping-particle");
  std::string text = particle.empty() ? family : particle + " " + family;
  if (!given.empty()) text += ", " + given;
  return text;
}

Result<WorkDetail> work_detail(const cite::LibraryState& state, std::string_view id) {
  std::optional<cite::EntityState> view;
  // Only a work key gets a detail; a merged-away or unknown id is refused with "No record".
  if (state.works.contains(id)) view = cite::work_to_csl(state, id);
  if (!view) return CiteError::message("No record " + std::string(id));
  WorkDetail detail;
  std::set<std::string> structured;
  for (const auto& [key, value] : view->fields) {
    // Nulls are left out, booleans become "true" or "false", and numbers and strings go through
    // field_text. Anything else is named under structured unless a case below replaces it.
    if (value.is_null()) continue;
    if (value.is_boolean()) {
      detail.fields[key] = value.get<bool>() ? "true" : "false";
    } else if (value.is_number() || value.is_string()) {
      detail.fields[key] = cite::field_text(view->fields, key);
    } else {
      structured.insert(key);
    }
  }
  // Author and editor become names joined by "; ". If no name yields text, the key stays under
  // structured.
  for (const char* key : {"author", "editor"}) {
    auto it = view->fields.find(key);
    if (it == view->fields.end() || !it->second.is_array()) continue;
    std::string joined;
    for (const Json& name : it->second) {
      auto text = csl_name_text(name);
      if (!text) continue;
      if (!joined.empty()) joined += "; ";
      joined += *text;
    }
    if (joined.empty()) continue;
    detail.fields[key] = std::move(joined);
    structured.erase(key);
  }
  // issued is shown as the work year when one is found, and is then no longer listed as
  // structured.
  if (std::string year = cite::work_year(view->fields); !year.empty()) {
    detail.fields["issued"] = std::move(year);
    structured.erase("issued");
  }
  // structured comes out sorted, since a std::set holds it.
  detail.structured.assign(structured.begin(), structured.end());
  std::vector<cite::NoteOfWork> notes = cite::notes_of_work(state, view->id);
  if (!notes.empty()) {
    std::string note = notes.front().body;
    // Notes are joined with a blank line between them, in the order notes_of_work returns them.
    for (std::size_t i = 1; i < notes.size(); ++i) note += "\n\n" + notes[i].body;
    detail.note = std::move(note);
  }
  detail.trashed = view->deleted;
  detail.id = view->id;
  return detail;
}

OrderedJson work_row_json(const WorkRow& row) {
  return {{"id", row.id},
          {"title", row.title},
          {"author", row.author},
          {"year", row.year},
          {"inline", row.inline_label},
          {"kind", row.kind},
          {"read", row.read},
          {"favourite", row.favourite},
          {"rating", row.rating ? OrderedJson(*row.rating) : OrderedJson(nullptr)},
          {"has_note", row.has_note},
          {"read_at", row.read_at},
          {"has_pdf", row.has_pdf},
          {"attachments", row.attachments},
          {"added", row.added},
          {"collections", row.collections}};
}

// Writes the same keys in the same order as work_row_json, but as direct text, so the two must
// change together.
std::string work_row_text(const WorkRow& row) {
  std::string out;
  out.reserve(256);
  auto text = [&](std::string_view key, std::string_view value) {
    out += key;
    append_lossy_json_text(out, value);
  };
  auto flag = [&](std::string_view key, bool value) {
    out += key;
    out += value ? "true" : "false";
  };
  text("{\"id\":", row.id);
  text(",\"title\":", row.title);
  text(",\"author\":", row.author);
  text(",\"year\":", row.year);
  text(",\"inline\":", row.inline_label);
  text(",\"kind\":", row.kind);
  flag(",\"read\":", row.read);
  flag(",\"favourite\":", row.favourite);
  out += ",\"rating\":";
  // The rating is promoted to int by to_string, so it prints as digits, such as 5, never as a
  // character.
  out += row.rating ? std::to_string(*row.rating) : "null";
  flag(",\"has_note\":", row.has_note);
  text(",\"read_at\":", row.read_at);
  flag(",\"has_pdf\":", row.has_pdf);
  out += ",\"attachments\":";
  out += std::to_string(row.attachments);
  text(",\"added\":", row.added);
  out += ",\"collections\":[";
  for (std::size_t i = 0; i < row.collections.size(); ++i) {
    if (i > 0) out += ',';
    append_lossy_json_text(out, row.collections[i]);
  }
  out += "]}";
  return out;
}

OrderedJson work_rows_json(const std::vector<WorkRow>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const WorkRow& row : rows) out.push_back(work_row_json(row));
  return out;
}

OrderedJson work_detail_json(const WorkDetail& detail) {
  OrderedJson fields = OrderedJson::object();
  // Every text field is added as a JSON string. A boolean shows as "true", not as true.
  for (const auto& [key, text] : detail.fields) add_new_member(fields, key, text);
  return {{"id", detail.id},
          {"fields", std::move(fields)},
          {"structured", detail.structured},
          {"trashed", detail.trashed},
          {"note", detail.note ? OrderedJson(*detail.note) : OrderedJson(nullptr)}};
}

}  // namespace vesk::app
