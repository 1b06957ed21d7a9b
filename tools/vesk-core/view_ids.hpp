#pragma once

#include <string>
#include <vector>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::core {

// The id of every work's view, once for each group, ascending.
inline std::vector<std::string> view_ids(const cite::LibraryState& state) {
  cite::IdSet ids;
  for (const auto& [id, work] : state.works) ids.insert(cite::resolve_work_id(state, id));
  return {ids.begin(), ids.end()};
}

// The record of a work's view by its id, or the text "null" when there is none.
using ViewRecord = vesk::Result<std::string> (*)(const cite::LibraryState&, const std::string&);

// Replays the library folder args[0] and prints one record a line for each id
// that follows it, or for every view when none does.
inline int print_views(const Args& args, std::string_view form, ViewRecord record) {
  if (args.empty()) return usage(form);
  auto state = cite::load_library_state(cite::Library{args[0], {}, {}});
  if (!state) return fail(state.error());
  std::vector<std::string> ids(args.begin() + 1, args.end());
  if (ids.empty()) ids = view_ids(*state);
  for (const std::string& id : ids) {
    if (int code = print_record(record(*state, id)); code != kOk) return code;
  }
  return kOk;
}

}  // namespace vesk::core
