/*
 * Keeps an index of duplicate pairs and tracks which works need their stale keys checked and which
 * need their index entries retaken, then writes the pair list as JSON text. note gathers changed
 * entries. take_changes turns them into view ids added to the unchecked and untaken sets, or marks
 * every work at once when the change set is whole. refresh_keys appends stale-key entries in one
 * batch, and list_text brings the index up to date and joins each pair with the KeptRows text of
 * both works. kept_duplicates_text runs these in order: refresh the keys, read the state again,
 * bring the rows up to it, then list.
 */
#include "vesk/app/rows/kept_duplicates.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/store/batch.hpp"

namespace vesk::app {

// After a restart, both flags say every work is due, so the cleared sets are not needed until a
// partial change arrives.
void KeptDuplicates::restart() {
  changes_.restart();
  all_unchecked_ = true;
  all_untaken_ = true;
  unchecked_.clear();
  untaken_.clear();
  // Dropped now, while the state is read again: it is large.
  index_.clear();
}

void KeptDuplicates::note(const std::vector<cite::Entry>& entries) { changes_.add(entries); }

// A whole change makes both flags true and empties the sets, since "all" already covers them.
// Otherwise the touched views are added only to a set whose flag is false, because a true flag
// already means every view.
void KeptDuplicates::take_changes(const cite::LibraryState& state) {
  if (changes_.whole()) {
    all_unchecked_ = true;
    all_untaken_ = true;
    unchecked_.clear();
    untaken_.clear();
  } else {
    cite::IdSet views = changes_.views(state);
    if (!all_unchecked_) unchecked_.insert(views.begin(), views.end());
    if (!all_untaken_) untaken_.insert(views.begin(), views.end());
  }
  // The change set is cleared against this state, so the next take sees only entries noted after
  // it.
  changes_.clear(state);
}

Result<std::size_t> KeptDuplicates::refresh_keys(cite::HeldLibrary& held, std::uint64_t now) {
  auto state = held.state();
  if (!state) return std::move(state).error();
  take_changes(**state);
  auto batch = cite::Batch::start(held, now);
  if (!batch) return std::move(batch).error();
  // A work not looked at since its last look found its list to be its merge,
  // or wrote the merge, which put it among those to look at again.
  const std::size_t count = all_unchecked_
                                ? cite::add_stale_keys_entries(*batch, **state)
                                : cite::add_stale_keys_entries(*batch, **state, unchecked_);
  // The unchecked marks are dropped only after the append succeeds. A failed append returns early
  // and leaves them in place for the next refresh.
  if (auto appended = batch->append(held); !appended) return std::move(appended).error();
  // Unless the append had the state read afresh, which leaves every work to look at.
  if (!changes_.whole()) {
    // When the append made the change set whole, the next take_changes sets every flag anyway, so
    // the marks are left alone.
    all_unchecked_ = false;
    unchecked_.clear();
  }
  return count;
}

std::string KeptDuplicates::list_text(const cite::LibraryState& state, const KeptRows& rows) {
  take_changes(state);
  // A true flag rebuilds the whole index, while a partial set updates only the named views. With
  // nothing untaken, the index is left as it stands.
  if (all_untaken_) {
    index_.rebuild(state);
  } else if (!untaken_.empty()) {
    index_.update(state, untaken_);
  }
  all_untaken_ = false;
  untaken_.clear();

  // As list_duplicate_pairs makes them, with the rows' text as the work list has it.
  struct Listed {
    KeptRows::Listed a, b;
    std::string evidence;
    bool strong;
  };
  std::vector<Listed> pairs;
  for (const cite::FoundPair& found : index_.pairs(state)) {
    auto a = rows.listed(found.a);
    auto b = rows.listed(found.b);
    // A pair is skipped when either work has no row in KeptRows, for example a work merged into
    // another.
    if (!a || !b) continue;
    pairs.push_back(
        {*a, *b, write_lossy_json(OrderedJson(cite::collect_pair_rows(found))), found.strong});
  }
  // The sort runs over indices: strong pairs come first, then pairs ordered by the title key of a.
  // stable_sort keeps the index's own order among equal keys.
  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (pairs[x].strong != pairs[y].strong) return pairs[x].strong;
    return pairs[x].a.title_key < pairs[y].a.title_key;
  });
  // 2 covers the brackets. The 48 per pair covers the fixed text: 5 for {"a":, 5 for ,"b":, 12 for
  // ,"evidence":, up to 16 for ,"strong":false}, and 1 comma, which makes 39.
  std::size_t size = 2;
  for (const Listed& pair : pairs) {
    size += pair.a.text.size() + pair.b.text.size() + pair.evidence.size() + 48;
  }
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i : order) {
    const Listed& pair = pairs[i];
    // A size above 1 means something follows the opening bracket, so a comma is needed before the
    // next object.
    if (text.size() > 1) text += ',';
    text.append("{\"a\":").append(pair.a.text);
    text.append(",\"b\":").append(pair.b.text);
    text.append(",\"evidence\":").append(pair.evidence);
    text.append(pair.strong ? ",\"strong\":true}" : ",\"strong\":false}");
  }
  text += ']';
  return text;
}

Result<std::string> kept_duplicates_text(cite::Session& session, std::uint64_t now) {
  KeptDuplicates& kept = session.follower<KeptDuplicates>();
  auto refreshed =
      session.run([&](cite::HeldLibrary& held) { return kept.refresh_keys(held, now); });
  if (!refreshed) return std::move(refreshed).error();
  auto state = session.state();
  if (!state) return std::move(state).error();
  KeptRows& rows = session.follower<KeptRows>();
  // The rows are brought up to the same state that list_text reads, so the text of each pair
  // matches the index.
  rows.bring_up_to(**state);
  return kept.list_text(**state, rows);
}

}  // namespace vesk::app
