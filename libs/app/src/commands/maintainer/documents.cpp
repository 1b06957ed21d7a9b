// What documents ask of a library: citations rendered, and works carried in.
#include <string>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/citing/document_citations.hpp"
#include "vesk/cite/citing/document_works.hpp"
#include "vesk/cite/curation/identity.hpp"

namespace vesk::app::maintainer {
namespace {

// Argument check for work-for-document. An empty id list is refused with this reason before the
// handler runs.
std::optional<std::string> check_some(const Json& ids) {
  if (ids.empty()) return "`ids` needs at least one id";
  return std::nullopt;
}

// The request is the local service's, and so is the rendering's JSON.
Result<OrderedJson> render_citations(App&, const Json& args) {
  // The request is parsed and read before the library state is loaded, so a malformed request
  // fails without touching the folder.
  auto request = read_json(input_text(args, "request"));
  if (!request) return request.error();
  auto document = cite::read_document_citations(*request);
  if (!document) return document.error();
  auto state = load_dir(args);
  if (!state) return state.error();
  // The citation groups and items come from the request document, and the style comes from the
  // "style" argument.
  auto rendering =
      cite::render_citations(*state, document->groups, text_arg(args, "style"), document->items);
  if (!rendering) return rendering.error();
  return cite::service_rendering_json(*rendering);
}

// The clock is printed as HLC text and the keys go through keys_to_json, so the record holds only
// plain JSON values.
OrderedJson cited_work_record(const cite::CitedWork& work) {
  return {{"id", work.id},
          {"clock", cite::print_hlc(work.clock)},
          {"keys", reply_value(cite::keys_to_json(work.keys))},
          {"csl", reply_value(work.csl)}};
}

OrderedJson citation_set_record(const cite::CitationSet& set) {
  // The source is always a three-element array. The third slot is null when it is absent.
  OrderedJson source = OrderedJson::array(
      {set.source.first, set.source.second, text_or_null_reply(set.source.third)});
  OrderedJson works = OrderedJson::array();
  for (const cite::CitedWork& work : set.cited_works) works.push_back(cited_work_record(work));
  return {{"format", set.format},
          {"version", set.version},
          {"source", std::move(source)},
          {"cited_works", std::move(works)},
          {"schema", set.schema}};
}

// As the local service asks: the library's id as the source.
Result<OrderedJson> work_for_document(App&, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  auto state = cite::load_library_state(*library);
  if (!state) return state.error();
  auto set =
      cite::work_for_document(*state, text_list_arg(args, "ids"), {library->id, "", std::nullopt});
  if (!set) return set.error();
  return citation_set_record(*set);
}

}  // namespace

void add_document_commands(CommandTable& table) {
  // The request may be given either as a file or as JSON text on the command line.
  table.add({"render-citations",
             "render-citations DIR STYLE REQUEST.json",
             {text("dir"), text("style"), input("request").from(ArgvForm::FileOrJson)},
             &render_citations});
  table.add({"work-for-document",
             "work-for-document DIR ID...",
             {text("dir"), text_list("ids").from(ArgvForm::Rest).checked(&check_some)},
             &work_for_document});
}

}  // namespace vesk::app::maintainer
