#pragma once

#include <string_view>

#include "vesk/base/json.hpp"
#include "vesk/cite/citing/document_citations.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/request_records.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// POST /v1/render: a document's citation groups and its bibliography in one
// built-in style, from the library's works and the records the document carries.
namespace vesk::service {

// The rendering of `ask` against `state`, the core's reply to a document as a
// Json: {"bibliography":[{"html","id","text"}…],"citations":[…],"citationsHtml":[…],
// "missing":[…],"noteStyle":…}. A failure of the renderer (an unknown style,
// say) is a 400 with the renderer's sentence.
Handled render_document(const cite::LibraryState& state, const RenderAsk& ask);

// Reads the body before it opens the library, so a bad body is a 400 even
// when the library is broken.
Handled handle_render(ServiceLibrary& library, std::string_view body);

}  // namespace vesk::service
