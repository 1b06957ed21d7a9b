/*
 * Registers work-labels, which prints a JSON record of display labels for a work: id, title, kind,
 * author, year, citation, date added and read state, in that member order. labels_json builds one
 * record from the work's CSL view, and run passes it to print_views together with the usage form.
 */
#include "vesk/cite/curation/labels.hpp"
#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/curation/works.hpp"
#include "view_ids.hpp"

namespace vesk::core {
namespace {

vesk::Result<std::string> labels_json(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  // A work for which the state gives no CSL view prints as the JSON literal null instead of
  // failing.
  if (!view) return std::string("null");
  const auto& fields = view->fields;
  // Author and year are computed once because the citation label is built from both.
  std::string author = cite::author_label(fields);
  std::string year = cite::work_year(fields);
  return RecordJson()
      .add("id", view->id)
      .add("title", cite::field_text(fields, "title"))
      .add("kind", cite::field_text(fields, "type"))
      .add("author", author)
      .add("year", year)
      .add("citation", cite::citation_label(author, year))
      .add("added", cite::date_added_label(*view))
      .add("read_at", cite::read_state_label(*view))
      .finish();
}

int run(const Context&, const Args& args) {
  return print_views(args, "work-labels DIR [ID...]", &labels_json);
}

const Command work_labels{"work-labels", "work-labels DIR [ID...]", &run};

}  // namespace
}  // namespace vesk::core
