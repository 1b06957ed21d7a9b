/*
 * Turns edits of a library into appended entries: work fields, rating, read state, the Trash and
 * purging, collections, memberships and notes. Most writers follow one pattern: read the state
 * when a check needs it, start a Batch stamped with `now`, add entries as (entity kind, id, field,
 * value), then append the batch. Trash and purge act on a work's whole group, because group_works
 * gathers every record behind an id, so all members are trashed, restored or purged together.
 * Notes and memberships are matched by resolving their stored work id to its group's id. After a
 * purge, blobs are swept using the state read after the append.
 */
#include "vesk/cite/curation/edits.hpp"

#include <utility>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/id.hpp"

namespace vesk::cite {
namespace {

CiteError no_such_work(std::string_view id) {
  return CiteError::message("There is no reference " + std::string(id) + " in this library");
}

CiteError not_in_trash(std::string_view id) {
  return CiteError::message(std::string(id) +
                            " is not in the Trash; move it there before deleting it for good");
}

// The works of `id`'s group; empty when the id has no view. A representative
// id with no record of its own has the works of its group.
std::vector<const ReplayedEntity*> group_works(const LibraryState& state, std::string_view id) {
  return group_states(state, group_members(state, id));
}

bool any_trashed(const std::vector<const ReplayedEntity*>& works) {
  for (const ReplayedEntity* work : works) {
    // One trashed member is enough for the whole group to count as being in the Trash.
    if (work->deleted) return true;
  }
  return false;
}

Result<void> append_one(HeldLibrary& library, const Entity& entity, std::string_view id,
                        std::string_view field, Json value, bool edit, std::uint64_t now) {
  // If the batch cannot start, the error is returned and nothing is written.
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  Entry& entry = batch->add(entity, std::string(id), std::string(field), std::move(value));
  // Only work-field edits get the edit-origin mark; collection fields and the trash flag written
  // through this helper do not.
  if (edit) entry = mark_edit_origin(std::move(entry));
  return batch->append(library);
}

// The entries of trashing or restoring `id` in a state already checked.
void add_trashed(Batch& batch, const LibraryState& state, const std::string& id, bool trashed) {
  // Trashing writes one flag under `id` itself, while restoring clears the flag on every trashed
  // member of the group.
  if (trashed) {
    batch.add(kWork, id, "deleted", true);
  } else {
    add_restore_entries(batch, state, id);
  }
}

}  // namespace

Result<void> set_work_field(LibraryInHand library, std::string_view id, std::string_view field,
                            Json value, std::uint64_t now) {
  return append_one(library, kWork, id, field, std::move(value), /*edit=*/true, now);
}

Result<void> set_collection_field(LibraryInHand library, std::string_view id,
                                  std::string_view field, Json value, std::uint64_t now) {
  return append_one(library, kCollection, id, field, std::move(value), /*edit=*/false, now);
}

Result<void> set_rating(LibraryInHand library, std::string_view id,
                        std::optional<std::uint8_t> rating, std::uint64_t now) {
  // A missing rating is written as JSON null, which clears it rather than leaving the field out.
  Json value = rating ? Json(*rating) : Json(nullptr);
  return set_work_field(library, id, "rating", std::move(value), now);
}

namespace {

std::optional<std::uint8_t> favourite_rating(bool favourite) {
  // Unfavouriting clears the rating completely, whatever its value was before.
  if (favourite) return kFavouriteRating;
  return std::nullopt;
}

}  // namespace

Result<void> set_favourite(LibraryInHand library, std::string_view id, bool favourite,
                           std::uint64_t now) {
  return set_rating(library, id, favourite_rating(favourite), now);
}

Result<void> set_read_state(LibraryInHand library, std::string_view id, bool read,
                            std::uint64_t now) {
  // Stored as the text "read" or "unread", not as a boolean.
  return set_work_field(library, id, "read-state", read ? "read" : "unread", now);
}

Result<void> set_trashed(LibraryInHand library, std::string_view id, bool trashed,
                         std::uint64_t now) {
  // Trashing is written without reading the state. Restoring needs the state so it can find which
  // members are trashed.
  if (trashed) return append_one(library, kWork, id, "deleted", true, /*edit=*/false, now);
  auto state = library.state();
  if (!state) return std::move(state).error();
  // Nothing of the group is in the Trash: nothing to write.
  if (trashed_members(**state, id).empty()) return {};
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  add_restore_entries(*batch, **state, id);
  return batch->append(library);
}

Result<void> set_trashed_many(LibraryInHand library, const std::vector<std::string>& ids,
                              bool trashed, std::uint64_t now) {
  auto read = library.state();
  if (!read) return std::move(read).error();
  const LibraryState& state = **read;
  // The state is read before the empty check, so a read error is still reported when `ids` is
  // empty.
  if (ids.empty()) return {};
  for (const std::string& id : ids) {
    // Every id is checked before the batch starts, so a single unknown id means no entry is
    // written for any of them.
    if (group_works(state, id).empty()) return no_such_work(id);
  }
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  for (const std::string& id : ids) add_trashed(*batch, state, id, trashed);
  return batch->append(library);
}

namespace {

// Purges `ids` of the library as `state` holds it; see purge_works.
Result<std::size_t> purge_read(HeldLibrary& library, const LibraryState& state,
                               const std::vector<std::string>& ids, std::uint64_t now) {
  // All checks come before any write: each id must resolve to works, and at least one of them must
  // be in the Trash.
  for (const std::string& id : ids) {
    auto works = group_works(state, id);
    if (works.empty()) return no_such_work(id);
    if (!any_trashed(works)) return not_in_trash(id);
  }
  // With no ids there is no batch and no blob sweep, and the result is 0.
  if (ids.empty()) return std::size_t{0};

  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  // Every member with a record goes, so no part of a trashed group comes back.
  IdSet purged;
  for (const std::string& id : ids) {
    for (const ReplayedEntity* work : group_works(state, id)) {
      // `purged` removes duplicates across ids of the same group. For example, two ids of one
      // three-member group still give three "purged" entries, not six.
      if (purged.insert(work->id).second) batch->add(kWork, work->id, "purged", true);
    }
  }
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();

  // The state is read again because the purge entries change which blobs are still used. The
  // result counts the blobs removed, not the works.
  auto after = library.state();
  if (!after) return std::move(after).error();
  return remove_unused_blobs(library.library(), **after).size();
}

}  // namespace

Result<std::size_t> purge_works(LibraryInHand library, const std::vector<std::string>& ids,
                                std::uint64_t now) {
  auto state = library.state();
  if (!state) return std::move(state).error();
  return purge_read(library, **state, ids, now);
}

Result<std::uint32_t> empty_trash(LibraryInHand library, std::uint64_t now) {
  auto state = library.state();
  if (!state) return std::move(state).error();
  // A view is in the Trash when any member is, so the trashed records name them all.
  IdSet views;
  for (const auto& [id, work] : (*state)->works) {
    // resolve_work_id maps each trashed record to its view's id, and the set merges them. A group
    // with two trashed members is therefore purged once.
    if (work.deleted) views.insert(resolve_work_id(**state, id));
  }
  std::vector<std::string> ids(views.begin(), views.end());
  auto purged = purge_read(library, **state, ids, now);
  if (!purged) return std::move(purged).error();
  // The count is of views purged, not of blobs removed.
  return static_cast<std::uint32_t>(ids.size());
}

Result<std::string> create_collection(LibraryInHand library, std::string_view name,
                                      std::string_view kind,
                                      const std::optional<std::string>& color, std::uint64_t now) {
  // The id is minted before the batch starts. A minting error returns at once and nothing is
  // written.
  auto id = mint_ulid(now);
  if (!id) return id;
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  batch->add(kCollection, *id, "name", name);
  batch->add(kCollection, *id, "kind", kind);
  // With no colour given, no colour field is written at all.
  if (color) batch->add(kCollection, *id, "color", *color);
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return id;
}

Result<void> rename_collection(LibraryInHand library, std::string_view collection,
                               std::string_view name, std::uint64_t now) {
  return set_collection_field(library, collection, "name", name, now);
}

Result<void> delete_collection(LibraryInHand library, std::string_view collection,
                               std::uint64_t now) {
  // Only the collection gets the deleted flag. Its memberships are left as they are.
  return set_collection_field(library, collection, "deleted", true, now);
}

Result<void> set_collection_color(LibraryInHand library, std::string_view collection,
                                  const std::optional<std::string>& color, std::uint64_t now) {
  Json value = color ? Json(*color) : Json(nullptr);
  return set_collection_field(library, collection, "color", std::move(value), now);
}

Result<std::string> add_to_collection(LibraryInHand library, std::string_view collection,
                                      std::string_view work, std::uint64_t now) {
  auto id = mint_ulid(now);
  if (!id) return id;
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  // Each call creates a new membership record, so adding a work twice gives two live memberships.
  // remove_from_collection ends all of them.
  batch->add(kMembership, *id, "collection", collection);
  batch->add(kMembership, *id, "work", work);
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return id;
}

Result<std::size_t> remove_from_collection(LibraryInHand library, std::string_view collection,
                                           std::string_view work, std::uint64_t now) {
  auto read = library.state();
  if (!read) return std::move(read).error();
  const LibraryState& state = **read;
  // Rows list a membership under its work's group, so removing follows the group too.
  const std::string target = resolve_work_id(state, work);
  std::vector<std::string> ended;
  for (const auto& [id, membership] : state.memberships) {
    if (membership.deleted) continue;
    auto in = entity_text(membership, "collection");
    auto of = entity_text(membership, "work");
    // The collection is compared as raw text, while the work is compared by its resolved id.
    // Memberships missing either field are skipped.
    if (!in || *in != collection || !of) continue;
    if (resolve_work_id(state, *of) == target) ended.push_back(id);
  }
  // Nothing matched: no batch is started and 0 is returned.
  if (ended.empty()) return std::size_t{0};
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  for (const std::string& id : ended) batch->add(kMembership, id, "deleted", true);
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return ended.size();
}

Result<void> set_note(LibraryInHand library, std::string_view work,
                      const std::optional<std::string>& body, std::uint64_t now) {
  auto state = library.state();
  if (!state) return std::move(state).error();
  std::vector<NoteOfWork> notes = notes_of_work(**state, work);
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  // With no body, no note is kept and the loop below marks each existing note of the work deleted.
  std::string keep;
  if (body) {
    if (!notes.empty()) {
      // The first note in id order is reused, so several notes collapse into it and the rest are
      // deleted.
      keep = notes.front().id;
    } else {
      auto id = mint_ulid(now);
      if (!id) return std::move(id).error();
      keep = std::move(*id);
      // A new note is linked to `work` exactly as given, not to its resolved group id.
      batch->add(kNote, keep, "work", work);
    }
    batch->add(kNote, keep, "body", *body);
  }
  for (const NoteOfWork& note : notes) {
    if (note.id != keep) batch->add(kNote, note.id, "deleted", true);
  }
  return batch->append(library);
}

std::vector<NoteOfWork> notes_of_work(const LibraryState& state, std::string_view work) {
  const std::string target = resolve_work_id(state, work);
  std::vector<NoteOfWork> notes;
  // The map's id order is the order wanted: ids are unique, so bodies never tie-break.
  for (const auto& [id, note] : state.notes) {
    if (note.deleted) continue;
    auto of = entity_text(note, "work");
    if (!of || resolve_work_id(state, *of) != target) continue;
    auto body = entity_text(note, "body");
    // A note with no body text is listed with an empty body.
    notes.push_back({id, std::string(body.value_or(""))});
  }
  return notes;
}

std::optional<std::string> work_note_text(const LibraryState& state, std::string_view work) {
  std::optional<std::string> text;
  for (const NoteOfWork& note : notes_of_work(state, work)) {
    // Notes that are empty or only white space are skipped, and the rest are joined by a blank
    // line. For example, bodies "a", " ", "b" give "a\n\nb". When no note has text, the result is
    // nullopt.
    if (unicode::trim_white_space(note.body).empty()) continue;
    if (text) {
      *text += "\n\n";
      *text += note.body;
    } else {
      text = note.body;
    }
  }
  return text;
}

std::vector<std::string> trashed_members(const LibraryState& state, std::string_view id) {
  std::vector<std::string> trashed;
  for (const ReplayedEntity* work : group_works(state, id)) {
    // These are the members' own ids, which can differ from `id` when `id` is a representative.
    if (work->deleted) trashed.push_back(work->id);
  }
  return trashed;
}

void add_restore_entries(Batch& batch, const LibraryState& state, std::string_view id) {
  for (std::string& member : trashed_members(state, id)) {
    // Only trashed members get an entry. Members that are not in the Trash are left alone.
    batch.add(kWork, std::move(member), "deleted", false);
  }
}

}  // namespace vesk::cite
