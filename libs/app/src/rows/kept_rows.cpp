/*
 * Keeps the work list and the collection list as ready-made JSON text, and updates them from
 * changed entries instead of rebuilding them on every request. note gathers changes. bring_up_to
 * either rebuilds everything, or reindexes the changed notes, attachments and memberships in
 * joined_, by_work_ and by_group_, then remakes the rows of the touched views and the collection
 * rows of the touched groups. Rows live in rows_ keyed by id, while order_[0] and order_[1] hold
 * pointers to the untrashed and trashed rows, sorted by Before. remake takes a row out of its
 * order set before erasing it from rows_. Collection rows are kept by id and rewritten as sorted
 * text only when one of them changes.
 */
#include "vesk/app/rows/kept_rows.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "vesk/base/pieces.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/labels.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::app {
namespace {

using cite::EntityKind;
using cite::IdSet;
using cite::LibraryState;

// An attachment marks a PDF only when its media-type equals this text exactly, with no case
// folding.
constexpr std::string_view kPdf = "application/pdf";
// This kind is given to a collection row whose entity has no "kind" text.
constexpr std::string_view kCollection = "collection";

// Only Note, Attachment and Membership have a map here. reindex and fill_joins only ever pass
// those kinds, because by_work_ holds refs that reindex made.
const cite::EntityMap* joined_map(const LibraryState& state, EntityKind kind) {
  switch (kind) {
    case EntityKind::Note:
      return &state.notes;
    case EntityKind::Attachment:
      return &state.attachments;
    case EntityKind::Membership:
      return &state.memberships;
    default:
      return nullptr;
  }
}

const cite::ReplayedEntity* find_thing(const cite::EntityMap& map, std::string_view id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// A collection that is missing from the state, or present but deleted, does not count as live.
bool live_collection(const LibraryState& state, std::string_view id) {
  const cite::ReplayedEntity* group = find_thing(state.collections, id);
  return group != nullptr && !group->deleted;
}

}  // namespace

// Rows are ordered by lower-cased author, then year compared as text, then lower-cased title, then
// id. Because id comes last, no two rows are equal, so the set never drops one. Two "smith" rows
// of "2001" with the same title fall back to their ids.
bool KeptRows::Before::operator()(const Kept* a, const Kept* b) const {
  if (a->author_key != b->author_key) return a->author_key < b->author_key;
  if (a->year != b->year) return a->year < b->year;
  if (a->title_key != b->title_key) return a->title_key < b->title_key;
  return a->id < b->id;
}

void KeptRows::restart() {
  changes_.restart();
  // Dropped now, while the state is read again: both are large.
  drop();
}

void KeptRows::drop() {
  rows_.clear();
  order_[0].clear();
  order_[1].clear();
  joined_.clear();
  by_work_.clear();
  by_group_.clear();
  collection_by_id_.clear();
}

void KeptRows::note(const std::vector<cite::Entry>& entries) { changes_.add(entries); }

// A whole change set forces a full rebuild. Otherwise the changed things are reindexed first, so
// that the views and groups they touch are known before any row is remade.
void KeptRows::bring_up_to(const LibraryState& state) {
  if (changes_.whole()) {
    rebuild(state);
    changes_.clear(state);
    return;
  }
  // When the change set names no things, the rows are left as they are.
  if (changes_.things().empty()) return;
  IdSet views = changes_.views(state);
  IdSet groups;
  for (const auto& [kind, id] : changes_.things()) {
    switch (kind) {
      case EntityKind::Note:
      case EntityKind::Attachment:
      case EntityKind::Membership:
        reindex(state, kind, id, views, groups);
        break;
      case EntityKind::Collection:
        // Its rows, and every row that lists it once it is live.
        groups.insert(id);
        if (auto members = by_group_.find(id); members != by_group_.end()) {
          for (const std::string& membership : members->second) {
            auto joined = joined_.find({EntityKind::Membership, membership});
            if (joined != joined_.end())
              views.insert(cite::resolve_work_id(state, joined->second.work));
          }
        }
        break;
      default:
        break;
    }
  }
  // The change set is cleared once the views and groups are gathered. The remaking below reads
  // only the state and the joins.
  changes_.clear(state);
  for (const std::string& view : views) {
    remake(state, view);
    // A work that comes or goes from outside the Trash changes the counts.
    groups_of(state, view, groups);
  }
  // groups now holds the collections found by reindex, by collection changes and by groups_of, so
  // each affected count is made again once.
  remake_collections(state, groups);
}

void KeptRows::rebuild(const LibraryState& state) {
  // The joins are built before any row, because make_row reads by_work_ through fill_joins.
  drop();
  IdSet works;
  IdSet groups;
  for (EntityKind kind : {EntityKind::Note, EntityKind::Attachment, EntityKind::Membership}) {
    for (const auto& [id, thing] : *joined_map(state, kind))
      reindex(state, kind, id, works, groups);
  }
  // Each row is made from the state and the joins alone, so they are made side
  // by side; only placing them is one at a time.
  std::vector<const std::string*> ids;
  ids.reserve(state.works.size());
  for (const auto& [id, work] : state.works) ids.push_back(&id);
  // Each piece writes only its own slots of made, and make_row is const, so the pieces share no
  // written state.
  std::vector<std::optional<Kept>> made(ids.size());
  in_pieces(ids.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) made[i] = make_row(state, *ids[i]);
  });
  std::vector<const Kept*> listed[2];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!made[i]) continue;
    // The works are walked in id order, so each row goes at the end.
    auto it = rows_.emplace_hint(rows_.end(), *ids[i], std::move(*made[i]));
    it->second.id = it->first;
    // listed is indexed by the trashed flag: slot 0 holds untrashed rows and slot 1 holds trashed
    // rows, the same split as order_.
    listed[it->second.trashed].push_back(&it->second);
  }
  for (bool trashed : {false, true}) {
    auto& rows = listed[trashed];
    // Each list is sorted with Before before insertion, so every insert goes at the end of its
    // set.
    std::sort(rows.begin(), rows.end(), Before());
    for (const Kept* kept : rows) order_[trashed].insert(order_[trashed].end(), kept);
  }
  // Every collection, deleted ones included, goes to remake_collections, which leaves deleted ones
  // out.
  for (const auto& [id, group] : state.collections) groups.insert(id);
  remake_collections(state, groups);
}

