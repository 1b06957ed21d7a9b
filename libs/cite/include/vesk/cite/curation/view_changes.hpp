#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

// Which works' views (work_to_csl) a run of entries may have changed, for what
// is kept per view beside a state that is brought up to date in steps: the rows
// a window lists, the texts a search looks in.
namespace vesk::cite {

// A thing an entry names: its kind and id.
using ThingRef = std::pair<EntityKind, std::string>;

class ViewChanges {
 public:
  // The state is made afresh: everything is to be taken again.
  void restart();
  // Entries about to reach the state.
  void add(const std::vector<Entry>& entries);

  // Since restart(), and until the next clear(): every view is to be made again.
  bool whole() const { return whole_; }
  // The things the entries named since the last clear(), when not whole().
  const std::set<ThingRef>& things() const { return things_; }

  // The ids that may name a view which differs from when it was last taken:
  // the works and the pair halves named, each with the id it resolves to, and
  // every id whose redirect changed, with the ids it pointed at before and now.
  // `state` is the one the entries reached; it becomes the one the next call
  // compares redirects with. Empty when whole().
  IdSet views(const LibraryState& state);
  // Forgets what was gathered; the redirects of `state` are taken as known.
  void clear(const LibraryState& state);

 private:
  bool whole_ = true;
  std::set<ThingRef> things_;
  // The redirects as they stood at the last clear().
  std::map<std::string, std::string, std::less<>> redirects_;
};

}  // namespace vesk::cite
