#include "vesk/service/render.hpp"

#include "vesk/cite/citing/styles.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {
namespace {

Json optional_texts(const std::vector<std::optional<std::string>>& texts) {
  Json::array_t out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(text ? Json(*text) : Json(nullptr));
  return out;
}

}  // namespace

std::vector<std::vector<cite::Cited>> cited_groups(const RenderAsk& ask) {
  std::vector<std::vector<cite::Cited>> groups;
  groups.reserve(ask.groups.size());
  for (const std::vector<Cited>& group : ask.groups) {
    std::vector<cite::Cited>& converted = groups.emplace_back();
    converted.reserve(group.size());
    for (const Cited& cited : group) {
      if (const std::string* id = std::get_if<std::string>(&cited)) {
        converted.push_back(cite::cited_from_request(*id, std::nullopt));
      } else {
        const LocatedCited& located = std::get<LocatedCited>(cited);
        converted.push_back(cite::cited_from_request(
            located.id,
            cite::Cited::Located{located.locator, located.label, located.prefix, located.suffix}));
      }
    }
  }
  return groups;
}

Json rendering_reply(const cite::ServiceRendering& rendering) {
  Json::array_t bibliography;
  bibliography.reserve(rendering.bibliography.size());
  for (const cite::FormattedEntry& entry : rendering.bibliography) {
    bibliography.push_back(
        Json::object({{"html", entry.html}, {"id", entry.id}, {"text", entry.text}}));
  }
  return Json::object({{"bibliography", std::move(bibliography)},
                       {"citations", optional_texts(rendering.citations)},
                       {"citationsHtml", optional_texts(rendering.citations_html)},
                       {"missing", rendering.missing},
                       {"noteStyle", rendering.note_style}});
}

Handled render_document(const cite::LibraryState& state, const RenderAsk& ask) {
  Json::object_t items;
  for (const auto& [id, record] : ask.items) items.emplace(id, record);
  // A peer's document may name a table style by the style repository's id or address.
  auto rendering =
      cite::render_citations(state, cited_groups(ask), cite::builtin_style_id(ask.style), items);
  if (!rendering) return ServiceError{false, print_cite_error(rendering.error())};
  return rendering_reply(*rendering);
}

Handled handle_render(ServiceLibrary& library, std::string_view body) {
  auto ask = read_render_ask(body);
  if (!ask) return unreadable_body(ask.error());
  return library.read([&](const cite::Library&, const cite::LibraryState& state) {
    return render_document(state, *ask);
  });
}

}  // namespace vesk::service
