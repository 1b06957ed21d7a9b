#include "vesk/service/render.hpp"

#include "vesk/cite/citing/styles.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {

Handled render_document(const cite::LibraryState& state, const RenderAsk& ask) {
  Json::object_t items;
  for (const auto& [id, record] : ask.items) items.emplace(id, record);
  // A peer's document may name a table style by the style repository's id or address.
  auto rendering =
      cite::render_citations(state, ask.groups, cite::builtin_style_id(ask.style), items);
  if (!rendering) return ServiceError{false, print_cite_error(rendering.error())};
  return Json(cite::service_rendering_json(*rendering));
}

Handled handle_render(ServiceLibrary& library, std::string_view body) {
  auto ask = read_render_ask(body);
  if (!ask) return unreadable_body(ask.error());
  return library.read([&](const cite::Library&, const cite::LibraryState& state) {
    return render_document(state, *ask);
  });
}

}  // namespace vesk::service
