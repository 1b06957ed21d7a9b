/*
 * Writes new and cited works into a library as batches of entries, and records who wrote each
 * device's log. add_works, create_work and add_cited_works first record the log author, then start
 * one Batch, add entries for every item and append it once. add_new_work_entries mints a fresh id
 * for outside input, while add_cited_work_entries keeps the document's id and drops library-owned
 * fields. The author name comes from a process-wide source set once through set_name_source, or
 * else from the signed-in display name.
 */
#include "vesk/cite/curation/adding.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <limits>
#include <memory>

#include "vesk/base/unicode.hpp"
#include "vesk/base/utc_time.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/signin/person_name.hpp"
#include "vesk/suite/prefs.hpp"

namespace vesk::cite {
namespace {

// Fields the library itself owns, which is_library_field tells apart from a work's bibliographic
// data.
constexpr std::array<std::string_view, 8> kLibraryFields = {
    "keys",       "rating",     "deleted",     "date-added",
    "library-id", "read-state", "redirect_to", "date-modified",
};

// The one name-source slot. Published once and never freed, so a reader that
// has loaded the pointer can call it for as long as the process lives.
std::atomic<const NameSource*> saver_name_source{nullptr};

bool is_blank(const std::optional<std::string>& name) {
  return !name || unicode::trim_white_space(*name).empty();
}

// Library ids are what a document's citations point at: never empty, and never
// holding ":" (which splits a pair's id) or white space.
bool can_be_library_id(std::string_view id) {
  // The loop relies on next_char moving pos past one character each time, so every character is
  // checked.
  if (id.empty() || id.find(':') != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < id.size();) {
    if (unicode::is_white_space(unicode::next_char(id, pos))) return false;
  }
  return true;
}

// The log's author entry, alone in its append.
Result<void> append_author_entry(HeldLibrary& library, Batch batch, std::string_view name) {
  // The entry is filed under the log entity, with this device as its id.
  batch.add(kLogEntity, library.library().device, "author", name);
  return batch.append(library);
}

}  // namespace

bool is_library_field(std::string_view name) {
  return std::find(kLibraryFields.begin(), kLibraryFields.end(), name) != kLibraryFields.end();
}

Result<std::string> add_new_work_entries(Batch& batch, const Json::object_t& item) {
  // The id is minted from the batch's time, and a failure ends the call before any entry is added.
  auto id = mint_ulid(batch.now);
  if (!id) return id;
  for (const auto& [name, value] : item) batch.add(kWork, *id, name, value);
  batch.add(kWork, *id, "date-added", format_utc_seconds(batch.now));
  std::vector<Key> keys = identity_keys(item);
  // Identity keys derived from the item are stored only when there are any.
  if (!keys.empty()) batch.add(kWork, *id, "keys", keys_to_json(keys));
  return id;
}

Result<std::string> new_work_entries(std::vector<Entry>& entries, Hlc& clock,
                                     const Json::object_t& item, std::uint64_t now) {
  Batch batch = Batch::after(clock, now);
  // The caller's entries pass through the batch and come back extended even when minting fails,
  // and the clock advances with the batch.
  batch.entries = std::move(entries);
  auto id = add_new_work_entries(batch, item);
  entries = std::move(batch.entries);
  clock = batch.clock;
  return id;
}

void add_cited_work_entries(Batch& batch, const Item& item) {
  std::vector<Key> keys = item.keys;
  // The document's own keys come first, and a derived key is added only when no carried key
  // matches it.
  for (Key& derived : identity_keys(item.csl)) {
    auto matches = [&](const Key& carried) { return keys_match(carried, derived); };
    if (std::none_of(keys.begin(), keys.end(), matches)) keys.push_back(std::move(derived));
  }
  for (const auto& [name, value] : item.csl) {
    // A document is outside input: its "redirect_to" would merge it into any
    // work, its "deleted" or "rating" would override the person's own.
    if (name == "purged" || is_library_field(name)) continue;
    batch.add(kWork, item.id, name, value);
  }
  if (!keys.empty()) batch.add(kWork, item.id, "keys", keys_to_json(keys));
}

std::vector<Entry> cited_work_entries(const Item& item, Hlc& clock, std::uint64_t now) {
  Batch batch = Batch::after(clock, now);
  add_cited_work_entries(batch, item);
  clock = batch.clock;
  return std::move(batch.entries);
}

Result<AddedWorks> add_works(LibraryInHand library, std::string_view text, std::uint64_t now) {
  BibtexParse parsed = parse_bibtex(text);
  // The author entry goes in its own append before the works' batch, so it stays even if the batch
  // later fails.
  if (auto recorded = record_log_author(library, now, person_name()); !recorded) {
    return std::move(recorded).error();
  }
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  AddedWorks result;
  for (const Json& item : parsed.entries) {
    // Invariant: the reader makes every entry an object.
    assert(item.is_object());
    auto id = add_new_work_entries(*batch, item.get_ref<const Json::object_t&>());
    if (!id) return std::move(id).error();
    auto key = item.find("id");
    // Pairs the entry's citation key with the new id, using "" when the key is absent or not a
    // string.
    result.added.emplace_back(key != item.end() && key->is_string() ? key->get<std::string>() : "",
                              std::move(*id));
  }
  // All works go in one append, so an error before it leaves none of them written.
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  for (const Problem& problem : parsed.problems) result.problems.push_back(print_problem(problem));
  result.count = parsed.entries.size();
  return result;
}

Result<std::string> create_work(LibraryInHand library, const Json::object_t& fields,
                                std::uint64_t now) {
  if (auto recorded = record_log_author(library, now, person_name()); !recorded) {
    return std::move(recorded).error();
  }
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  auto id = add_new_work_entries(*batch, fields);
  if (!id) return id;
  if (auto appended = batch->append(library); !appended) return std::move(appended).error();
  return id;
}

Result<CitedAddition> add_cited_works(LibraryInHand library, std::vector<Item> items,
                                      std::uint64_t now) {
  if (auto recorded = record_log_author(library, now, person_name()); !recorded) {
    return std::move(recorded).error();
  }
  auto read = library.state();
  if (!read) return std::move(read).error();
  // The state is read once, before any entry is added, so every check below sees the library as it
  // was before this call.
  const LibraryState& state = **read;
  auto started = Batch::start(library, now);
  if (!started) return std::move(started).error();
  Batch& batch = *started;
  const std::string date_added = format_utc_seconds(now);
  CitedAddition result;
  for (Item& item : items) {
    if (!can_be_library_id(item.id)) {
      result.refused.emplace_back(std::move(item.id), kNoLibraryId);
      continue;
    }
    // Replay leaves a purged id out for good, so new entries under it would be lost.
    if (state.purged_works.contains(item.id)) {
      result.refused.emplace_back(std::move(item.id), kPurgedId);
      continue;
    }
    // A work still in the library is left alone and listed nowhere. Only unknown ids are added,
    // and only deleted ones are restored.
    auto view = work_to_csl(state, item.id);
    if (!view) {
      add_cited_work_entries(batch, item);
      batch.add(kWork, item.id, "date-added", date_added);
      result.added.push_back(std::move(item.id));
    } else if (view->deleted) {
      // The record in the Trash may be another member's, or the id may have none.
      add_restore_entries(batch, state, item.id);
      result.restored.push_back(std::move(item.id));
    }
  }
  if (auto appended = batch.append(library); !appended) return std::move(appended).error();
  return result;
}

Result<void> record_log_author(LibraryInHand library, std::uint64_t now,
                               const std::optional<std::string>& name) {
  if (is_blank(name)) return {};
  auto state = library.state();
  if (!state) return std::move(state).error();
  // Any author entry of this log counts, however far past `now` its stamp is: a
  // clock taken over from a computer whose time runs ahead stamps it later.
  const Hlc latest{library.library().device, MAX_CLOCK_MS,
                   std::numeric_limits<std::uint16_t>::max()};
  // `latest` carries this device with the largest time and counter, so an author entry with any
  // stamp from this device is found.
  if (log_author_at(**state, latest)) return {};
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  return append_author_entry(library, std::move(*batch), *name);
}

Result<void> append_log_author(LibraryInHand library, std::string_view name, std::uint64_t now) {
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  return append_author_entry(library, std::move(*batch), name);
}

std::optional<std::string> log_author_at(const LibraryState& state, const Hlc& stamp) {
  auto authors = state.log_authors.find(stamp.device);
  if (authors == state.log_authors.end()) return std::nullopt;
  const LogAuthor* latest = nullptr;
  for (const LogAuthor& author : authors->second) {
    // Picks the newest entry at or before `stamp`. With equal stamps, the later one in the list
    // wins.
    if (author.stamp <= stamp && (latest == nullptr || latest->stamp <= author.stamp)) {
      latest = &author;
    }
  }
  return latest != nullptr ? latest->name : std::nullopt;
}

void set_name_source(NameSource source) {
  if (!source) return;
  auto fresh = std::make_unique<const NameSource>(std::move(source));
  const NameSource* empty = nullptr;
  // Only the first source is kept. A later one loses the exchange, and its unique_ptr frees it.
  if (saver_name_source.compare_exchange_strong(empty, fresh.get(), std::memory_order_acq_rel)) {
    fresh.release();
  }
}

std::optional<std::string> person_name() {
  if (const NameSource* source = saver_name_source.load(std::memory_order_acquire)) {
    return (*source)();
  }
  // Without a set source, falls back to signin::user_display_name.
  return signin::user_display_name(suite::name_in_documents(), std::nullopt);
}

}  // namespace vesk::cite
