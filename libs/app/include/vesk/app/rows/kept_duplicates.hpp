#pragma once

#include <cstdint>
#include <string>

#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/cite/curation/dedup.hpp"
#include "vesk/cite/curation/view_changes.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/cite/store/session.hpp"

// The duplicates the window lists, kept with the open session: which works'
// stored keys may have gone stale, and the pairs the core proposes, both taken
// again after each step only for the views the step touched. What they give
// is always what refresh_keys and find_duplicates give for the session's state.
namespace vesk::app {

class KeptDuplicates final : public cite::StateFollower {
 public:
  KeptDuplicates() = default;
  KeptDuplicates(const KeptDuplicates&) = delete;
  KeptDuplicates& operator=(const KeptDuplicates&) = delete;

  void restart() override;
  void note(const std::vector<cite::Entry>& entries) override;

  // cite::refresh_keys on the session's library: the same entries in one
  // append, looking only at the works whose views changed since it last looked.
  Result<std::size_t> refresh_keys(cite::HeldLibrary& held, std::uint64_t now);
  // The reply text of list_duplicates for `state`, the session's state as it
  // stands now, with the rows of `rows` brought up to the same state.
  std::string list_text(const cite::LibraryState& state, const KeptRows& rows);

 private:
  // Takes what the steps since the last look touched into both sets below.
  void take_changes(const cite::LibraryState& state);

  cite::ViewChanges changes_;
  // Every work is to be looked at again (at the start, after a fresh reading).
  bool all_unchecked_ = true;
  bool all_untaken_ = true;
  cite::IdSet unchecked_;  // views whose stored keys may be stale
  cite::IdSet untaken_;    // views the index has not taken since they changed
  cite::DuplicateIndex index_;
};

// list_duplicates on the session: the keys brought up to date with the time
// `now`, then the pairs of the state as it then stands, in the window's order.
Result<std::string> kept_duplicates_text(cite::Session& session, std::uint64_t now);

}  // namespace vesk::app
