#pragma once

#include <string_view>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/request_records.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// POST /v1/items: the records a document stores for the works it cites.
namespace vesk::service {

// {"items":[{"csl","id","keys"}…],"unknown":[…]}: each id, as sent, in one of
// the two lists, in the order asked. An id names an item when it (or the work
// it was merged into) is a live work the core can prepare for a document.
Json document_items(const cite::LibraryState& state, const std::string& library_id,
                    const IdsAsk& ask);

// Reads the body before it opens the library, so a bad body is a 400 even
// when the library is broken.
Handled handle_items(ServiceLibrary& library, std::string_view body);

}  // namespace vesk::service
