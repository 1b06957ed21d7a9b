#include "vesk/cite/labels.hpp"
#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/works.hpp"
#include "view_ids.hpp"

namespace vesk::core {
namespace {

cite::Result<std::string> labels_json(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  if (!view) return std::string("null");
  const auto& fields = view->fields;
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
  if (args.empty()) return usage("work-labels DIR [ID...]");
  auto state = cite::load_library_state(cite::Library{args[0], {}, {}});
  if (!state) return fail(state.error());
  std::vector<std::string> ids(args.begin() + 1, args.end());
  if (ids.empty()) ids = view_ids(*state);
  for (const std::string& id : ids) {
    if (int code = print_record(labels_json(*state, id)); code != kOk) return code;
  }
  return kOk;
}

const Command work_labels{"work-labels", "work-labels DIR [ID...]", &run};

}  // namespace
}  // namespace vesk::core
