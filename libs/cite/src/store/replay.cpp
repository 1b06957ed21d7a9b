#include "vesk/cite/store/replay.hpp"

#include <algorithm>
#include <cassert>
#include <compare>
#include <iterator>
#include <utility>

#include "vesk/cite/store/log_pieces.hpp"

namespace vesk::cite {
namespace {

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The text of a field, or nothing when it is absent or not a text. The view
// lives as long as the thing is unchanged.
std::optional<std::string_view> text_field(const ReplayedEntity& thing, std::string_view name) {
  auto it = thing.fields().find(name);
  if (it == thing.fields().end() || !it->second.is_text()) return std::nullopt;
  return it->second.text();
}

bool has_relation(const ReplayedEntity& pair, std::string_view relation) {
  auto text = text_field(pair, "relation");
  return !pair.deleted && text && *text == relation;
}

// The two work ids of a pair id, split at its first ':'.
std::optional<std::pair<std::string_view, std::string_view>> pair_halves(std::string_view id) {
  std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair(id.substr(0, colon), id.substr(colon + 1));
}

// Whether the entry's value is the JSON value true, read from its text.
bool is_true(const EntryView& entry) {
  return entry.whole != nullptr ? is_true(entry.whole->value) : entry.value == "true";
}

EntityMap& kind_map(LibraryState& state, EntityKind kind) {
  switch (kind) {
    case EntityKind::Work:
      return state.works;
    case EntityKind::Collection:
      return state.collections;
    case EntityKind::Note:
      return state.notes;
    case EntityKind::Attachment:
      return state.attachments;
    case EntityKind::Membership:
      return state.memberships;
    default:
      return state.pairs;
  }
}

// Notes, memberships and attachments name their work, and leave with it.
bool follows_its_work(EntityKind kind) {
  return kind == EntityKind::Note || kind == EntityKind::Membership ||
         kind == EntityKind::Attachment;
}

constexpr std::size_t kWorkFields = 16;
constexpr std::size_t kWorkText = 1024;

bool of_purged_pair(const IdSet& purged, std::string_view id) {
  auto halves = pair_halves(id);
  return halves && (purged.contains(halves->first) || purged.contains(halves->second));
}

// Whether the JSON text at `at` is what writing its value compactly gives: no
// white space, no escapes, integers only (never "-0"), the members of each
// object in ascending byte order of their names and none twice. Steps past it.
// A text that is not may still be a fine value; it is then written afresh.
bool is_written_form(std::string_view text, std::size_t& at) {
  auto plain_string = [&](std::string_view* out) {
    if (at >= text.size() || text[at] != '"') return false;
    const std::size_t begin = ++at;
    // A plain loop: find_first_of calls memchr once for every byte.
    std::size_t end = begin;
    while (end < text.size() && text[end] != '"' && text[end] != '\\') ++end;
    if (end == text.size() || text[end] != '"') return false;
    if (out != nullptr) *out = text.substr(begin, end - begin);
    at = end + 1;
    return true;
  };
  auto take = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  if (at >= text.size()) return false;
  switch (text[at]) {
    case '"':
      return plain_string(nullptr);
    case '{': {
      ++at;
      if (take('}')) return true;
      std::string_view previous;
      bool first = true;
      do {
        std::string_view name;
        if (!plain_string(&name) || (!first && !(previous < name)) || !take(':') ||
            !is_written_form(text, at)) {
          return false;
        }
        previous = name;
        first = false;
      } while (take(','));
      return take('}');
    }
    case '[':
      ++at;
      if (take(']')) return true;
      do {
        if (!is_written_form(text, at)) return false;
      } while (take(','));
      return take(']');
    case 't':
    case 'f':
    case 'n':
      for (std::string_view word : {"true", "false", "null"}) {
        if (text.substr(at, word.size()) == word) {
          at += word.size();
          return true;
        }
      }
      return false;
    default: {
      const std::size_t begin = at;
      if (take('-') && at < text.size() && text[at] == '0') return false;
      const std::size_t digits = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == digits || at - digits > 18 || (at - digits > 1 && text[digits] == '0'))
        return false;
      if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) return false;
      return at > begin;
    }
  }
}

// The compact JSON of a value, as the writers of replies and logs give it.
std::string written_form(const Json& value) { return write_lossy_json(value); }

}  // namespace

KeptValue KeptValue::of(const Json& value) {
  if (value.is_string()) return {value.get_ref<const std::string&>(), true};
  return {written_form(value), false};
}

