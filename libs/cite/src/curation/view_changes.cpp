#include "vesk/cite/curation/view_changes.hpp"

#include "vesk/cite/curation/works.hpp"

namespace vesk::cite {

void ViewChanges::restart() {
  whole_ = true;
  things_.clear();
  redirects_.clear();
}

void ViewChanges::add(const std::vector<Entry>& entries) {
  if (whole_) return;
  for (const Entry& entry : entries) {
    // The replay leaves out what a later schema writes, and knows no other kind.
    if (entry.entity.kind == EntityKind::Other || entry.entity.kind == EntityKind::Log) continue;
    things_.emplace(entry.entity.kind, entry.id);
  }
}

IdSet ViewChanges::views(const LibraryState& state) {
  IdSet views;
  if (whole_) return views;
  auto add = [&](std::string_view id) {
    views.emplace(id);
    views.insert(resolve_work_id(state, id));
  };
  for (const auto& [kind, id] : things_) {
    if (kind == EntityKind::Work) add(id);
    if (kind == EntityKind::Pair) {
      // A pair's relation stamp shows in the view of the group it joins.
      const std::size_t colon = id.find(':');
      if (colon == std::string::npos) continue;
      add(std::string_view(id).substr(0, colon));
      add(std::string_view(id).substr(colon + 1));
    }
  }
  if (state.redirects == redirects_) return views;
  // Both maps are in id order: walk them side by side.
  auto before = redirects_.begin();
  auto now = state.redirects.begin();
  while (before != redirects_.end() || now != state.redirects.end()) {
    if (now == state.redirects.end() ||
        (before != redirects_.end() && before->first < now->first)) {
      views.insert(before->first);
      views.insert(before->second);
      ++before;
    } else if (before == redirects_.end() || now->first < before->first) {
      views.insert(now->first);
      views.insert(now->second);
      ++now;
    } else {
      if (before->second != now->second) {
        views.insert(before->first);
        views.insert(before->second);
        views.insert(now->second);
      }
      ++before;
      ++now;
    }
  }
  return views;
}

void ViewChanges::clear(const LibraryState& state) {
  whole_ = false;
  things_.clear();
  if (redirects_ != state.redirects) redirects_ = state.redirects;
}

}  // namespace vesk::cite
