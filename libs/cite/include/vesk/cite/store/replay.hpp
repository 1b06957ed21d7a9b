#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"

// Replay: what all entries of all device logs of a library add up to. Nothing is
// kept on disk but the logs, so every operation that reads a library works on a
// replay of them: made afresh, or kept in step with the logs as they grow.
namespace vesk::cite {

// The replayed state of one work, collection, note, attachment, membership or pair.
struct EntityState {
  std::string id;
  Json::object_t fields;                           // each field's winning value
  std::map<std::string, Hlc, std::less<>> stamps;  // the stamp of each winning write
  std::set<std::string, std::less<>> edited;       // fields whose winning write was an edit
  bool deleted = false;                            // the winning "deleted" is JSON true

  friend bool operator==(const EntityState&, const EntityState&) = default;
};

// Every map and set is ordered by the bytes of its keys; readers walk works and
// pairs in that order and rely on it.
using EntityMap = std::map<std::string, EntityState, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;

// One "author" entry of a device's log.
struct LogAuthor {
  Hlc stamp;
  std::optional<std::string> name;  // absent when the value was not a text

  friend bool operator==(const LogAuthor&, const LogAuthor&) = default;
};

struct LibraryState {
  EntityMap works;  // purged works left out, trashed ones kept
  EntityMap collections;
  EntityMap notes;
  EntityMap attachments;
  EntityMap memberships;
  EntityMap pairs;
  IdSet purged_works;
  IdSet purged_blobs;  // blobs of the attachments removed with purged works
  std::map<std::string, std::vector<LogAuthor>, std::less<>> log_authors;  // in stamp order
  // Invariant: every value of redirects is a key of groups, and each list of
  // groups is ascending and begins with its key, the group's smallest id.
  std::map<std::string, std::string, std::less<>> redirects;
  std::map<std::string, std::vector<std::string>, std::less<>> groups;

  friend bool operator==(const LibraryState&, const LibraryState&) = default;
};

// Reads every device log of the library's "log" folder and replays it. Fails
// only when the logs cannot be read; lines that are no entry are passed over.
Result<LibraryState> load_library_state(const Library& library);

// What an operation that looks at the library before it writes needs: the
// state, and the library clock (library_clock) from the same reading of the logs.
struct LibraryRead {
  LibraryState state;
  Hlc clock;
};
Result<LibraryRead> read_library(const Library& library, std::uint64_t now);

// Applies the entries in stamp order (ties in the order given, so the later one
// wins). Never fails: entries of schema 2 or more and unknown entities are left out.
LibraryState replay_entries(const std::vector<Entry>& entries);

// Replay in steps, for a state that is kept and brought up to date as the logs
// grow. After each apply() the state is what replay_entries of every entry given
// so far gives, provided each entry comes after every earlier-given one of equal
// stamp in the order replay_entries would have had. Where an entry meets an equal
// stamp already applied (on its field, or among its log's authors) ties() counts
// it: a caller that cannot vouch for that order then replays afresh.
class Replay {
 public:
  Replay() = default;
  Replay(Replay&&) = default;
  Replay& operator=(Replay&&) = default;

  // Folds `entries` in, in stamp order (ties in the order given).
  void apply(const std::vector<Entry>& entries);
  // The same, taking the entries' values over.
  void apply(std::vector<Entry>&& entries);
  // Reads every device log of `log_dir` into this replay, which must be empty,
  // as one step: what apply() of read_device_logs' entries gives. The lines are
  // read in place and applied as they come, and only the values of winning
  // writes are built. `clock`, if given, receives every entry's stamp. Fails as
  // read_device_logs does, and then the replay holds part of the logs.
  Result<void> read_logs(const std::filesystem::path& log_dir, LibraryClock* clock);

  const LibraryState& state() const { return state_; }
  // The state, leaving this replay empty.
  LibraryState take();
  // The equal stamps met since this replay began.
  std::uint64_t ties() const { return ties_; }

 private:
  template <class E>
  void apply_in_order(std::vector<E*> order);
  // `value_of()` gives the entry's value; it is called once at most, and only
  // for a write that wins, so a value that loses is never built.
  template <class ValueOf>
  void apply_one(const EntryView& entry, ValueOf&& value_of);
  // Finds or makes the thing an entry writes; `aside` says it is one purged
  // with its work, kept out of the state in case its "work" changes.
  EntityState& thing(EntityKind kind, std::string_view id, bool& aside);
  // Takes the entry's stamp for its field unless a later one holds it; false then.
  bool write(EntityState& thing, const EntryView& entry);
  void set_value(EntityState& thing, const EntryView& entry, Json value);
  void add_author(const EntryView& entry, Json value);
  bool of_purged_work(const EntityState& thing) const;
  // Brings purges, moved things and groups in line with the entries applied.
  void settle();
  void place(EntityKind kind, const std::string& id);
  void group();

  LibraryState state_;
  // The notes, memberships and attachments whose work is purged: out of the
  // state, but a later "work" of another id brings one back whole.
  EntityMap aside_notes_;
  EntityMap aside_memberships_;
  EntityMap aside_attachments_;
  IdSet redirecting_;  // the works with a "redirect_to"
  std::vector<std::string> newly_purged_;
  std::vector<std::pair<EntityKind, std::string>> to_place_;
  bool regroup_ = false;
  bool blobs_changed_ = false;
  std::uint64_t ties_ = 0;
  EntityKind last_kind_ = EntityKind::Other;
  EntityState* last_ = nullptr;
  bool last_aside_ = false;
};
// The same, taking the entries' values over instead of copying them.
LibraryState replay_entries(std::vector<Entry>&& entries);

// Work id to parent id; the root of each group is its smallest id by bytes.
using GroupParents = std::map<std::string, std::string, std::less<>>;

// The root of `id`'s group: `id` itself when the map does not hold it. The view
// points into `parents` or at `id`, and lives as long as they do.
std::string_view group_root(const GroupParents& parents, std::string_view id);
// Puts a and b in one group whose root is the smaller of the two roots.
void join_group(GroupParents& parents, std::string_view a, std::string_view b);

}  // namespace vesk::cite
