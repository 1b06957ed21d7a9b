#pragma once

#include <string_view>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// GET /v1/status and GET /v1/styles: that the service is there, what it
// serves, and the citation styles a document may use.
namespace vesk::service {

// The version of the service that status reports. It is the service's own, not
// the program's: clients compare it, and it changes only with the service.
inline constexpr std::string_view kServiceVersion = "0.1.0";

// {"api":1,"library":{"id":…},"name":"VeskCite","service":"0.1.0","works":N};
// unavailable when the library cannot be opened or replayed.
Handled handle_status(ServiceLibrary& library);

// The works a person sees: neither in the Trash nor merged into another work.
std::size_t count_live_works(const cite::LibraryState& state);

// {"styles":[{"id","name","note"}…]}, one per built-in style in the table's
// order. Opens no library and cannot fail.
Json handle_styles();

}  // namespace vesk::service
