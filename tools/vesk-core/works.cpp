/*
 * Registers work-to-csl, which replays a library folder and prints each requested work's CSL view
 * as one JSON record a line. An id without a view prints null.
 */
#include "vesk/cite/curation/works.hpp"
#include "command.hpp"
#include "record_json.hpp"
#include "view_ids.hpp"

namespace vesk::core {
namespace {

vesk::Result<std::string> view_json(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  if (!view) return std::string("null");
  return entity_json(*view);
}

int run(const Context&, const Args& args) {
  return print_views(args, "work-to-csl DIR [ID...]", &view_json);
}

const Command work_to_csl{"work-to-csl", "work-to-csl DIR [ID...]", &run};

}  // namespace
}  // namespace vesk::core
