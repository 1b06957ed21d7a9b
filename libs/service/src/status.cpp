#include "vesk/service/status.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::service {

std::size_t count_live_works(const cite::LibraryState& state) {
  std::size_t count = 0;
  for (const auto& [id, work] : state.works) {
    // A merged work counts once, under the work it was merged into.
    if (cite::resolve_work_id(state, id) != id) continue;
    // work_to_csl's view is in the Trash when any work of its group is; asked
    // without building the view, which copies every field.
    const auto members = cite::group_states(state, cite::group_members(state, id));
    if (!members.empty() &&
        std::none_of(members.begin(), members.end(), [](const auto* w) { return w->deleted; })) {
      ++count;
    }
  }
  return count;
}

Handled handle_status(ServiceLibrary& library) {
  return library.read([](const cite::Library& open, const cite::LibraryState& state) -> Handled {
    return Json::object({{"api", 1},
                         {"library", Json::object({{"id", open.id}})},
                         {"name", "VeskCite"},
                         {"service", std::string(kServiceVersion)},
                         {"works", count_live_works(state)}});
  });
}

Json handle_styles() {
  // The archive is read once; the list never changes while the program runs.
  static const Json styles = [] {
    Json::array_t rows;
    for (const cite::BuiltinStyle& style : cite::BUILTIN_STYLES) {
      rows.push_back(Json::object({{"id", std::string(style.id)},
                                   {"name", std::string(style.label)},
                                   {"note", cite::is_note_style(style.id)}}));
    }
    return Json::object({{"styles", std::move(rows)}});
  }();
  return styles;
}

}  // namespace vesk::service