KeptValue KeptValue::from_json_text(std::string_view json) {
  std::size_t end = 0;
  if (json.starts_with('"')) {
    if (is_written_form(json, end) && end == json.size()) {
      return {std::string(json.substr(1, json.size() - 2)), true};
    }
    std::string text;
    QuickJsonReader reader(json);
    if (reader.read_string(text)) return {std::move(text), true};
  } else if (is_written_form(json, end) && end == json.size()) {
    return {std::string(json), false};
  }
  // A text the quick reader took but that is written otherwise: built and
  // written again, as its value would be.
  Json value;
  QuickJsonReader reader(json);
  if (reader.read_value(value, 1)) return of(value);
  auto read = read_json(json);
  assert(read);
  return of(read ? *read : Json());
}

Json FieldValue::json() const {
  if (text_) return Json(std::string(written_));
  Json value;
  QuickJsonReader reader(written_);
  if (reader.read_value(value)) return value;
  // Fractions and exponents are read_json's to read.
  auto read = read_json(written_);
  assert(read);
  return read ? std::move(read).value() : Json();
}

const ReplayedEntity::Slot* ReplayedEntity::find_slot(std::string_view name) const {
  auto it = std::lower_bound(
      slots_.begin(), slots_.end(), name,
      [this](const Slot& slot, std::string_view n) { return this->name(slot) < n; });
  return it != slots_.end() && this->name(*it) == name ? &*it : nullptr;
}

ReplayedEntity::Slot& ReplayedEntity::slot_of(std::string_view name) {
  auto it = std::lower_bound(
      slots_.begin(), slots_.end(), name,
      [this](const Slot& slot, std::string_view n) { return this->name(slot) < n; });
  if (it != slots_.end() && this->name(*it) == name) return *it;
  Slot slot;
  slot.name_size = static_cast<std::uint32_t>(name.size());
  const std::ptrdiff_t at = it - slots_.begin();
  slot.name_at = keep(name);  // may compact, which leaves the order
  return *slots_.insert(slots_.begin() + at, slot);
}

std::uint32_t ReplayedEntity::keep(std::string_view bytes) {
  if (dead_ > 64 && dead_ > text_.size() / 2) compact();
  // Invariant: a thing's text stays below 4 GiB, as no log line comes near it.
  assert(text_.size() + bytes.size() <= UINT32_MAX);
  const auto at = static_cast<std::uint32_t>(text_.size());
  text_.append(bytes);
  return at;
}

void ReplayedEntity::put_value(Slot& slot, std::string_view bytes, bool text) {
  const bool had = (slot.flags & kHasValue) != 0;
  if (had && bytes.size() <= slot.value_size) {
    // The old bytes are the slot's alone, so the new ones may go over them.
    text_.replace(slot.value_at, bytes.size(), bytes);
    dead_ += slot.value_size - static_cast<std::uint32_t>(bytes.size());
  } else {
    // Kept first: a compaction meanwhile moves the old bytes as live ones.
    slot.value_at = keep(bytes);
    if (had) dead_ += slot.value_size;
  }
  slot.value_size = static_cast<std::uint32_t>(bytes.size());
  slot.flags = static_cast<std::uint8_t>((slot.flags & ~kText) | kHasValue | (text ? kText : 0));
}

void ReplayedEntity::put_stamp(Slot& slot, const Hlc& stamp) {
  slot.ms = stamp.ms;
  slot.count = stamp.count;
  const bool had = (slot.flags & kHasStamp) != 0;
  if (had && piece(slot.device_at, slot.device_size) == stamp.device) return;
  // Devices repeat across a thing's fields: the text of another stamp serves.
  for (const Slot& other : slots_) {
    if ((other.flags & kHasStamp) != 0 && &other != &slot &&
        piece(other.device_at, other.device_size) == stamp.device) {
      slot.device_at = other.device_at;
      slot.device_size = other.device_size;
      slot.flags |= kHasStamp;
      return;
    }
  }
  // A device's text may be shared, so an old one is left where it is.
  slot.device_size = static_cast<std::uint32_t>(stamp.device.size());
  slot.device_at = keep(stamp.device);
  slot.flags |= kHasStamp;
}

void ReplayedEntity::compact() {
  std::string fresh;
  fresh.reserve(text_.size() - dead_);
  auto move = [&](std::uint32_t& at, std::uint32_t size) {
    const std::string_view bytes = piece(at, size);
    at = static_cast<std::uint32_t>(fresh.size());
    fresh.append(bytes);
  };
  for (Slot& slot : slots_) {
    move(slot.name_at, slot.name_size);
    if ((slot.flags & kHasValue) != 0) move(slot.value_at, slot.value_size);
    if ((slot.flags & kHasStamp) != 0) move(slot.device_at, slot.device_size);
  }
  text_ = std::move(fresh);
  dead_ = 0;
}

