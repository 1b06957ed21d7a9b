#pragma once

#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// GET /v1/status and GET /v1/styles: that the service is there, what it
// serves, and the citation styles a document may use.
namespace vesk::service {

// {"api":1,"library":{"id":…},"name":"VeskCite","service":"0.1.0","works":N};
// unavailable when the library cannot be opened or replayed.
Handled handle_status(ServiceLibrary& library);

// The works a person sees: neither in the Trash nor merged into another work.
std::size_t count_live_works(const cite::LibraryState& state);

// {"styles":[{"id","name","note"}…]}, one per built-in style in the table's
// order. Opens no library and cannot fail.
Json handle_styles();

}  // namespace vesk::service
