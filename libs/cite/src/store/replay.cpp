#include "vesk/cite/store/replay.hpp"

#include <algorithm>
#include <utility>

namespace vesk::cite {
namespace {

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The text of a field, or nothing when it is absent or not a text.
const std::string* text_field(const EntityState& thing, std::string_view name) {
  auto it = thing.fields.find(name);
  if (it == thing.fields.end() || !it->second.is_string()) return nullptr;
  return &it->second.get_ref<const std::string&>();
}

bool has_relation(const EntityState& pair, std::string_view relation) {
  auto it = pair.fields.find("relation");
  return !pair.deleted && it != pair.fields.end() && is_text(it->second, relation);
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

// Invariant: entries come in the order that read_device_logs sorts stably (files
// by name, lines in file order), or in the order a caller gives. A write then
// wins when no stamp later than its own holds its field, and among equal stamps
// the last one given wins: what applying them in stamp order gives, without
// the sort. Only the lists of log authors need their order, and get it at the end.
class Replay {
 public:
  // `value_of()` gives the entry's value; it is called once, and only for a
  // write that wins, so a value that loses is never built.
  template <class ValueOf>
  void apply(const EntryView& entry, ValueOf&& value_of) {
    if (entry.schema >= 2) return;
    switch (entry.kind) {
      case EntityKind::Other:
        return;
      case EntityKind::Log:
        if (entry.field == "author") add_author(entry, value_of());
        return;
      case EntityKind::Work:
        if (entry.field == "purged" && is_true(entry)) state_.purged_works.emplace(entry.id);
        break;
      default:
        break;
    }
    write(thing(entry.kind, entry.id), entry, value_of);
  }

  LibraryState finish() {
    for (auto& [log, authors] : state_.log_authors) {
      auto earlier = [](const LogAuthor& a, const LogAuthor& b) { return a.stamp < b.stamp; };
      if (!std::is_sorted(authors.begin(), authors.end(), earlier)) {
        std::stable_sort(authors.begin(), authors.end(), earlier);
      }
    }
    purge();
    group();
    return std::move(state_);
  }

 private:
  EntityMap& kind_map(EntityKind kind) {
    switch (kind) {
      case EntityKind::Work:
        return state_.works;
      case EntityKind::Collection:
        return state_.collections;
      case EntityKind::Note:
        return state_.notes;
      case EntityKind::Attachment:
        return state_.attachments;
      case EntityKind::Membership:
        return state_.memberships;
      default:
        return state_.pairs;
    }
  }

  EntityState& thing(EntityKind kind, std::string_view id) {
    // The entries of one thing mostly come one after another (an import or an
    // edit writes its fields in one append), so the last thing is tried first.
    if (last_ != nullptr && last_kind_ == kind && last_->id == id) return *last_;
    EntityMap& map = kind_map(kind);
    auto it = map.lower_bound(id);
    if (it == map.end() || it->first != id) {
      it = map.emplace_hint(it, std::string(id), EntityState{});
      it->second.id = id;
    }
    last_kind_ = kind;
    last_ = &it->second;
    return *last_;
  }

  template <class ValueOf>
  static void write(EntityState& thing, const EntryView& entry, ValueOf& value_of) {
    auto stamp = thing.stamps.lower_bound(entry.field);
    if (stamp == thing.stamps.end() || stamp->first != entry.field) {
      thing.stamps.emplace_hint(stamp, std::string(entry.field), entry.hlc);
    } else {
      // Equal stamps let the entry through, so the later one given wins.
      if (entry.hlc < stamp->second) return;
      stamp->second = entry.hlc;
    }
    Json value = value_of();
    if (entry.field == "deleted") thing.deleted = is_true(value);
    auto field = thing.fields.lower_bound(entry.field);
    if (field == thing.fields.end() || field->first != entry.field) {
      thing.fields.emplace_hint(field, std::string(entry.field), std::move(value));
    } else {
      field->second = std::move(value);
    }
    if (entry.edit) {
      thing.edited.emplace(entry.field);
    } else if (!thing.edited.empty()) {
      if (auto it = thing.edited.find(entry.field); it != thing.edited.end()) {
        thing.edited.erase(it);
      }
    }
  }

  void add_author(const EntryView& entry, Json value) {
    LogAuthor author{entry.hlc, std::nullopt};
    if (value.is_string()) author.name = std::move(value.get_ref<std::string&>());
    auto it = state_.log_authors.lower_bound(entry.id);
    if (it == state_.log_authors.end() || it->first != entry.id) {
      it = state_.log_authors.emplace_hint(it, std::string(entry.id), std::vector<LogAuthor>{});
    }
    it->second.push_back(std::move(author));
  }

  bool of_purged_work(const EntityState& thing) const {
    const std::string* work = text_field(thing, "work");
    return work != nullptr && state_.purged_works.contains(*work);
  }

  void purge() {
    if (state_.purged_works.empty()) return;
    for (const std::string& id : state_.purged_works) state_.works.erase(id);
    auto of_purged = [this](const auto& item) { return of_purged_work(item.second); };
    std::erase_if(state_.notes, of_purged);
    std::erase_if(state_.memberships, of_purged);
    std::erase_if(state_.attachments, [this](const auto& item) {
      if (!of_purged_work(item.second)) return false;
      if (const std::string* blob = text_field(item.second, "blob")) {
        state_.purged_blobs.insert(*blob);
      }
      return true;
    });
    std::erase_if(state_.pairs, [this](const auto& item) {
      auto halves = pair_halves(item.first);
      return halves && (state_.purged_works.contains(halves->first) ||
                        state_.purged_works.contains(halves->second));
    });
  }

  void group() {
    GroupParents parents;
    for (const auto& [id, pair] : state_.pairs) {
      if (!has_relation(pair, "same")) continue;
      if (auto halves = pair_halves(id)) join_group(parents, halves->first, halves->second);
    }
    for (const auto& [id, work] : state_.works) {
      const std::string* target = text_field(work, "redirect_to");
      if (target != nullptr && !state_.purged_works.contains(*target)) {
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

  LibraryState state_;
  EntityKind last_kind_ = EntityKind::Other;
  EntityState* last_ = nullptr;
};

}  // namespace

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
  for (const Entry& entry : entries) {
    replay.apply(view_of(entry), [&] { return entry.value; });
  }
  return replay.finish();
}

LibraryState replay_entries(std::vector<Entry>&& entries) {
  Replay replay;
  for (Entry& entry : entries) {
    replay.apply(view_of(entry), [&] { return std::move(entry.value); });
  }
  return replay.finish();
}

Result<LibraryState> load_library_state(const Library& library) {
  Replay replay;
  auto read = read_log_entries(library.path / "log", [&](const EntryView& entry) {
    replay.apply(entry, [&] { return entry_value(entry); });
  });
  if (!read) return std::move(read).error();
  return replay.finish();
}

Result<LibraryRead> read_library(const Library& library, std::uint64_t now) {
  Replay replay;
  LibraryClockFold clock;
  auto read = read_log_entries(library.path / "log", [&](const EntryView& entry) {
    clock.add(entry.hlc);
    replay.apply(entry, [&] { return entry_value(entry); });
  });
  if (!read) return std::move(read).error();
  return LibraryRead{replay.finish(), clock.result(library.device, now)};
}

}  // namespace vesk::cite