void ReplayedEntity::set_value(std::string_view name, const Json& value) {
  KeptValue kept = KeptValue::of(value);
  put_value(slot_of(name), kept.written, kept.text);
}

void ReplayedEntity::put_json_text(Slot& slot, std::string_view json) {
  std::size_t end = 0;
  // Nearly every value is kept as it was written, straight from the line.
  if (json.starts_with('"')) {
    if (is_written_form(json, end) && end == json.size()) {
      put_value(slot, json.substr(1, json.size() - 2), true);
      return;
    }
  } else if (is_written_form(json, end) && end == json.size()) {
    put_value(slot, json, false);
    return;
  }
  const KeptValue kept = KeptValue::from_json_text(json);
  put_value(slot, kept.written, kept.text);
}

void ReplayedEntity::set_value_from_json_text(std::string_view name, std::string_view json) {
  put_json_text(slot_of(name), json);
}

void ReplayedEntity::set_stamp(std::string_view name, const Hlc& stamp) {
  put_stamp(slot_of(name), stamp);
}

void ReplayedEntity::set_edited(std::string_view name, bool edited) {
  if (!edited && find_slot(name) == nullptr) return;
  Slot& slot = slot_of(name);
  slot.flags = static_cast<std::uint8_t>(edited ? slot.flags | kEdited : slot.flags & ~kEdited);
}

bool operator==(const ReplayedEntity& a, const ReplayedEntity& b) {
  return a.id == b.id && a.deleted == b.deleted && std::ranges::equal(a.fields(), b.fields()) &&
         std::ranges::equal(a.stamps(), b.stamps()) && std::ranges::equal(a.edited(), b.edited());
}

EntityState built_entity(const ReplayedEntity& thing) {
  EntityState built;
  built.id = thing.id;
  for (const auto& [name, value] : thing.fields()) built.fields.emplace(name, value.json());
  for (const auto& [name, stamp] : thing.stamps()) built.stamps.emplace(name, stamp);
  for (const auto& [name, edited] : thing.edited()) built.edited.emplace(name);
  built.deleted = thing.deleted;
  return built;
}

ReplayedEntity replayed_entity(const EntityState& thing) {
  ReplayedEntity kept;
  kept.id = thing.id;
  for (const auto& [name, value] : thing.fields) kept.set_value(name, value);
  for (const auto& [name, stamp] : thing.stamps) kept.set_stamp(name, stamp);
  for (const std::string& name : thing.edited) kept.set_edited(name, true);
  kept.deleted = thing.deleted;
  return kept;
}

void Replay::apply_one(const EntryView& entry) {
  if (entry.schema >= 2) return;
  const EntityKind kind = entry.kind;
  switch (kind) {
    case EntityKind::Other:
      return;
    case EntityKind::Log:
      if (entry.field == "author") add_author(entry);
      return;
    case EntityKind::Work:
      if (entry.field == "purged" && is_true(entry) &&
          state_.purged_works.emplace(entry.id).second) {
        newly_purged_.emplace_back(entry.id);
      }
      // A purged work never comes back, so nothing written to it can matter.
      if (!state_.purged_works.empty() && state_.purged_works.contains(entry.id)) return;
      if (entry.field == "redirect_to") {
        redirecting_.emplace(entry.id);
        regroup_ = true;
      }
      break;
    case EntityKind::Pair:
      if (!state_.purged_works.empty() && of_purged_pair(state_.purged_works, entry.id)) return;
      if (entry.field == "relation" || entry.field == "deleted") regroup_ = true;
      break;
    default:
      break;
  }
  bool aside = false;
  ReplayedEntity& target = thing(kind, entry.id, aside);
  // A work has a dozen fields or so, written one after another: room for them
  // at once saves growing the lists step by step. Not before the second, for a
  // piece of a log may hold one field alone of many works, which its first
  // piece holds the rest of.
  if (kind == EntityKind::Work && target.slots_.size() == 1 &&
      target.slots_.capacity() < kWorkFields) {
    target.reserve(kWorkFields, kWorkText);
  }
  if (!write(target, entry)) return;
  // Where it belongs is settled once the step is applied: a step that purges
  // looks at every thing then, so only things aside or a new "work" after an
  // earlier step's purge need to be named.
  if (follows_its_work(kind) &&
      (aside || (entry.field == "work" && !state_.purged_works.empty() && newly_purged_.empty()))) {
    to_place_.emplace_back(kind, std::string(entry.id));
  }
}