void KeptRows::reindex(const LibraryState& state, EntityKind kind, const std::string& id,
                       IdSet& works, IdSet& groups) {
  const cite::ThingRef ref{kind, id};
  // The old join is undone first, and its work and collection are marked. When a thing moves to
  // another work or collection, both the old and the new side get remade.
  if (auto old = joined_.find(ref); old != joined_.end()) {
    works.insert(cite::resolve_work_id(state, old->second.work));
    if (kind == EntityKind::Membership) {
      groups.insert(old->second.collection);
      auto members = by_group_.find(old->second.collection);
      if (members != by_group_.end()) {
        members->second.erase(id);
        if (members->second.empty()) by_group_.erase(members);
      }
    }
    auto listed = by_work_.find(old->second.work);
    if (listed != by_work_.end()) {
      listed->second.erase(ref);
      if (listed->second.empty()) by_work_.erase(listed);
    }
    joined_.erase(old);
  }
  // A thing set aside with its purged work is out of the state, and counts for nothing.
  const cite::ReplayedEntity* thing = find_thing(*joined_map(state, kind), id);
  // A thing missing from the state is only removed from the indexes. A deleted thing that is still
  // present stays indexed, and readers skip it through its deleted flag.
  if (thing == nullptr) return;
  auto work = cite::entity_text(*thing, "work");
  // A thing with no work text, or a membership with no collection text, is kept out of every
  // index.
  if (!work) return;
  Joined joined{std::string(*work), {}};
  if (kind == EntityKind::Membership) {
    auto collection = cite::entity_text(*thing, "collection");
    if (!collection) return;
    joined.collection = std::string(*collection);
    groups.insert(joined.collection);
    by_group_[joined.collection].insert(id);
  }
  works.insert(cite::resolve_work_id(state, joined.work));
  // by_work_ is keyed by the work id as stored, not by its survivor. fill_joins follows merges at
  // read time through group_members.
  by_work_[joined.work].insert(ref);
  joined_.emplace(ref, std::move(joined));
}

