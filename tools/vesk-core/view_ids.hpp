#pragma once

#include <string>
#include <vector>

#include "vesk/cite/replay.hpp"
#include "vesk/cite/works.hpp"

namespace vesk::core {

// The id of every work's view, once for each group, ascending.
inline std::vector<std::string> view_ids(const cite::LibraryState& state) {
  cite::IdSet ids;
  for (const auto& [id, work] : state.works) ids.insert(cite::resolve_work_id(state, id));
  return {ids.begin(), ids.end()};
}

}  // namespace vesk::core
