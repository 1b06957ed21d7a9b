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

// A field's winning value as its thing keeps it: a view of the thing's text,
// valid until the thing changes or goes. A JSON text is kept as its characters,
// any other value as the compact JSON that write_json gives for it.
class FieldValue {
 public:
  FieldValue() : written_("null") {}
  FieldValue(std::string_view written, bool text) : written_(written), text_(text) {}

  bool is_text() const { return text_; }
  // The characters of a JSON text; for any other value, its compact JSON.
  std::string_view text() const { return written_; }
  // The compact JSON of a value that is not a text.
  std::string_view json_text() const { return written_; }
  bool is_true() const { return !text_ && written_ == "true"; }
  // The value, built afresh.
  Json json() const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;
  friend bool operator==(const FieldValue& a, const Json& b) { return a.json() == b; }

 private:
  std::string_view written_;
  bool text_ = false;
};

// The replayed state of one work, collection, note, attachment, membership or
// pair, as replay leaves it: for each field its winning value, the stamp of
// that write and whether it was an edit, in one list ordered by the bytes of
// the names. Every name, value and device id lives in one text of the thing's
// own: a library holds hundreds of thousands of fields, and a string of its
// own for each costs more than its characters.
class ReplayedEntity {
  struct Slot;

 public:
  std::string id;
  bool deleted = false;  // the winning "deleted" is JSON true

  // Iterates a thing's slots that hold a part, giving (name, part) pairs by
  // value. A view, its iterators and what they give live as long as the thing
  // does unchanged; `it->second` is a copy, whose address must not be kept.
  template <class Part>
  class View {
   public:
    using value_type = std::pair<std::string_view, typename Part::Type>;
    class iterator {
     public:
      using value_type = View::value_type;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const ReplayedEntity* thing, const Slot* at) : thing_(thing), at_(at) { settle(); }
      value_type operator*() const { return {thing_->name(*at_), Part::get(*thing_, *at_)}; }
      struct Arrow {
        value_type item;
        const value_type* operator->() const { return &item; }
      };
      Arrow operator->() const { return {**this}; }
      iterator& operator++() {
        ++at_;
        settle();
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        ++*this;
        return was;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      void settle() {
        const Slot* end = thing_->slots_.data() + thing_->slots_.size();
        while (at_ != end && !Part::has(*at_)) ++at_;
      }
      const ReplayedEntity* thing_ = nullptr;
      const Slot* at_ = nullptr;
    };

    explicit View(const ReplayedEntity& thing) : thing_(thing) {}
    iterator begin() const { return {&thing_, thing_.slots_.data()}; }
    iterator end() const { return {&thing_, thing_.slots_.data() + thing_.slots_.size()}; }
    bool empty() const { return begin() == end(); }
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }
    iterator find(std::string_view name) const {
      const Slot* slot = thing_.find_slot(name);
      return slot != nullptr && Part::has(*slot) ? iterator(&thing_, slot) : end();
    }
    bool contains(std::string_view name) const { return find(name) != end(); }
    // The part of `name`, which must be there.
    typename Part::Type at(std::string_view name) const {
      auto it = find(name);
      assert(it != end());
      return (*it).second;
    }

