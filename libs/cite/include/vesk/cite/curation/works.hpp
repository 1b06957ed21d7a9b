#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/replay.hpp"

// Works as CSL-JSON items: one view of each group of works that are one work.
// When a group holds a published work and its preprint, the view is the
// published record with the preprint as a related version.
namespace vesk::cite {

// The id a group is known by: `id`'s representative, else `id` itself. One
// look-up; replay already points every member at the final representative.
std::string resolve_work_id(const LibraryState& state, std::string_view id);

// The id of every work's view, once for each group, ascending.
std::vector<std::string> view_ids(const LibraryState& state);

// The ids of `id`'s group, ascending; just `id` when it is in no group. The
// list may hold ids that have no work (a redirect target, a pair half).
std::vector<std::string> group_members(const LibraryState& state, std::string_view id);

// The works of those ids that have one, in the order of the ids. The pointers
// live as long as `state` is not changed.
std::vector<const ReplayedEntity*> group_states(const LibraryState& state,
                                                const std::vector<std::string>& ids);

// The value of a field of a built thing (a view), or null when it has none.
// The pointer lives as long as `thing`.
const Json* entity_field(const EntityState& thing, std::string_view name);
// The value of a field of any replayed thing, built; nothing when it has none.
std::optional<Json> entity_field(const ReplayedEntity& thing, std::string_view name);
// The field's text when its value is a text; null for any other value, which
// another computer's log may hold. The pointer lives as long as `thing`.
const std::string* entity_text(const EntityState& thing, std::string_view name);
std::optional<std::string_view> entity_text(const ReplayedEntity& thing, std::string_view name);

// Folds the sources into `target`, member by member: the latest stamp wins and
// on equal stamps the earlier source. A taken member brings its stamp and edit
// mark with it. Members without a stamp, and those named in `excluded`, are left.
void fold_states(const std::vector<const ReplayedEntity*>& sources, EntityState& target,
                 std::initializer_list<std::string_view> excluded);

// The view of `id`'s work: its group's CSL-JSON item with the library's own
// fields, under the representative id; deleted when any member is. Nothing when
// no member of the group has a work.
std::optional<EntityState> work_to_csl(const LibraryState& state, std::string_view id);

// {"DOI","URL","relation":"preprint"} of a secondary version, leaving out a DOI
// that is the published DOI written another way; nothing when no link remains.
std::optional<Json> related_version(const ReplayedEntity& version,
                                    const std::optional<std::string>& published_doi);
// related_version of each state, in order, those that give nothing left out.
Json::array_t related_versions(const std::vector<const ReplayedEntity*>& versions,
                               const std::optional<std::string>& published_doi);

// The latest of `start` and the stamps of the states' "DOI" and "URL".
Hlc latest_link_stamp(const std::vector<const ReplayedEntity*>& states, Hlc start);

}  // namespace vesk::cite
