#pragma once

#include <memory>
#include <variant>

#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/config.hpp"
#include "vesk/service/service_error.hpp"

// The service's own hold on the library it serves. It never shares the
// window's open library: each request gets the library as its logs stand when
// the request asks, and a state that nobody changes while the request reads it.
namespace vesk::service {

struct LibraryView {
  cite::Library library;
  std::shared_ptr<const cite::LibraryState> state;  // never null
};

class ServiceLibrary {
 public:
  explicit ServiceLibrary(Opener opener);
  ServiceLibrary(const ServiceLibrary&) = delete;
  ServiceLibrary& operator=(const ServiceLibrary&) = delete;

  // The library and its state as of now. A library that cannot be opened
  // gives "The VeskCite library cannot be opened: {why}", logs that cannot be
  // read the core's own sentence; both unavailable (503). Safe from any thread.
  std::variant<LibraryView, ServiceError> current();

 private:
  Opener opener_;
};

}  // namespace vesk::service