void KeptRows::remake(const LibraryState& state, const std::string& id) {
  if (auto old = rows_.find(id); old != rows_.end()) {
    // The row must leave its order set while its keys are unchanged, since the set finds it by
    // comparing those keys with Before.
    order_[old->second.trashed].erase(&old->second);
    rows_.erase(old);
  }
  auto made = make_row(state, id);
  if (!made) return;
  // The old row with this id has just been erased, so try_emplace always places the new one.
  auto [it, placed] = rows_.try_emplace(id, std::move(*made));
  it->second.id = it->first;
  order_[it->second.trashed].insert(&it->second);
}

std::optional<KeptRows::Kept> KeptRows::make_row(const LibraryState& state,
                                                 const std::string& id) const {
  // As list_work_rows lists: a work of its own id, not merged into another.
  if (!state.works.contains(id) || cite::resolve_work_id(state, id) != id) return std::nullopt;
  auto view = cite::work_to_csl(state, id);
  if (!view) return std::nullopt;
  WorkRow row = work_row(*view);
  fill_joins(state, row);
  Kept kept;
  kept.text = work_row_text(row);
  // The keys are lower-cased once here, so Before compares stored text only.
  kept.author_key = unicode::to_lower(row.author);
  kept.year = std::move(row.year);
  kept.title_key = unicode::to_lower(row.title);
  kept.trashed = view->deleted;
  return kept;
}

void KeptRows::fill_joins(const LibraryState& state, WorkRow& row) const {
  std::vector<std::pair<std::string_view, std::string_view>> filed;  // membership id, group
  // Joins come from every member of the group that resolves to this row, so the notes, files and
  // memberships of merged works show on the survivor.
  for (const std::string& member : cite::group_members(state, row.id)) {
    if (cite::resolve_work_id(state, member) != row.id) continue;
    auto listed = by_work_.find(member);
    if (listed == by_work_.end()) continue;
    for (const cite::ThingRef& ref : listed->second) {
      const cite::ReplayedEntity* thing = find_thing(*joined_map(state, ref.first), ref.second);
      if (thing == nullptr || thing->deleted) continue;
      switch (ref.first) {
        case EntityKind::Note: {
          auto body = cite::entity_text(*thing, "body");
          // A note counts only when its body has text other than White_Space.
          if (body && !unicode::trim_white_space(*body).empty()) row.has_note = true;
          break;
        }
        case EntityKind::Attachment: {
          // Every live attachment adds to the count, whatever its media type.
          ++row.attachments;
          auto media_type = cite::entity_text(*thing, "media-type");
          if (media_type && *media_type == kPdf) row.has_pdf = true;
          break;
        }
        default: {
          // Only memberships remain here, and joined_ holds a join for every ref in by_work_, so
          // at cannot miss.
          const std::string& group = joined_.at(ref).collection;
          if (live_collection(state, group)) filed.emplace_back(ref.second, group);
          break;
        }
      }
    }
  }
  // One entry per membership, in ascending membership id.
  std::sort(filed.begin(), filed.end());
  for (const auto& [membership, group] : filed) row.collections.emplace_back(group);
}

// Adds each collection that the view, or any other member of its group, is filed in. These are the
// counts that can change when the view is trashed or restored.
void KeptRows::groups_of(const LibraryState& state, const std::string& view, IdSet& groups) const {
  auto add = [&](const std::string& work) {
    auto listed = by_work_.find(work);
    if (listed == by_work_.end()) return;
    for (const cite::ThingRef& ref : listed->second) {
      if (ref.first == EntityKind::Membership) groups.insert(joined_.at(ref).collection);
    }
  };
  add(view);
  for (const std::string& member : cite::group_members(state, view)) {
    if (member != view) add(member);
  }
}

