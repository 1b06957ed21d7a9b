/*
 * Builds the CSL view of a work from the replayed library state: a redirect maps a member work to
 * its group's view id, and the group lists its members. work_to_csl gathers the members' replayed
 * states, splits them into published records and secondary versions (preprints and, beside a
 * published record, plain documents), and folds their fields so that the latest stamp per field
 * wins. When both kinds are present, the published record's fields override, preprint edits
 * stamped after the join win back, and the preprints' DOI and URL become "_related" links. The
 * helpers read fields and stamps from either replayed or folded state.
 */
#include "vesk/cite/curation/works.hpp"

#include <algorithm>

#include "vesk/cite/curation/doi.hpp"

namespace vesk::cite {
namespace {

bool member_is(const ReplayedEntity& thing, std::string_view name, std::string_view text) {
  auto value = entity_text(thing, name);
  return value && *value == text;
}

bool has_preprint_doi(const ReplayedEntity& work) {
  auto doi = entity_text(work, "DOI");
  return doi && is_preprint_doi(*doi);
}

// The published record of a group: a journal article, a chapter and the like,
// told by its container.
bool is_published(const ReplayedEntity& work) {
  // A work with no fields is never published, and a DOI that is_preprint_doi accepts rules it out
  // even when a container-title is present.
  return !work.fields().empty() && !member_is(work, "type", "preprint") &&
         !member_is(work, "type", "document") && !has_preprint_doi(work) &&
         work.fields().contains("container-title");
}

// A "document" counts as secondary only beside a published record, so a group of documents alone
// keeps them all as primaries.
bool is_secondary(const ReplayedEntity& work, bool group_has_published) {
  return member_is(work, "type", "preprint") || has_preprint_doi(work) ||
         (group_has_published && member_is(work, "type", "document"));
}

const Hlc* stamp_of(const EntityState& thing, std::string_view name) {
  auto it = thing.stamps.find(name);
  return it == thing.stamps.end() ? nullptr : &it->second;
}

std::optional<Hlc> stamp_of(const ReplayedEntity& thing, std::string_view name) {
  auto it = thing.stamps().find(name);
  if (it == thing.stamps().end()) return std::nullopt;
  return it->second;
}

// A null stamp leaves any stamp already held for the name in place while the value changes.
void take_member(EntityState& view, const std::string& name, Json value, const Hlc* stamp) {
  view.fields[name] = std::move(value);
  if (stamp != nullptr) view.stamps[name] = *stamp;
}

// The latest "relation" stamp of the live "same" pairs whose halves are both
// members: the moment the group's preprint and published version were joined.
std::optional<Hlc> relation_stamp(const LibraryState& state,
                                  const std::vector<std::string>& members) {
  auto is_member = [&](std::string_view id) {
    // binary_search needs `members` in ascending order.
    return std::binary_search(members.begin(), members.end(), id);
  };
  std::optional<Hlc> latest;
  auto consider = [&](const std::string& id, const ReplayedEntity& pair) {
    std::size_t colon = id.find(':');
    // Only live pairs with relation "same" and an "a:b" id count; both halves must be in the
    // group.
    if (colon == std::string::npos || pair.deleted || !member_is(pair, "relation", "same")) return;
    if (!is_member(std::string_view(id).substr(0, colon)) ||
        !is_member(std::string_view(id).substr(colon + 1))) {
      return;
    }
    auto stamp = stamp_of(pair, "relation");
    if (stamp && (!latest || *latest < *stamp)) latest = *stamp;
  };
  // Look the member pairs up when that is cheaper than walking every pair.
  if (members.size() * members.size() <= state.pairs.size()) {
    for (const std::string& a : members) {
      for (const std::string& b : members) {
        auto it = state.pairs.find(a + ":" + b);
        if (it != state.pairs.end()) consider(it->first, it->second);
      }
    }
  } else {
    for (const auto& [id, pair] : state.pairs) consider(id, pair);
  }
  return latest;
}

void union_keys(const std::vector<const ReplayedEntity*>& states, Json::array_t& keys) {
  for (const ReplayedEntity* work : states) {
    auto list = entity_field(*work, "keys");
    if (!list || !list->is_array()) continue;
    // Each key from a source appears once; keys already gathered, including those from earlier
    // calls on the same array, keep their place.
    for (Json& key : *list) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
  }
}

}  // namespace

std::string resolve_work_id(const LibraryState& state, std::string_view id) {
  auto it = state.redirects.find(id);
  // An id with no redirect is its own view id.
  return it == state.redirects.end() ? std::string(id) : it->second;
}

std::vector<std::string> view_ids(const LibraryState& state) {
  IdSet ids;
  for (const auto& [id, work] : state.works) ids.insert(resolve_work_id(state, id));
  return {ids.begin(), ids.end()};
}

std::vector<std::string> group_members(const LibraryState& state, std::string_view id) {
  auto redirect = state.redirects.find(id);
  // A redirect whose group is absent falls back to the id alone.
  if (redirect != state.redirects.end()) {
    auto group = state.groups.find(redirect->second);
    if (group != state.groups.end()) return group->second;
  }
  return {std::string(id)};
}

std::vector<const ReplayedEntity*> group_states(const LibraryState& state,
                                                const std::vector<std::string>& ids) {
  std::vector<const ReplayedEntity*> states;
  // Ids with no replayed work are dropped, so the result can be shorter than `ids`, or empty.
  for (const std::string& id : ids) {
    auto it = state.works.find(id);
    if (it != state.works.end()) states.push_back(&it->second);
  }
  return states;
}

const Json* entity_field(const EntityState& thing, std::string_view name) {
  auto it = thing.fields.find(name);
  return it == thing.fields.end() ? nullptr : &it->second;
}

const std::string* entity_text(const EntityState& thing, std::string_view name) {
  const Json* value = entity_field(thing, name);
  // A field that is present but not a string reads as null, the same as a missing one.
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<Json> entity_field(const ReplayedEntity& thing, std::string_view name) {
  auto it = thing.fields().find(name);
  if (it == thing.fields().end()) return std::nullopt;
  return it->second.json();
}

std::optional<std::string_view> entity_text(const ReplayedEntity& thing, std::string_view name) {
  auto it = thing.fields().find(name);
  if (it == thing.fields().end() || !it->second.is_text()) return std::nullopt;
  return it->second.text();
}

void fold_states(const std::vector<const ReplayedEntity*>& sources, EntityState& target,
                 std::initializer_list<std::string_view> excluded) {
  for (const ReplayedEntity* source : sources) {
    for (const auto& [name, value] : source->fields()) {
      if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
      const std::optional<Hlc> stamp = stamp_of(*source, name);
      // A field with no stamp never enters the target.
      if (!stamp) continue;
      const Hlc* held = stamp_of(target, name);
      // Only a strictly later stamp replaces a held one; on a tie the earlier source keeps the
      // field.
      if (held != nullptr && !(*held < *stamp)) continue;
      const std::string key(name);
      take_member(target, key, value.json(), &*stamp);
      // The edited mark follows whichever source won the field.
      if (source->is_edited(name)) {
        target.edited.insert(key);
      } else {
        target.edited.erase(key);
      }
    }
  }
}

std::optional<Json> related_version(const ReplayedEntity& version,
                                    const std::optional<std::string>& published_doi) {
  Json link = Json::object();
  if (auto doi = entity_text(version, "DOI")) {
    auto own = normalise_doi(*doi);
    // Both DOIs are compared after normalise_doi; when neither normalises, both are empty and no
    // DOI is written.
    auto published = published_doi ? normalise_doi(*published_doi) : std::nullopt;
    // Neither a DOI: nothing to tell apart. The same DOI: no second link to it.
    if (own != published) link["DOI"] = *doi;
  }
  if (auto url = entity_text(version, "URL")) link["URL"] = *url;
  // With no distinct DOI and no URL there is nothing to link, so the version gives no entry.
  if (link.empty()) return std::nullopt;
  link["relation"] = "preprint";
  return link;
}

Json::array_t related_versions(const std::vector<const ReplayedEntity*>& versions,
                               const std::optional<std::string>& published_doi) {
  Json::array_t links;
  for (const ReplayedEntity* version : versions) {
    if (auto link = related_version(*version, published_doi)) links.push_back(std::move(*link));
  }
  return links;
}

// Returns `start` raised to the latest DOI or URL stamp among the states, or unchanged when none
// is later.
Hlc latest_link_stamp(const std::vector<const ReplayedEntity*>& states, Hlc start) {
  for (const ReplayedEntity* state : states) {
    for (std::string_view name : {"DOI", "URL"}) {
      auto stamp = stamp_of(*state, name);
      if (stamp && start < *stamp) start = *stamp;
    }
  }
  return start;
}

std::optional<EntityState> work_to_csl(const LibraryState& state, std::string_view id) {
  const std::vector<std::string> members = group_members(state, id);
  const std::vector<const ReplayedEntity*> states = group_states(state, members);
  // A group with no replayed member has no view.
  if (states.empty()) return std::nullopt;

  EntityState view;
  view.id = resolve_work_id(state, id);
  const bool has_published = std::any_of(
      states.begin(), states.end(), [](const ReplayedEntity* work) { return is_published(*work); });
  std::vector<const ReplayedEntity*> primaries;
  std::vector<const ReplayedEntity*> secondaries;
  for (const ReplayedEntity* work : states) {
    (is_secondary(*work, has_published) ? secondaries : primaries).push_back(work);
  }

  // A group of one kind folds every field of every member with nothing excluded.
  if (primaries.empty() || secondaries.empty()) {
    fold_states(states, view, {});
  } else {
    // The secondaries fill what the published record lacks; their DOI and URL
    // go only into the related versions.
    fold_states(secondaries, view, {"DOI", "URL"});
    // Kept before the published fields override, so the preprint edits can be found again below.
    const EntityState folded_secondaries = view;

    EntityState published;
    fold_states(primaries, published, {});
    std::optional<std::string> published_doi;
    if (const std::string* doi = entity_text(published, "DOI")) published_doi = *doi;
    for (const auto& [name, value] : published.fields) {
      // The published record's fields replace the secondaries' whatever their stamps.
      take_member(view, name, value, stamp_of(published, name));
    }

    // What the person edited on a preprint after the two were joined wins.
    if (auto joined = relation_stamp(state, members)) {
      for (const auto& [name, value] : folded_secondaries.fields) {
        const Hlc* stamp = stamp_of(folded_secondaries, name);
        // Only fields marked edited on a secondary and stamped strictly after the join are
        // candidates.
        if (stamp == nullptr || !folded_secondaries.edited.contains(name) || !(*joined < *stamp)) {
          continue;
        }
        const Hlc* shown = stamp_of(view, name);
        // Such an edit still yields to a published field stamped later, or equal.
        if (shown == nullptr || *shown < *stamp) take_member(view, name, value, stamp);
      }
    }

    Json::array_t links = related_versions(secondaries, published_doi);
    if (!links.empty()) {
      view.fields["_related"] = std::move(links);
      // The first DOI or URL stamp found only seeds latest_link_stamp, which raises it to the
      // latest, so "_related" carries the newest link stamp among the secondaries.
      std::optional<Hlc> first;
      for (const ReplayedEntity* work : secondaries) {
        for (std::string_view name : {"DOI", "URL"}) {
          auto stamp = stamp_of(*work, name);
          if (stamp && !first) first = *stamp;
        }
      }
      if (first) {
        view.stamps["_related"] = latest_link_stamp(secondaries, *first);
      } else {
        // With links but no stamped DOI or URL, any "_related" stamp left from folding is dropped.
        view.stamps.erase("_related");
      }
    }

    // The primaries' keys come first, then the secondaries' new ones; this replaces any "keys"
    // field folded above.
    Json::array_t keys;
    union_keys(primaries, keys);
    union_keys(secondaries, keys);
    if (!keys.empty()) view.fields["keys"] = std::move(keys);
  }

  // The view is deleted as soon as any one member is.
  view.deleted = std::any_of(states.begin(), states.end(),
                             [](const ReplayedEntity* work) { return work->deleted; });
  return view;
}

}  // namespace vesk::cite
