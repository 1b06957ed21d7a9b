#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/replay.hpp"

// Edits: every change a person makes to the works, collections, notes and
// Trash of a library, written as new entries in one append per operation.
// Nothing is rewritten. Operations that check anything look at the state first
// and take the clock after; setters that do not say otherwise look no id up (the
// commands check that the work or collection exists). Each operation takes the
// library in hand (LibraryInHand): held by the caller, or a plain Library whose
// logs it reads for that one call.
namespace vesk::cite {

// One live note of a work.
struct NoteOfWork {
  std::string id;
  std::string body;  // empty when the note's "body" is not a text

  friend bool operator==(const NoteOfWork&, const NoteOfWork&) = default;
};

// Appends {work, id, field, value} marked "origin":"edit", which lets the field
// of a preprint win over its published version.
Result<void> set_work_field(LibraryInHand library, std::string_view id, std::string_view field,
                            Json value, std::uint64_t now);
// Appends {collection, id, field, value}, unmarked.
Result<void> set_collection_field(LibraryInHand library, std::string_view id,
                                  std::string_view field, Json value, std::uint64_t now);

// "rating" as the number, or null for none.
Result<void> set_rating(LibraryInHand library, std::string_view id,
                        std::optional<std::uint8_t> rating, std::uint64_t now);
// The rating a favourite has; taking the mark off writes none, so whatever
// rating the work had before is gone either way.
inline constexpr std::uint8_t kFavouriteRating = 5;
Result<void> set_favourite(LibraryInHand library, std::string_view id, bool favourite,
                           std::uint64_t now);
// "read-state" as "read" or "unread".
Result<void> set_read_state(LibraryInHand library, std::string_view id, bool read,
                            std::uint64_t now);

// Trashing appends "deleted" true for `id`, without a look-up. Restoring takes
// the whole group out of the Trash: "deleted" false for every member whose own
// record is trashed, and nothing when none is.
Result<void> set_trashed(LibraryInHand library, std::string_view id, bool trashed,
                         std::uint64_t now);
// The same for each id, in the order given, after checking that every id has a
// work ("There is no reference {} in this library"). No ids writes nothing.
Result<void> set_trashed_many(LibraryInHand library, const std::vector<std::string>& ids,
                              bool trashed, std::uint64_t now);

// Purges every work of each id's group for good, after checking that each id
// has a work and that its view is in the Trash; then deletes the blobs only the
// purged works used and returns how many. When the replay after the append
// fails, the purge stays written, no blob is deleted and the failure is returned.
Result<std::size_t> purge_works(LibraryInHand library, const std::vector<std::string>& ids,
                                std::uint64_t now);
// Purges every work whose view is in the Trash; returns how many views that was.
Result<std::uint32_t> empty_trash(LibraryInHand library, std::uint64_t now);

// The new collection's id; "color" is written only when given.
Result<std::string> create_collection(LibraryInHand library, std::string_view name,
                                      std::string_view kind,
                                      const std::optional<std::string>& color, std::uint64_t now);
Result<void> rename_collection(LibraryInHand library, std::string_view collection,
                               std::string_view name, std::uint64_t now);
// Marks the collection deleted; its memberships are left as they are.
Result<void> delete_collection(LibraryInHand library, std::string_view collection,
                               std::uint64_t now);
// "color" as the text, or null for none.
Result<void> set_collection_color(LibraryInHand library, std::string_view collection,
                                  const std::optional<std::string>& color, std::uint64_t now);

// A new membership's id; a work already in the collection gets a second one.
Result<std::string> add_to_collection(LibraryInHand library, std::string_view collection,
                                      std::string_view work, std::uint64_t now);
// Ends every live membership of exactly `collection` whose work is in the same
// group as `work` (so a merged work leaves through any of its ids); returns how
// many. None writes nothing.
Result<std::size_t> remove_from_collection(LibraryInHand library, std::string_view collection,
                                           std::string_view work, std::uint64_t now);

// With a body, writes it to the work's note with the smallest id (a new note
// for `work` as given when it has none) and deletes its other notes; without
// one, deletes every note of the work. A work keeps at most one live note.
Result<void> set_note(LibraryInHand library, std::string_view work,
                      const std::optional<std::string>& body, std::uint64_t now);

// The live notes whose work is in the same group as `work`, by id.
std::vector<NoteOfWork> notes_of_work(const LibraryState& state, std::string_view work);
// The bodies of those notes that hold anything but white space, whole, joined
// by "\n\n"; none when there are none.
std::optional<std::string> work_note_text(const LibraryState& state, std::string_view work);

// The members of `id`'s group whose own record is in the Trash, ascending: the
// records to write "deleted" false on to take the group's view out of it.
std::vector<std::string> trashed_members(const LibraryState& state, std::string_view id);
// Adds those "deleted" false entries to `batch`; none when nothing of the group
// is in the Trash. `state` must be the replayed state of the batch's library.
void add_restore_entries(Batch& batch, const LibraryState& state, std::string_view id);

}  // namespace vesk::cite