   private:
    const ReplayedEntity& thing_;
  };

  struct ValuePart {
    using Type = FieldValue;
    static bool has(const Slot& slot) { return (slot.flags & kHasValue) != 0; }
    static FieldValue get(const ReplayedEntity& thing, const Slot& slot) {
      return thing.value(slot);
    }
  };
  struct StampPart {
    using Type = Hlc;
    static bool has(const Slot& slot) { return (slot.flags & kHasStamp) != 0; }
    static Hlc get(const ReplayedEntity& thing, const Slot& slot) { return thing.stamp(slot); }
  };
  struct EditedPart {
    using Type = bool;
    static bool has(const Slot& slot) { return (slot.flags & kEdited) != 0; }
    static bool get(const ReplayedEntity&, const Slot&) { return true; }
  };

  // Each field's winning value.
  View<ValuePart> fields() const { return View<ValuePart>(*this); }
  // The stamp of each winning write.
  View<StampPart> stamps() const { return View<StampPart>(*this); }
  // The fields whose winning write was an edit.
  View<EditedPart> edited() const { return View<EditedPart>(*this); }
  bool is_edited(std::string_view name) const { return edited().contains(name); }

  // Sets a field's value, as a value or as its JSON text exactly as the quick
  // reader took it.
  void set_value(std::string_view name, const Json& value);
  void set_value_from_json_text(std::string_view name, std::string_view json);
  void set_stamp(std::string_view name, const Hlc& stamp);
  void set_edited(std::string_view name, bool edited);
  // Room for `fields` fields and `bytes` of their names, values and devices
  // without growing.
  void reserve(std::size_t fields, std::size_t bytes) {
    slots_.reserve(fields);
    text_.reserve(bytes);
  }

  // The same id, deletion, fields, stamps and edits.
  friend bool operator==(const ReplayedEntity& a, const ReplayedEntity& b);

 private:
  friend class Replay;
  static constexpr std::uint8_t kHasValue = 1;
  static constexpr std::uint8_t kHasStamp = 2;
  static constexpr std::uint8_t kEdited = 4;
  static constexpr std::uint8_t kText = 8;  // the value is a JSON text

  // Offsets into text_.
  struct Slot {
    std::uint64_t ms = 0;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t value_at = 0;
    std::uint32_t value_size = 0;
    std::uint32_t device_at = 0;
    std::uint32_t device_size = 0;
    std::uint16_t count = 0;
    std::uint8_t flags = 0;
  };

  std::string_view piece(std::uint32_t at, std::uint32_t size) const {
    return std::string_view(text_).substr(at, size);
  }
  std::string_view name(const Slot& slot) const { return piece(slot.name_at, slot.name_size); }
  FieldValue value(const Slot& slot) const {
    return FieldValue(piece(slot.value_at, slot.value_size), (slot.flags & kText) != 0);
  }
  Hlc stamp(const Slot& slot) const {
    return Hlc{std::string(piece(slot.device_at, slot.device_size)), slot.ms, slot.count};
  }
  const Slot* find_slot(std::string_view name) const;
  // The slot of `name`, made empty when missing; valid until the next one is made.
  Slot& slot_of(std::string_view name);
  // Puts `bytes` in the text; an offset into it.
  std::uint32_t keep(std::string_view bytes);
  // Sets the slot's value to `bytes`, over its old ones where they fit.
  void put_value(Slot& slot, std::string_view bytes, bool text);
  // Sets the slot's value to the value of the JSON text `json`.
  void put_json_text(Slot& slot, std::string_view json);
  void put_stamp(Slot& slot, const Hlc& stamp);
  // Writes the text anew once it holds more old bytes than live ones.
  void compact();

  std::vector<Slot> slots_;  // ordered by the bytes of the names
  std::string text_;
  std::uint32_t dead_ = 0;  // bytes of text_ that no slot points at
};

// A value written as the thing keeps it, for a caller that holds a value alone.
struct KeptValue {
  std::string written;
  bool text = false;
  // As set_value_from_json_text keeps the JSON text `json`.
  static KeptValue from_json_text(std::string_view json);
  static KeptValue of(const Json& value);
  FieldValue view() const { return FieldValue(written, text); }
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
  // read in place, in pieces side by side (read_logs_whole), and only the
  // values of winning writes are built. `clock`, if given, receives every entry's stamp. Fails as
  // read_device_logs does, and then the replay holds part of the logs.
  Result<void> read_logs(const std::filesystem::path& log_dir, LibraryClock* clock);

  // For a caller that reads the logs itself: one entry read in place, given as
  // read_logs gives them (to a replay begun afresh, files in name order, lines
  // in file order), then settle_reading() once after the last.
  void add_read(const EntryView& entry) { apply_one(entry); }
  void settle_reading() { settle(); }
  // Folds in a reading of entries that all come after this one's in read order
  // (a later piece of a log, or a later log), both unsettled readings begun
  // afresh: the result is what adding all of them here would have given, but
  // for ties(), which counts an equal stamp met between the two once per field.
  // `later` is left empty.
  void absorb(Replay&& later);

  const LibraryState& state() const { return state_; }
  // The state, leaving this replay empty.
  LibraryState take();
  // The equal stamps met since this replay began.
  std::uint64_t ties() const { return ties_; }

 private:
  template <class E>
  void apply_in_order(std::vector<E*> order);
  // Only a write that wins has its value read.
  void apply_one(const EntryView& entry);
  // Finds or makes the thing an entry writes; `aside` says it is one purged
  // with its work, kept out of the state in case its "work" changes.
  ReplayedEntity& thing(EntityKind kind, std::string_view id, bool& aside);
  // Writes the entry's stamp, edit mark and value unless a later stamp holds its field.
  bool write(ReplayedEntity& thing, const EntryView& entry);
  void add_author(const EntryView& entry);
  // Puts the author of the log `id` in its place by stamp, after those of equal stamps.
  void place_author(std::string_view id, LogAuthor author);
  // Folds `later`'s fields into `into`, as writes that come after its own.
  void absorb_thing(ReplayedEntity& into, const ReplayedEntity& later);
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
