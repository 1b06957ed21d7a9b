#include "vesk/service/standing.hpp"

#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {
namespace {

Json standing_row(const std::string& id, Json library_id, std::string_view standing) {
  return Json::object(
      {{"id", id}, {"libraryId", std::move(library_id)}, {"standing", std::string(standing)}});
}

// The first of `keys` that a live work stores: that work's id.
const std::string* first_held(const cite::WorkKeyIndex& index, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    if (auto found = index.find({key.kind, key.value}); found != index.end()) return &found->second;
  }
  return nullptr;
}

// The library's work that shares a key with `item`: its own keys first, then
// those its record gives; nothing when no live work holds any.
const std::string* same_work(const cite::WorkKeyIndex& index, const Item& item) {
  if (index.empty()) return nullptr;
  if (const std::string* held = first_held(index, item.keys)) return held;
  return first_held(index, cite::identity_keys(item.csl));
}

}  // namespace

Json document_standing(const cite::LibraryState& state, const ItemsAsk& ask) {
  // Built once per request, and only when an item needs it.
  std::optional<cite::WorkKeyIndex> index;
  Json::array_t works;
  works.reserve(ask.items.size());
  for (const Item& item : ask.items) {
    if (auto work = cite::work_to_csl(state, cite::resolve_work_id(state, item.id))) {
      works.push_back(standing_row(item.id, nullptr, work->deleted ? "deleted" : "library"));
      continue;
    }
    if (!index) index = cite::work_keys(state);
    if (const std::string* same = same_work(*index, item)) {
      works.push_back(standing_row(item.id, *same, "same"));
    } else {
      works.push_back(standing_row(item.id, nullptr, "missing"));
    }
  }
  return Json::object({{"works", std::move(works)}});
}

Handled handle_standing(ServiceLibrary& library, std::string_view body) {
  auto ask = read_items_ask(body);
  if (!ask) return unreadable_body(ask.error());
  return library.read([&](const cite::Library&, const cite::LibraryState& state) -> Handled {
    return document_standing(state, *ask);
  });
}

}  // namespace vesk::service
