/*
 * Merges works found to be duplicates. For each chosen pair it adds "same" relation entries to a
 * batch. It links the pair's ids in a parent map whose roots are the smallest ids, then adds field
 * entries on each group's root that pick the best value of every field across the group's members.
 * The public functions read the library state and choose pairs: strong ones after a sync, or ones
 * the caller requested. They start a `Batch`, add the entries and append it to the library.
 * `keep_separate` and `split_merge` instead record a "distinct" relation. Every pair id is checked
 * before any entry is added, and the state is read again after appending to report the merges.
 */
#include "vesk/cite/curation/merge.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::cite {
namespace {

// Null, whitespace-only strings and empty arrays or objects count as empty, while numbers and
// booleans never do, so 0 and false still count as values.
bool is_empty_value(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return unicode::trim_white_space(v.get_ref<const std::string&>()).empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

bool is_generic_type(const Json& v) {
  return v.is_string() && (v == "misc" || v == "article" || v == "document");
}

// Counts UTF-8 code points by skipping continuation bytes of the form 10xxxxxx, so the two-byte
// "é" counts as one.
std::size_t char_count(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// The number of parts of an object's first date: year, month, day.
std::size_t first_date_parts(const Json& v) {
  auto parts = v.find("date-parts");
  if (parts == v.end() || !parts->is_array() || parts->empty() || !parts->front().is_array()) {
    return 0;
  }
  return parts->front().size();
}

// Used only to break ties between arrays of equal length; a value that fails to serialize counts
// as 0.
std::size_t compact_size(const Json& v) {
  auto text = write_json(v);
  return text ? text->size() : 0;
}

// Whether a merge prefers v to best for field f; neither is empty.
bool prefer(std::string_view f, const Json& best, const Json& v) {
  // A specific type replaces a generic or non-string type, but one specific type never replaces
  // another.
  if (f == "type")
    return (!best.is_string() || is_generic_type(best)) && v.is_string() && !is_generic_type(v);
  // Merging two copies must never forget that the person read the work.
  if (f == "read-state") return v == "read" && best != "read";
  // The lexically smaller text wins.
  if (f == "date-added") return best.is_string() && v.is_string() && v < best;
  // A longer array wins, so three authors beat two; at equal length the longer serialized form
  // wins.
  if (best.is_array() && v.is_array()) {
    return v.size() > best.size() ||
           (v.size() == best.size() && compact_size(v) > compact_size(best));
  }
  // Objects are compared as dates: {"date-parts": [[2019, 5, 1]]} beats {"date-parts": [[2019]]}.
  if (best.is_object() && v.is_object()) return first_date_parts(v) > first_date_parts(best);
  // The longer trimmed text by code points wins; on a tie the current best stays.
  if (best.is_string() && v.is_string()) {
    return char_count(unicode::trim_white_space(v.get_ref<const std::string&>())) >
           char_count(unicode::trim_white_space(best.get_ref<const std::string&>()));
  }
  // Values of different kinds never replace the current best.
  return false;
}

// These fields are never copied onto a group's root.
bool is_merge_excluded(std::string_view f) {
  return f == "id" || f == "keys" || f == "purged" || f == "deleted" || f == "redirect_to";
}

// Adds the field entries of one merged group on its root.
void add_group_field_entries(Batch& batch, const LibraryState& state, const std::string& root,
                             const std::vector<std::string>& members) {
  // Each listed member is widened to its whole existing group, and ids are kept once each in
  // first-seen order.
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const std::string& member : members) {
    for (std::string& id : group_members(state, member)) {
      if (seen.insert(id).second) ids.push_back(std::move(id));
    }
  }
  // Values are compared and chosen below, so each member's are built once.
  std::vector<EntityState> built;
  // `built` must stop growing before `works` takes pointers into it, since `push_back` may move
  // its elements; this is why there are two loops.
  for (const ReplayedEntity* work : group_states(state, ids)) built.push_back(built_entity(*work));
  std::vector<const EntityState*> works;
  for (const EntityState& work : built) works.push_back(&work);

  struct Latest {
    const Json* value;
    const Hlc* stamp;
  };
  std::map<std::string_view, Latest> latest;
  // The first value seen for a field seeds its row. A stamped value later replaces it if its stamp
  // is newer or the row is unstamped, and an unstamped value never replaces one. The keys and
  // pointers refer into `built`.
  for (const EntityState* work : works) {
    for (const auto& [f, value] : work->fields) {
      auto s = work->stamps.find(f);
      const Hlc* stamp = s == work->stamps.end() ? nullptr : &s->second;
      auto [row, fresh] = latest.try_emplace(f, Latest{&value, stamp});
      if (fresh || stamp == nullptr) continue;
      if (row->second.stamp == nullptr || *stamp > *row->second.stamp) {
        row->second = Latest{&value, stamp};
      }
    }
  }

  // Starting from the newest value, any non-empty member value that `prefer` favours becomes the
  // best, and an empty newest value yields to the first non-empty one. An entry is added only when
  // the winner differs from the newest value, so an agreeing group adds nothing.
  for (const auto& [f, row] : latest) {
    if (is_merge_excluded(f)) continue;
    const Json* best = row.value;
    for (const EntityState* work : works) {
      auto it = work->fields.find(f);
      if (it == work->fields.end() || is_empty_value(it->second)) continue;
      if (is_empty_value(*best) || prefer(f, *best, it->second)) best = &it->second;
    }
    if (*best != *row.value) batch.add(kWork, root, std::string(f), *best);
  }
}

}  // namespace

// Follows parent links until an id is absent or maps to itself, so c→b, b→a, a→a gives "a", and an
// unknown id gives itself.
std::string final_work_id(const GroupParents& parents, std::string_view id) {
  std::string_view current = id;
  for (auto it = parents.find(current); it != parents.end() && it->second != current;
       it = parents.find(current)) {
    current = it->second;
  }
  return std::string(current);
}

Result<void> add_merge_entries(Batch& batch, const LibraryState& state,
                               const std::vector<FoundPair>& pairs) {
  // Every pair's id is checked before anything is added.
  for (const FoundPair& pair : pairs) {
    if (auto id = pair_id(pair.a, pair.b); !id) return std::move(id).error();
  }
  GroupParents parents;
  // Each pair gets its relation entries first, then its two ids are joined.
  for (const FoundPair& pair : pairs) {
    [[maybe_unused]] auto decision =
        add_relation_entries(batch, pair.a, pair.b, "same", pair.evidence);
    // Invariant: the ids were checked above.
    assert(decision);
    // `try_emplace` makes a new id its own root without resetting a link it already has.
    parents.try_emplace(pair.a, pair.a);
    parents.try_emplace(pair.b, pair.b);
    std::string ra = final_work_id(parents, pair.a);
    std::string rb = final_work_id(parents, pair.b);
    // Invariant: only roots are re-pointed, so every group's root is its
    // smallest id, the one replay will know the group by.
    if (ra != rb) {
      // Roots "w7" and "w2" give parents["w7"] = "w2", since the comparison is by string.
      auto [low, high] = std::minmax(ra, rb);
      parents[high] = low;
    }
  }
  // Each root maps to all ids under it, itself included, because a root is its own parent.
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [id, parent] : parents) groups[final_work_id(parents, id)].push_back(id);
  for (const auto& [root, members] : groups) add_group_field_entries(batch, state, root, members);
  return {};
}