ReplayedEntity& Replay::thing(EntityKind kind, std::string_view id, bool& aside) {
  // The entries of one thing mostly come one after another (an import or an
  // edit writes its fields in one append), so the last thing is tried first.
  if (last_ != nullptr && last_kind_ == kind && last_->id == id) {
    aside = last_aside_;
    return *last_;
  }
  EntityMap& map = kind_map(state_, kind);
  auto it = map.lower_bound(id);
  aside = false;
  if (it == map.end() || it->first != id) {
    EntityMap* purged = nullptr;
    if (kind == EntityKind::Note) purged = &aside_notes_;
    if (kind == EntityKind::Membership) purged = &aside_memberships_;
    if (kind == EntityKind::Attachment) purged = &aside_attachments_;
    auto found = purged != nullptr ? purged->find(id) : map.end();
    if (purged != nullptr && found != purged->end()) {
      it = found;
      aside = true;
    } else {
      it = map.emplace_hint(it, std::string(id), ReplayedEntity{});
      it->second.id = id;
    }
  }
  last_kind_ = kind;
  last_ = &it->second;
  last_aside_ = aside;
  return *last_;
}

bool Replay::write(ReplayedEntity& thing, const EntryView& entry) {
  ReplayedEntity::Slot& slot = thing.slot_of(entry.field);
  if ((slot.flags & ReplayedEntity::kHasStamp) != 0) {
    const auto order = entry.hlc <=> thing.stamp(slot);
    if (order < 0) return false;
    // Equal stamps let the entry through, so the later one in replay order wins.
    if (order == 0) ++ties_;
  }
  // The slot stays where it is from here on: nothing below makes one.
  thing.put_stamp(slot, entry.hlc);
  if (entry.whole != nullptr) {
    const KeptValue kept = KeptValue::of(entry.whole->value);
    thing.put_value(slot, kept.written, kept.text);
  } else {
    thing.put_json_text(slot, entry.value);
  }
  if (entry.field == "deleted") thing.deleted = thing.value(slot).is_true();
  slot.flags = static_cast<std::uint8_t>(entry.edit ? slot.flags | ReplayedEntity::kEdited
                                                    : slot.flags & ~ReplayedEntity::kEdited);
  return true;
}

void Replay::add_author(const EntryView& entry) {
  LogAuthor author{entry.hlc, std::nullopt};
  if (entry.whole != nullptr) {
    if (entry.whole->value.is_string())
      author.name = entry.whole->value.get_ref<const std::string&>();
  } else if (entry.value.starts_with('"')) {
    author.name = KeptValue::from_json_text(entry.value).written;
  }
  place_author(entry.id, std::move(author));
}

void Replay::place_author(std::string_view id, LogAuthor author) {
  auto list = state_.log_authors.lower_bound(id);
  if (list == state_.log_authors.end() || list->first != id) {
    list = state_.log_authors.emplace_hint(list, std::string(id), std::vector<LogAuthor>{});
  }
  std::vector<LogAuthor>& authors = list->second;
  if (authors.empty() || authors.back().stamp < author.stamp) {
    authors.push_back(std::move(author));
    return;
  }
  // An entry of an earlier stamp given later goes to its place; of equal
  // stamps the one given later goes last.
  auto place =
      std::upper_bound(authors.begin(), authors.end(), author.stamp,
                       [](const Hlc& stamp, const LogAuthor& a) { return stamp < a.stamp; });
  if (place != authors.begin() && std::prev(place)->stamp == author.stamp) ++ties_;
  authors.insert(place, std::move(author));
}

void Replay::absorb_thing(ReplayedEntity& into, const ReplayedEntity& later) {
  for (const ReplayedEntity::Slot& from : later.slots_) {
    // Invariant: replay makes a slot only to write it, stamp and value both.
    assert((from.flags & ReplayedEntity::kHasStamp) != 0 &&
           (from.flags & ReplayedEntity::kHasValue) != 0);
    const std::string_view name = later.name(from);
    const Hlc stamp = later.stamp(from);
    ReplayedEntity::Slot& slot = into.slot_of(name);
    if ((slot.flags & ReplayedEntity::kHasStamp) != 0) {
      const auto order = stamp <=> into.stamp(slot);
      if (order < 0) continue;
      if (order == 0) ++ties_;
    }
    into.put_stamp(slot, stamp);
    const FieldValue value = later.value(from);
    into.put_value(slot, value.text(), value.is_text());
    if (name == "deleted") into.deleted = value.is_true();
    slot.flags = static_cast<std::uint8_t>((slot.flags & ~ReplayedEntity::kEdited) |
                                           (from.flags & ReplayedEntity::kEdited));
  }
}

