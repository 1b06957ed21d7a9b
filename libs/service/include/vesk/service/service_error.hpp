#pragma once

#include <string>
#include <variant>

#include "vesk/base/json.hpp"

namespace vesk::service {

// The failure of a handler, as the client is told it.
struct ServiceError {
  bool unavailable = false;  // the library could not be opened or replayed: 503, else 400
  std::string message;       // one sentence, sent as the reply's "error"

  bool operator==(const ServiceError&) const = default;
};

// What a handler answers: the reply's JSON (status 200) or its failure.
using Handled = std::variant<Json, ServiceError>;

}  // namespace vesk::service
