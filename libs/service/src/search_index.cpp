/*
 * Keeps each live work that is known by its own id, with its summary texts and lowercase search
 * text, and a set of pointers to those works sorted by author, year and id. note gathers changes,
 * and bring_up_to applies them to a state, either to all works or only to the changed ids. remake
 * alone adds and removes works, which keeps works_ and order_ in step.
 */
#include "vesk/service/search_index.hpp"

#include "vesk/cite/curation/works.hpp"
#include "vesk/service/works_search.hpp"

namespace vesk::service {

Json SearchIndex::Work::summary() const {
  return Json::object({{"author", author},
                       {"container", container},
                       {"id", std::string(id)},
                       {"inline", inline_label},
                       {"title", title},
                       {"year", year}});
}

// Same order as the scan search's sort, with id as the last tie-break, so walking order_ gives the
// scan's results without sorting.
bool SearchIndex::Before::operator()(const Work* a, const Work* b) const {
  if (a->author != b->author) return a->author < b->author;
  if (a->year != b->year) return a->year < b->year;
  return a->id < b->id;
}

void SearchIndex::restart() {
  changes_.restart();
  // Dropped now, while the state is read again: both are large.
  order_.clear();
  works_.clear();
}

void SearchIndex::note(const std::vector<cite::Entry>& entries) { changes_.add(entries); }

void SearchIndex::bring_up_to(const cite::LibraryState& state) {
  if (changes_.whole()) {
    order_.clear();
    works_.clear();
    for (const auto& [id, work] : state.works) remake(state, id);
  } else {
    for (const std::string& id : changes_.views(state)) remake(state, id);
  }
  changes_.clear(state);
}

void SearchIndex::remake(const cite::LibraryState& state, const std::string& id) {
  // Taken out of order_ first, while the Work and the fields Before compares still exist.
  if (auto old = works_.find(id); old != works_.end()) {
    order_.erase(&old->second);
    works_.erase(old);
  }
  if (!state.works.contains(id) || cite::resolve_work_id(state, id) != id) return;
  auto view = cite::work_to_csl(state, id);
  if (!view || view->deleted) return;
  const Json summary = work_summary(view->fields, id);
  auto text = [&](const char* member) { return summary.at(member).get<std::string>(); };
  auto [it, made] = works_.try_emplace(id);
  Work& work = it->second;
  work.id = it->first;
  work.author = text("author");
  work.container = text("container");
  work.inline_label = text("inline");
  work.title = text("title");
  work.year = text("year");
  work.text = work_search_text(view->fields, summary);
  // Inserted only after author, year and id are set, because Before reads them to place the work.
  order_.insert(&work);
}

const SearchIndex::Work* SearchIndex::find(std::string_view id) const {
  auto it = works_.find(id);
  return it == works_.end() ? nullptr : &it->second;
}

}  // namespace vesk::service