void Replay::absorb(Replay&& later) {
  // Unsettled readings begun afresh set nothing aside and have nothing to place.
  assert(aside_notes_.empty() && aside_memberships_.empty() && aside_attachments_.empty());
  assert(later.aside_notes_.empty() && later.aside_memberships_.empty() &&
         later.aside_attachments_.empty() && to_place_.empty() && later.to_place_.empty());
  last_ = nullptr;
  ties_ += later.ties_;
  for (EntityKind kind : {EntityKind::Work, EntityKind::Collection, EntityKind::Note,
                          EntityKind::Attachment, EntityKind::Membership, EntityKind::Pair}) {
    EntityMap& into = kind_map(state_, kind);
    EntityMap& from = kind_map(later.state_, kind);
    for (auto it = from.begin(); it != from.end();) {
      auto next = std::next(it);
      // Ids mostly grow through a log, so a later piece's mostly go at the end.
      if (into.empty() || into.rbegin()->first < it->first) {
        into.insert(into.end(), from.extract(it));
        it = next;
        continue;
      }
      auto at = into.lower_bound(it->first);
      if (at != into.end() && at->first == it->first) {
        absorb_thing(at->second, it->second);
      } else {
        into.insert(at, from.extract(it));
      }
      it = next;
    }
  }
  // What a purge leaves out of the state is settled over everything, once.
  for (const std::string& id : later.state_.purged_works) {
    if (state_.purged_works.insert(id).second) newly_purged_.push_back(id);
  }
  redirecting_.merge(later.redirecting_);
  for (auto& [id, authors] : later.state_.log_authors) {
    for (LogAuthor& author : authors) place_author(id, std::move(author));
  }
  regroup_ = regroup_ || later.regroup_;
  blobs_changed_ = blobs_changed_ || later.blobs_changed_;
  later = Replay();
}

bool Replay::of_purged_work(const ReplayedEntity& thing) const {
  auto work = text_field(thing, "work");
  return work && state_.purged_works.contains(*work);
}

void Replay::settle() {
  // Things move between maps below; their nodes stay, but the shortcut must not.
  last_ = nullptr;
  if (!newly_purged_.empty()) {
    for (const std::string& id : newly_purged_) {
      state_.works.erase(id);
      redirecting_.erase(id);
    }
    newly_purged_.clear();
    auto set_aside = [this](EntityMap& from, EntityMap& to) {
      for (auto it = from.begin(); it != from.end();) {
        auto next = std::next(it);
        if (of_purged_work(it->second)) to.insert(from.extract(it));
        it = next;
      }
    };
    set_aside(state_.notes, aside_notes_);
    set_aside(state_.memberships, aside_memberships_);
    set_aside(state_.attachments, aside_attachments_);
    std::erase_if(state_.pairs, [this](const auto& item) {
      return of_purged_pair(state_.purged_works, item.first);
    });
    blobs_changed_ = true;
    regroup_ = true;
  }
  for (const auto& [kind, id] : to_place_) place(kind, id);
  to_place_.clear();
  if (blobs_changed_) {
    state_.purged_blobs.clear();
    for (const auto& [id, attachment] : aside_attachments_) {
      if (auto blob = text_field(attachment, "blob")) {
        state_.purged_blobs.emplace(*blob);
      }
    }
    blobs_changed_ = false;
  }
  if (regroup_) {
    state_.redirects.clear();
    state_.groups.clear();
    group();
    regroup_ = false;
  }
}

void Replay::place(EntityKind kind, const std::string& id) {
  EntityMap& live = kind_map(state_, kind);
  EntityMap& aside = kind == EntityKind::Note         ? aside_notes_
                     : kind == EntityKind::Membership ? aside_memberships_
                                                      : aside_attachments_;
  if (kind == EntityKind::Attachment) blobs_changed_ = true;
  if (auto it = live.find(id); it != live.end()) {
    if (of_purged_work(it->second)) aside.insert(live.extract(it));
  } else if (auto put = aside.find(id); put != aside.end() && !of_purged_work(put->second)) {
    live.insert(aside.extract(put));
  }
}

