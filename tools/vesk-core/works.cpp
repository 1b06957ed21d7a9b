#include "vesk/cite/works.hpp"
#include "command.hpp"
#include "record_json.hpp"
#include "view_ids.hpp"

namespace vesk::core {
namespace {

cite::Result<std::string> view_json(const cite::LibraryState& state, const std::string& id) {
  auto view = cite::work_to_csl(state, id);
  if (!view) return std::string("null");
  return entity_json(*view);
}

int run(const Context&, const Args& args) {
  if (args.empty()) return usage("work-to-csl DIR [ID...]");
  auto state = cite::load_library_state(cite::Library{args[0], {}, {}});
  if (!state) return fail(state.error());
  std::vector<std::string> ids(args.begin() + 1, args.end());
  if (ids.empty()) ids = view_ids(*state);
  for (const std::string& id : ids) {
    if (int code = print_record(view_json(*state, id)); code != kOk) return code;
  }
  return kOk;
}

const Command work_to_csl{"work-to-csl", "work-to-csl DIR [ID...]", &run};

}  // namespace
}  // namespace vesk::core