// Counts distinct surviving works, not memberships. With memberships for works A and B, where B is
// merged into A, the count is 1. Deleted memberships and trashed rows do not count.
std::uint64_t KeptRows::filed_count(const LibraryState& state, const std::string& group) const {
  auto members = by_group_.find(group);
  if (members == by_group_.end()) return 0;
  IdSet counted;
  std::map<std::string, bool, std::less<>> outside_trash;  // by surviving id
  for (const std::string& membership : members->second) {
    const cite::ReplayedEntity* thing = find_thing(state.memberships, membership);
    if (thing == nullptr || thing->deleted) continue;
    std::string survivor =
        cite::resolve_work_id(state, joined_.at({EntityKind::Membership, membership}).work);
    if (counted.contains(survivor)) continue;
    bool live = false;
    if (auto row = rows_.find(survivor); row != rows_.end()) {
      // A survivor that is a work key but has no row is left uncounted.
      live = !row->second.trashed;
    } else if (!state.works.contains(survivor)) {
      // A group known by an id that has no work of its own is listed nowhere,
      // but its view still counts.
      auto view = cite::work_to_csl(state, survivor);
      live = view && !view->deleted;
    }
    if (live) counted.insert(std::move(survivor));
  }
  return counted.size();
}

// A missing or deleted collection loses its row. A live one gets a fresh row, which is stored only
// when it differs from the kept one, and the text is written once at the end if anything changed.
void KeptRows::remake_collections(const LibraryState& state, const IdSet& groups) {
  if (groups.empty()) return;
  bool changed = false;
  for (const std::string& id : groups) {
    auto found = state.collections.find(id);
    if (found == state.collections.end() || found->second.deleted) {
      // The erase comes first in the expression, so it runs even when changed is already true.
      changed = collection_by_id_.erase(id) > 0 || changed;
      continue;
    }
    const cite::ReplayedEntity& collection = found->second;
    CollectionRow row;
    row.id = id;
    row.name = cite::field_text(collection, "name");
    row.count = filed_count(state, id);
    auto kind = cite::entity_text(collection, "kind");
    row.kind = kind ? std::string(*kind) : std::string(kCollection);
    if (auto color = cite::entity_text(collection, "color")) row.color = std::string(*color);
    auto [it, made] = collection_by_id_.try_emplace(id);
    if (made || !(it->second == row)) {
      it->second = std::move(row);
      changed = true;
    }
  }
  if (changed) write_collections();
}

void KeptRows::write_collections() {
  // As list_collection_rows sorts: stably by lower-cased name, ties by id.
  std::vector<const CollectionRow*> rows;
  std::vector<std::string> keys;
  for (const auto& [id, row] : collection_by_id_) {
    rows.push_back(&row);
    keys.push_back(unicode::to_lower(row.name));
  }
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  collection_rows_.clear();
  OrderedJson reply = OrderedJson::array();
  for (std::size_t i : order) {
    collection_rows_.push_back(*rows[i]);
    reply.push_back(collection_row_json(*rows[i]));
  }
  // collection_rows_ and collections_text_ are both rebuilt together, in the same order.
  collections_text_ = write_lossy_json(reply);
}

std::string KeptRows::list_text(bool trashed) const {
  const auto& order = order_[trashed];
  std::size_t size = 2;
  // The reserve allows each row its text plus one comma, and 2 for the brackets.
  for (const Kept* kept : order) size += kept->text.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (const Kept* kept : order) {
    if (text.size() > 1) text += ',';
    text += kept->text;
  }
  text += ']';
  return text;
}

std::size_t KeptRows::count(bool trashed) const { return order_[trashed].size(); }

// An id with no row, such as a merged-away work, yields nothing. Otherwise the result carries the
// row's text and title key.
std::optional<KeptRows::Listed> KeptRows::listed(std::string_view id) const {
  auto it = rows_.find(id);
  if (it == rows_.end()) return std::nullopt;
  return Listed{it->second.text, it->second.title_key};
}

// The rows are brought up to the session's current state before the pointer to the session's
// follower is returned.
Result<KeptRows*> kept_rows(cite::Session& session) {
  auto state = session.state();
  if (!state) return std::move(state).error();
  KeptRows& rows = session.follower<KeptRows>();
  rows.bring_up_to(**state);
  return &rows;
}

}  // namespace vesk::app