void Replay::group() {
  GroupParents parents;
  for (const auto& [id, pair] : state_.pairs) {
    if (!has_relation(pair, "same")) continue;
    if (auto halves = pair_halves(id)) join_group(parents, halves->first, halves->second);
  }
  // In id order, as a walk over every work would meet them.
  for (const std::string& id : redirecting_) {
    auto work = state_.works.find(id);
    if (work == state_.works.end()) continue;
    auto target = text_field(work->second, "redirect_to");
    if (target && !state_.purged_works.contains(*target)) {
      join_group(parents, id, *target);
    }
  }
  if (parents.empty()) return;
  IdSet conflicted;
  for (const auto& [id, pair] : state_.pairs) {
    if (!has_relation(pair, "distinct")) continue;
    auto halves = pair_halves(id);
    if (!halves || !parents.contains(halves->first) || !parents.contains(halves->second)) {
      continue;
    }
    std::string_view root = group_root(parents, halves->first);
    if (root == group_root(parents, halves->second)) conflicted.emplace(root);
  }
  // Ascending ids make every member list ascending, headed by its root.
  for (const auto& [id, parent] : parents) {
    std::string_view root = group_root(parents, id);
    if (conflicted.contains(root)) root = id;  // the whole group is undone
    state_.redirects.emplace_hint(state_.redirects.end(), id, root);
    state_.groups[std::string(root)].push_back(id);
  }
}

template <class E>
void Replay::apply_in_order(std::vector<E*> order) {
  auto earlier = [](const E* a, const E* b) { return a->hlc < b->hlc; };
  // Logs come sorted from reading; check before paying for a sort.
  if (!std::is_sorted(order.begin(), order.end(), earlier)) {
    std::stable_sort(order.begin(), order.end(), earlier);
  }
  for (E* entry : order) {
    apply_one(view_of(*entry));
  }
  settle();
}

void Replay::apply(const std::vector<Entry>& entries) {
  std::vector<const Entry*> order;
  order.reserve(entries.size());
  for (const Entry& entry : entries) order.push_back(&entry);
  apply_in_order(std::move(order));
}

void Replay::apply(std::vector<Entry>&& entries) {
  std::vector<Entry*> order;
  order.reserve(entries.size());
  for (Entry& entry : entries) order.push_back(&entry);
  apply_in_order(std::move(order));
}

// Invariant: the entries come in the order that read_device_logs sorts stably
// (files by name, lines in file order) into a replay begun afresh, and the step
// is settled once, after the last. A write then wins when no stamp later than
// its own holds its field, and of equal stamps the last one given wins; authors
// go to their places by stamp; purges and groups are settled over everything.
// That is what the same entries in stamp order give, without the sort.
Result<void> Replay::read_logs(const std::filesystem::path& log_dir, LibraryClock* clock) {
  assert(state_ == LibraryState{});
  if (auto read = read_logs_whole(log_dir, LogAccess::Listed, *this, clock); !read) {
    return std::move(read).error();
  }
  settle();
  return {};
}
LibraryState Replay::take() {
  LibraryState state = std::move(state_);
  *this = Replay();
  return state;
}

std::string_view group_root(const GroupParents& parents, std::string_view id) {
  auto it = parents.find(id);
  if (it == parents.end()) return id;
  while (it->second != it->first) {
    auto next = parents.find(it->second);
    if (next == parents.end()) return it->second;
    it = next;
  }
  return it->first;
}

void join_group(GroupParents& parents, std::string_view a, std::string_view b) {
  if (!parents.contains(a)) parents.emplace(a, a);
  if (!parents.contains(b)) parents.emplace(b, b);
  std::string_view ra = group_root(parents, a);
  std::string_view rb = group_root(parents, b);
  if (ra == rb) return;
  auto [smaller, greater] = std::minmax(ra, rb);
  parents.insert_or_assign(std::string(greater), std::string(smaller));
}

LibraryState replay_entries(const std::vector<Entry>& entries) {
  Replay replay;
  replay.apply(entries);
  return replay.take();
}

LibraryState replay_entries(std::vector<Entry>&& entries) {
  Replay replay;
  replay.apply(std::move(entries));
  return replay.take();
}

Result<LibraryState> load_library_state(const Library& library) {
  Replay replay;
  if (auto read = replay.read_logs(log_folder(library.path), nullptr); !read) {
    return std::move(read).error();
  }
  return replay.take();
}

}  // namespace vesk::cite
