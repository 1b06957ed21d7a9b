#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

// Adding works: from a BibTeX text, from the fields a person typed, and from
// the citations of a document. Each operation first records the person's name
// as the author of this computer's log, once per log, in an append of its own;
// then it writes all its works' entries in one append. Each takes the library in
// hand (LibraryInHand): held by the caller, or a plain Library read for the one call.
namespace vesk::cite {

// The result of an import.
struct AddedWorks {
  std::vector<std::string> problems;                       // each Problem in its record form
  std::vector<std::pair<std::string, std::string>> added;  // (BibTeX key or "", new id)
  std::size_t count = 0;                                   // entries read, all of them added
};

// A work that a document cites, as the local service hands it over.
struct Item {
  std::string id;
  Json::object_t csl;
  std::vector<Key> keys;  // the keys the document carries for it
};

// The result of adding a document's works.
struct CitedAddition {
  std::vector<std::string> added;
  std::vector<std::string> restored;                         // taken out of the Trash
  std::vector<std::pair<std::string, std::string>> refused;  // (id, the reason)
};

// The reasons a cited work is refused.
inline constexpr std::string_view kNoLibraryId =
    "its id cannot be a library id, so the document's citations could not point at it";
inline constexpr std::string_view kPurgedId =
    "it was deleted for good from this library, so it is not brought back under its id";

// The members of a work that only the library itself writes ("keys", "rating",
// "deleted", "date-added", "library-id", "read-state", "redirect_to",
// "date-modified"), which a person's new work must not carry.
bool is_library_field(std::string_view name);

// Adds every entry of a BibTeX text as a new work, without looking for duplicates.
Result<AddedWorks> add_works(LibraryInHand library, std::string_view text, std::uint64_t now);
// Adds one work with every member of `fields`, unchecked: the caller keeps the
// library's own members (is_library_field) out. Returns the new id.
Result<std::string> create_work(LibraryInHand library, const Json::object_t& fields,
                                std::uint64_t now);
// Adds the cited works the library lacks under their own ids and takes those in
// the Trash out of it. Refused, writing nothing for them: an id that is empty or
// holds ":" or white space, and the id of a purged work. A cited work never
// writes the library's own members, so a document cannot merge itself into a
// work or set its Trash, keys or rating.
Result<CitedAddition> add_cited_works(LibraryInHand library, std::vector<Item> items,
                                      std::uint64_t now);

// Mints a new work's id and adds its entries to `batch`: each member in byte
// order, "date-added" (the batch's time), then "keys" when any are derived. A
// failure to mint adds nothing.
Result<std::string> add_new_work_entries(Batch& batch, const Json::object_t& item);
// The same appended to `entries`, stamped on from `clock`, which ends at the last stamp.
Result<std::string> new_work_entries(std::vector<Entry>& entries, Hlc& clock,
                                     const Json::object_t& item, std::uint64_t now);
// Adds the member entries of a cited work (the library's own members and
// "purged" left out), then "keys": the carried keys and the derived ones they lack.
void add_cited_work_entries(Batch& batch, const Item& item);
// The same entries alone, stamped on from `clock`, which ends at the last stamp.
std::vector<Entry> cited_work_entries(const Item& item, Hlc& clock, std::uint64_t now);

// Records `name` as the author of this computer's log unless it is none or
// blank, or the log's latest author entry already names one.
Result<void> record_log_author(LibraryInHand library, std::uint64_t now,
                               const std::optional<std::string>& name);
// Appends the author entry alone, stamped from the library clock.
Result<void> append_log_author(LibraryInHand library, std::string_view name, std::uint64_t now);
// The name of the stamp's device's latest author entry not later than `stamp`
// (of equal stamps the last); none when there is none or its value is no text.
std::optional<std::string> log_author_at(const LibraryState& state, const Hlc& stamp);

// Where the application gets the person's name from. It may be called on any thread.
using NameSource = std::function<std::optional<std::string>()>;
// Fills the process's one name-source slot, unless it is filled already (the
// first filling stays) or `source` is empty. Safe to call from any thread.
void set_name_source(NameSource source);
// The installed source's answer; with none installed, the computer's name for
// the person unless the suite's preference forbids recording it.
std::optional<std::string> person_name();

}  // namespace vesk::cite
