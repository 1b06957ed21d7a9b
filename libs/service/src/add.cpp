#include "vesk/service/add.hpp"

#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {

Result<Json> add_document_works(cite::HeldLibrary& library, ItemsAsk ask, std::uint64_t now) {
  Json::array_t minted;
  // A document's citations point at the work by this id, so a work from
  // elsewhere gets one they can point at; the client rewrites them after.
  for (Item& item : ask.items) {
    if (cite::is_ulid(item.id)) continue;
    auto id = cite::mint_ulid(now);
    if (!id) return std::move(id).error();
    minted.push_back(Json::object({{"from", item.id}, {"id", *id}}));
    item.id = std::move(id).value();
  }
  auto addition = cite::add_cited_works(library, std::move(ask.items), now);
  if (!addition) return std::move(addition).error();
  Json::array_t refused;
  for (const auto& [id, reason] : addition->refused) {
    refused.push_back(Json::object({{"id", id}, {"reason", reason}}));
  }
  return Json::object({{"added", addition->added},
                       {"minted", std::move(minted)},
                       {"refused", std::move(refused)},
                       {"restored", addition->restored}});
}

Handled handle_add(ServiceLibrary& library, std::string_view body) {
  auto ask = read_items_ask(body);
  if (!ask) return unreadable_body(ask.error());
  return library.write([&](cite::HeldLibrary& held) {
    return add_document_works(held, std::move(*ask), platform::unix_time_ms());
  });
}

}  // namespace vesk::service
