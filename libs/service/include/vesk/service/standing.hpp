#pragma once

#include <string_view>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/request_records.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// POST /v1/standing: where each work a document cites stands in the library.
namespace vesk::service {

// {"works":[{"id","libraryId","standing"}…]}, one per item in the order asked.
// An id the library holds (or the work it was merged into) is "deleted" in the
// Trash, else "library"; otherwise the item's own keys, then the keys derived
// from its record, are looked up among the live works' stored keys, the first
// hit giving "same" with that work's id; else "missing". Reads only.
Json document_standing(const cite::LibraryState& state, const ItemsAsk& ask);

// Reads the body before it opens the library, so a bad body is a 400 even
// when the library is broken.
Handled handle_standing(ServiceLibrary& library, std::string_view body);

}  // namespace vesk::service
