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

// A const entry's value is copied; an entry handed over gives its value up.
Json value_of(const Entry& entry) { return entry.value; }
Json value_of(Entry& entry) { return std::move(entry.value); }

class Replay {
 public:
  template <class E>
  void apply(E& entry) {
    if (entry.schema >= 2) return;
    switch (entry.entity.kind) {
      case EntityKind::Other:
        return;
      case EntityKind::Log:
        if (entry.field == "author") add_author(entry, value_of(entry));
        return;
      case EntityKind::Work:
        if (entry.field == "purged" && is_true(entry.value)) state_.purged_works.insert(entry.id);
        break;
      default:
        break;
    }
    write(thing(entry.entity.kind, entry.id), entry, value_of(entry));
  }

  LibraryState finish() {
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

  EntityState& thing(EntityKind kind, const std::string& id) {
    // The entries of one thing mostly come one after another (an import or an
    // edit writes its fields in one append), so the last thing is tried first.
    if (last_ != nullptr && last_kind_ == kind && last_->id == id) return *last_;
    EntityMap& map = kind_map(kind);
    auto it = map.lower_bound(id);
    if (it == map.end() || it->first != id) {
      it = map.emplace_hint(it, id, EntityState{});
      it->second.id = id;
    }
    last_kind_ = kind;
    last_ = &it->second;
    return *last_;
  }

  static void write(EntityState& thing, const Entry& entry, Json value) {
    auto [stamp, fresh] = thing.stamps.try_emplace(entry.field, entry.hlc);
    if (!fresh) {
      // Equal stamps let the entry through, so the later one in replay order wins.
      if (entry.hlc < stamp->second) return;
      stamp->second = entry.hlc;
    }
    if (entry.field == "deleted") thing.deleted = is_true(value);
    thing.fields[entry.field] = std::move(value);
    auto origin = entry.extra.find("origin");
    if (origin != entry.extra.end() && is_text(origin->second, "edit")) {
      thing.edited.insert(entry.field);
    } else if (!thing.edited.empty()) {
      thing.edited.erase(entry.field);
    }
  }

  void add_author(const Entry& entry, Json value) {
    LogAuthor author{entry.hlc, std::nullopt};
    if (value.is_string()) author.name = std::move(value.get_ref<std::string&>());
    state_.log_authors[entry.id].push_back(std::move(author));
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

template <class E>
LibraryState replay_in_stamp_order(std::vector<E*> order) {
  auto earlier = [](const E* a, const E* b) { return a->hlc < b->hlc; };
  // Logs come sorted from reading; check before paying for a sort.
  if (!std::is_sorted(order.begin(), order.end(), earlier)) {
    std::stable_sort(order.begin(), order.end(), earlier);
  }
  Replay replay;
  for (E* entry : order) replay.apply(*entry);
  return replay.finish();
}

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
  std::vector<const Entry*> order;
  order.reserve(entries.size());
  for (const Entry& entry : entries) order.push_back(&entry);
  return replay_in_stamp_order(std::move(order));
}

LibraryState replay_entries(std::vector<Entry>&& entries) {
  std::vector<Entry*> order;
  order.reserve(entries.size());
  for (Entry& entry : entries) order.push_back(&entry);
  return replay_in_stamp_order(std::move(order));
}

Result<LibraryState> load_library_state(const Library& library) {
  auto logs = read_device_logs(log_folder(library.path));
  if (!logs) return std::move(logs).error();
  return replay_entries(std::move(logs->entries));
}

Result<LibraryRead> read_library(const Library& library, std::uint64_t now) {
  auto logs = read_device_logs(log_folder(library.path));
  if (!logs) return std::move(logs).error();
  Hlc clock = fold_library_clock(library.device, logs->entries, now);
  return LibraryRead{replay_entries(std::move(logs->entries)), std::move(clock)};
}

}  // namespace vesk::cite
