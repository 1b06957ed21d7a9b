/*
 * Renders citations for a document. render-citations reads a JSON request and turns it into
 * citation groups and items, then renders them against the library's state in the named STYLE and
 * writes the service rendering JSON to standard output.
 */
#include "vesk/cite/citing/document_citations.hpp"

#include <iostream>

#include "command.hpp"

namespace vesk::core {
namespace {

constexpr std::string_view kUsage = "render-citations DIR STYLE REQUEST.json";

// REQUEST is a file, "-" for standard input, or the JSON text itself.
bool read_request(const std::string& arg, vesk::Json& out) {
  std::string text = arg;
  if (!arg.starts_with('{')) {
    if (auto error = read_input(arg, text)) {
      // fail prints the reason here, and its kFailed is dropped because run returns kFailed itself
      // when this function gives false.
      fail(*error);
      return false;
    }
  }
  auto parsed = vesk::read_json(text);
  if (!parsed) {
    fail(parsed.error());
    return false;
  }
  out = std::move(*parsed);
  return true;
}

int run(const Context&, const Args& args) {
  if (args.size() != 3) return usage(kUsage);
  vesk::Json request;
  if (!read_request(args[2], request)) return kFailed;
  auto document = cite::read_document_citations(request);
  if (!document) return fail(document.error());
  // The request is parsed and checked before the library state is loaded, so a bad request fails
  // without reading the library.
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  auto rendering = cite::render_citations(*state, document->groups, args[1], document->items);
  if (!rendering) return fail(rendering.error());
  std::cout << cite::service_rendering_json(*rendering) << '\n';
  return kOk;
}

const Command render_citations{"render-citations", kUsage, &run};

}  // namespace
}  // namespace vesk::core
