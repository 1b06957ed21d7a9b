#pragma once

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// A thing with its fields as JSON values: what a reader builds from a replayed
// thing (work_to_csl's view of a work, for one), and may change.
struct EntityState {
  std::string id;
  Json::object_t fields;                           // each field's value
  std::map<std::string, Hlc, std::less<>> stamps;  // the stamp of each field's write
  std::set<std::string, std::less<>> edited;       // fields whose write was an edit
  bool deleted = false;                            // "deleted" is JSON true

  friend bool operator==(const EntityState&, const EntityState&) = default;
};

// A field's winning value, kept as text rather than as a tree of values: a
// library holds hundreds of thousands of them, and most are only ever written
// out again or looked at as texts. A JSON text is kept as its characters, any
// other value as the compact JSON that write_json gives for it.
class FieldValue {
 public:
  FieldValue() : written_("null") {}
  explicit FieldValue(const Json& value);
  // The same, taking a text's characters over.
  explicit FieldValue(Json&& value);
  // The value whose JSON text is `json`, exactly as the quick reader took it.
  static FieldValue from_json_text(std::string_view json);

  bool is_text() const { return text_; }
  // The characters of a JSON text; for any other value, its compact JSON.
  const std::string& text() const { return written_; }
  // The compact JSON of a value that is not a text.
  const std::string& json_text() const { return written_; }
  bool is_true() const { return !text_ && written_ == "true"; }
  // The value, built afresh.
  Json json() const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;
  friend bool operator==(const FieldValue& a, const Json& b) { return a.json() == b; }

 private:
  FieldValue(std::string written, bool text) : written_(std::move(written)), text_(text) {}

  std::string written_;
  bool text_ = false;
};

// A small map from field name to V, ordered by the bytes of the names: a sorted
// list, which a thing's dozen fields fill for a fraction of a tree's nodes.
template <class V>
class FieldMap {
 public:
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = typename std::vector<value_type>::iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  const_iterator find(std::string_view name) const {
    auto it = lower_bound(name);
    return it != end() && it->first == name ? it : end();
  }
  bool contains(std::string_view name) const { return find(name) != end(); }
  // The value of `name`, which must be there.
  const V& at(std::string_view name) const {
    auto it = find(name);
    assert(it != end());
    return it->second;
  }
  // Sets `name` to `value`; the slot of `name`, which stays until the next change.
  V& assign(std::string_view name, V value) {
    auto it = lower_bound_mut(name);
    if (it != items_.end() && it->first == name) {
      it->second = std::move(value);
    } else {
      it = items_.emplace(it, std::string(name), std::move(value));
    }
    return it->second;
  }
  // The slot of `name`, or null.
  V* slot(std::string_view name) {
    auto it = lower_bound_mut(name);
    return it != items_.end() && it->first == name ? &it->second : nullptr;
  }

  friend bool operator==(const FieldMap&, const FieldMap&) = default;

 private:
  const_iterator lower_bound(std::string_view name) const {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const value_type& item, std::string_view n) { return item.first < n; });
  }
  iterator lower_bound_mut(std::string_view name) {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const value_type& item, std::string_view n) { return item.first < n; });
  }

  std::vector<value_type> items_;
};

// The replayed state of one work, collection, note, attachment, membership or
// pair, as replay leaves it: each field's winning value kept as text.
struct ReplayedEntity {
  std::string id;
  FieldMap<FieldValue> fields;                // each field's winning value
  FieldMap<Hlc> stamps;                       // the stamp of each winning write
  std::set<std::string, std::less<>> edited;  // fields whose winning write was an edit
  bool deleted = false;                       // the winning "deleted" is JSON true

  friend bool operator==(const ReplayedEntity&, const ReplayedEntity&) = default;
};

// The thing with its values built, for a reader that wants them all.
EntityState built_entity(const ReplayedEntity& thing);
// The thing kept as replay keeps it; built_entity gives it back.
ReplayedEntity replayed_entity(const EntityState& thing);

// Every map and set is ordered by the bytes of its keys; readers walk works and
// pairs in that order and rely on it.
using EntityMap = std::map<std::string, ReplayedEntity, std::less<>>;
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
  ReplayedEntity& thing(EntityKind kind, std::string_view id, bool& aside);
  // Takes the entry's stamp for its field unless a later one holds it; false then.
  bool write(ReplayedEntity& thing, const EntryView& entry);
  void set_value(ReplayedEntity& thing, const EntryView& entry, FieldValue value);
  void add_author(const EntryView& entry, const FieldValue& value);
  bool of_purged_work(const ReplayedEntity& thing) const;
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
  ReplayedEntity* last_ = nullptr;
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