Result<std::vector<Entry>> merge_entries(const LibraryState& state,
                                         const std::vector<FoundPair>& pairs, Hlc& clock,
                                         std::uint64_t now) {
  // The caller's clock is updated only on success, so a failed merge leaves it untouched; the
  // entries are returned rather than appended.
  Batch batch = Batch::after(clock, now);
  if (auto added = add_merge_entries(batch, state, pairs); !added) return std::move(added).error();
  clock = batch.clock;
  return std::move(batch.entries);
}

Result<std::vector<SyncMerge>> settle_after_sync(LibraryInHand library, std::uint64_t now) {
  // Keys are refreshed before duplicates are searched, and only strong pairs are merged; with
  // none, no batch is started.
  if (auto refreshed = refresh_keys(library, now); !refreshed) {
    return std::move(refreshed).error();
  }
  auto state = library.state();
  if (!state) return std::move(state).error();
  std::vector<FoundPair> strong = find_duplicates(**state);
  std::erase_if(strong, [](const FoundPair& pair) { return !pair.strong; });
  if (strong.empty()) return std::vector<SyncMerge>{};

  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  if (auto added = add_merge_entries(*batch, **state, strong); !added) {
    return std::move(added).error();
  }
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();

  // The state is read again after appending, so the kept id and title reflect the merged library.
  auto read_after = library.state();
  if (!read_after) return std::move(read_after).error();
  const LibraryState* after = *read_after;
  std::vector<SyncMerge> merges;
  for (const FoundPair& pair : strong) {
    SyncMerge merge;
    // The kept id is what `pair.a` resolves to, and the folded id is whichever member of the pair
    // differs from it; the title falls back to the kept id when the work has no string title.
    merge.kept = resolve_work_id(*after, pair.a);
    merge.folded = merge.kept != pair.a ? pair.a : pair.b;
    merge.title = merge.kept;
    if (auto view = work_to_csl(*after, merge.kept)) {
      if (const Json* title = entity_field(*view, "title"); title && title->is_string()) {
        merge.title = title->get<std::string>();
      }
    }
    merge.evidence = collect_pair_rows(pair);
    merges.push_back(std::move(merge));
  }
  return merges;
}

