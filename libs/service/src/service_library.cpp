#include "vesk/service/service_library.hpp"

namespace vesk::service {

ServiceLibrary::ServiceLibrary(Opener opener) : opener_(std::move(opener)) {}

std::variant<LibraryView, ServiceError> ServiceLibrary::current() {
  auto library = opener_();
  if (!library) {
    return ServiceError{true, "The VeskCite library cannot be opened: " +
                                  print_cite_error(library.error())};
  }
  auto state = cite::load_library_state(*library);
  if (!state) return ServiceError{true, print_cite_error(state.error())};
  return LibraryView{std::move(*library),
                     std::make_shared<const cite::LibraryState>(std::move(*state))};
}

}  // namespace vesk::service
