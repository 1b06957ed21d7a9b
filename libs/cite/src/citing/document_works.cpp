/*
 * Builds the set of works a document cites. For each id it takes the work's CSL view from the
 * library state, and a clock equal to the newest stamp across the work's whole group and the
 * memberships naming that group. It also takes the stored identity keys and only those fields
 * listed in kDocumentVariables. group_clock gathers the stamps through take_latest, and
 * document_variables filters the fields.
 */
#include "vesk/cite/citing/document_works.hpp"

#include <utility>

#include "vesk/cite/curation/works.hpp"

namespace vesk::cite {
namespace {

// Raises `latest` to the greatest field stamp of the entity. An empty `latest` takes the first
// stamp seen, and an entity with no stamps leaves it unchanged.
void take_latest(const ReplayedEntity& thing, std::optional<Hlc>& latest) {
  for (const auto& [field, stamp] : thing.stamps()) {
    if (!latest || *latest < stamp) latest = stamp;
  }
}

// The latest change of the group `root` leads: every field of each member's own
// record, hidden ones included, and every membership naming the group, ended
// ones included, since filing a work changes what a document should show.
std::optional<Hlc> group_clock(const LibraryState& state, const std::string& root) {
  std::optional<Hlc> latest;
  for (const std::string& member : group_members(state, root)) {
    if (auto work = state.works.find(member); work != state.works.end()) {
      take_latest(work->second, latest);
    }
  }
  for (const auto& [id, membership] : state.memberships) {
    auto work = entity_text(membership, "work");
    if (work && resolve_work_id(state, *work) == root) {
      take_latest(membership, latest);
    }
  }
  return latest;
}

}  // namespace

// Copies only the fields named in kDocumentVariables, under the same names. Absent ones are left
// out, so an empty field map gives an empty object.
Json document_variables(const Json::object_t& fields) {
  Json csl = Json::object();
  for (std::string_view name : kDocumentVariables) {
    if (auto member = fields.find(std::string(name)); member != fields.end()) {
      csl[member->first] = member->second;
    }
  }
  return csl;
}

// Stops at the first id that fails, so no partial set is returned. The cited works keep the order
// of `ids`.
Result<CitationSet> work_for_document(const LibraryState& state,
                                      const std::vector<std::string>& ids, CitationSource source) {
  CitationSet set;
  set.source = std::move(source);
  for (const std::string& id : ids) {
    std::optional<EntityState> view = work_to_csl(state, id);
    if (!view) return CiteError::message("this library holds no work " + id);
    // The clock belongs to the resolved group root rather than the id as given, so a member id and
    // its root get the same clock.
    std::optional<Hlc> clock = group_clock(state, resolve_work_id(state, id));
    if (!clock) return CiteError::message(id + " has no entries, so it has no clock");
    std::vector<Key> keys;
    // Missing or unreadable keys leave the work with no keys rather than failing the call.
    if (const Json* stored = entity_field(*view, "keys")) {
      if (auto read = keys_from_json(*stored)) keys = std::move(*read);
    }
    set.cited_works.push_back(
        {view->id, std::move(*clock), std::move(keys), document_variables(view->fields)});
  }
  return set;
}

}  // namespace vesk::cite
