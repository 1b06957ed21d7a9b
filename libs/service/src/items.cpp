#include "vesk/service/items.hpp"

#include "vesk/cite/citing/document_works.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {

Json document_items(const cite::LibraryState& state, const std::string& library_id,
                    const IdsAsk& ask) {
  Json::array_t items;
  Json::array_t unknown;
  for (const std::string& id : ask.ids) {
    const std::string resolved = cite::resolve_work_id(state, id);
    auto work = cite::work_to_csl(state, resolved);
    if (!work || work->deleted) {
      unknown.push_back(id);
      continue;
    }
    // A work the core cannot prepare is unknown to the document too; why is not its business.
    auto set = cite::work_for_document(state, {resolved}, {library_id, "", std::nullopt});
    if (!set || set->cited_works.empty()) {
      unknown.push_back(id);
      continue;
    }
    const cite::CitedWork& cited = set->cited_works.front();
    items.push_back(
        Json::object({{"csl", cited.csl}, {"id", id}, {"keys", cite::keys_to_json(cited.keys)}}));
  }
  return Json::object({{"items", std::move(items)}, {"unknown", std::move(unknown)}});
}

Handled handle_items(ServiceLibrary& library, std::string_view body) {
  auto ask = read_ids_ask(body);
  if (!ask) return unreadable_body(ask.error());
  return library.read([&](const cite::Library& open, const cite::LibraryState& state) -> Handled {
    return document_items(state, open.id, *ask);
  });
}

}  // namespace vesk::service