Result<bool> keep_separate(LibraryInHand library, std::string_view a, std::string_view b,
                           std::uint64_t now) {
  auto state = library.state();
  if (!state) return std::move(state).error();
  // `ordered_pair` makes the order of `a` and `b` irrelevant. Only a pair that `find_duplicates`
  // currently reports is marked distinct, with that pair's evidence; otherwise the result is false
  // and nothing is appended.
  const auto wanted = ordered_pair(a, b);
  for (const FoundPair& pair : find_duplicates(**state)) {
    if (pair.a != wanted.first || pair.b != wanted.second) continue;
    auto batch = Batch::start(library, now);
    if (!batch) return std::move(batch).error();
    if (auto added = add_relation_entries(*batch, pair.a, pair.b, "distinct", pair.evidence);
        !added) {
      return std::move(added).error();
    }
    if (auto appended = batch->append(library); !appended) return std::move(appended).error();
    return true;
  }
  return false;
}

Result<bool> split_merge(LibraryInHand library, std::string_view a, std::string_view b,
                         std::uint64_t now) {
  auto read = library.state();
  if (!read) return std::move(read).error();
  const LibraryState& state = **read;
  // Returns false when neither id resolves to a work or the two share no keys, and the shared keys
  // become the evidence for "distinct".
  if (!work_to_csl(state, a) && !work_to_csl(state, b)) return false;
  std::vector<Key> shared = shared_keys(state, a, b);
  if (shared.empty()) return false;
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  if (auto added = add_relation_entries(*batch, a, b, "distinct", shared); !added) {
    return std::move(added).error();
  }
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return true;
}

Result<std::size_t> merge_duplicates(LibraryInHand library,
                                     const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::uint64_t now) {
  auto read = library.state();
  if (!read) return std::move(read).error();
  const LibraryState& state = **read;
  // `requested` holds views into `pairs`, which outlives it here.
  std::set<std::pair<std::string_view, std::string_view>> requested;
  for (const auto& [a, b] : pairs) requested.insert(ordered_pair(a, b));
  std::vector<FoundPair> chosen = find_duplicates(state);
  // Requested pairs that `find_duplicates` does not report are dropped without an error, so the
  // count returned is the number of pairs merged, not the number requested.
  std::erase_if(chosen, [&](const FoundPair& pair) {
    return !requested.contains({pair.a, pair.b});
  });
  if (chosen.empty()) return std::size_t{0};

  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  if (auto added = add_merge_entries(*batch, state, chosen); !added) {
    return std::move(added).error();
  }
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return chosen.size();
}

}  // namespace vesk::cite
