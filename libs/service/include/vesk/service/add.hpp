#pragma once

#include <cstdint>
#include <string_view>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/service/request_records.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// POST /v1/add: the works a document cites and the library lacks, added under
// their own ids, or under new ones when theirs cannot be library ids. The
// service's only write.
namespace vesk::service {

// Gives each item whose id is not a library id a new one minted at `now`, then
// adds the items in one append, dated `now`: {"added":[…],"minted":[{"from",
// "id"}…],"refused":[{"id","reason"}…],"restored":[…]}. A failure to mint
// writes nothing.
Result<Json> add_document_works(cite::HeldLibrary& library, ItemsAsk ask, std::uint64_t now);

// Reads the body before it opens the library, so a bad body is a 400 even
// when the library is broken; then adds at the time of the clock.
Handled handle_add(ServiceLibrary& library, std::string_view body);

}  // namespace vesk::service
