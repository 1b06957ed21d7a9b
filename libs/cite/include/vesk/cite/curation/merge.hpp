#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/curation/dedup.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

// Merging duplicates and the person's decisions about them. A merge rewrites
// nothing: it writes "same" decisions, which replay turns into one group known
// by its smallest id, and on that survivor the field values the merge rules
// prefer to the latest write of each field. The operations take the library in
// hand (LibraryInHand): held by the caller, or a plain Library read for the one call.
namespace vesk::cite {

// One merge made by settle_after_sync.
struct SyncMerge {
  std::string kept;                   // the id the merged work is known by now
  std::string folded;                 // the id that was folded into it
  std::string title;                  // the kept work's "title" text, else the kept id
  std::vector<std::string> evidence;  // the kinds of the pair's evidence

  friend bool operator==(const SyncMerge&, const SyncMerge&) = default;
};

// Follows `parents` from `id` while it maps to another id; `id` when not held.
std::string final_work_id(const GroupParents& parents, std::string_view id);

// Adds to `batch` the "same" decisions of every pair, then for each merged group
// the field values its survivor (the smallest id) should hold where the merge
// rules pick another value than the latest write. When a pair's id cannot be
// made, nothing is added.
Result<void> add_merge_entries(Batch& batch, const LibraryState& state,
                               const std::vector<FoundPair>& pairs);
// The same entries alone, stamped on from `clock`, which ends at the last stamp.
Result<std::vector<Entry>> merge_entries(const LibraryState& state,
                                         const std::vector<FoundPair>& pairs, Hlc& clock,
                                         std::uint64_t now);

// After a sync: refreshes the keys (a batch of its own), then merges every
// strong pair in one batch. A failure after the refresh leaves the refresh written.
Result<std::vector<SyncMerge>> settle_after_sync(LibraryInHand library, std::uint64_t now);

// Records a found pair of a and b (either order) as "distinct" with its
// evidence; false, writing nothing, when they are no found pair.
Result<bool> keep_separate(LibraryInHand library, std::string_view a, std::string_view b,
                           std::uint64_t now);
// Records a and b as "distinct" with the keys they share, undoing a merge;
// false, writing nothing, when neither is a work or they share no key.
Result<bool> split_merge(LibraryInHand library, std::string_view a, std::string_view b,
                         std::uint64_t now);
// Merges the found pairs that match a requested pair (either order) in one
// batch; returns how many. Requested pairs no longer found are ignored.
Result<std::size_t> merge_duplicates(LibraryInHand library,
                                     const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::uint64_t now);

}  // namespace vesk::cite
