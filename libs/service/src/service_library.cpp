#include "vesk/service/service_library.hpp"

#include "vesk/service/search_index.hpp"

namespace vesk::service {
namespace {

bool same_library(const cite::Library& a, const cite::Library& b) {
  return a.path == b.path && a.id == b.id && a.device == b.device;
}

}  // namespace

ServiceLibrary::ServiceLibrary(Opener opener) : opener_(std::move(opener)) {}

std::optional<ServiceError> ServiceLibrary::open() {
  // Opened for every request, as cheap as reading two small files: the library
  // at the default place may have been replaced or removed since.
  auto library = opener_();
  state_ = nullptr;
  if (!library) {
    failure_ = ServiceError{
        true, "The VeskCite library cannot be opened: " + print_cite_error(library.error())};
    return failure_;
  }
  if (!session_ || !same_library(session_->library(), *library)) {
    index_ = nullptr;
    session_.emplace(*library);
  }
  return std::nullopt;
}

std::optional<ServiceError> ServiceLibrary::read_state() {
  // Every request that has arrived by now, those that waited for the readers
  // before us among them, is served by what this reads.
  const std::uint64_t covering = arrivals_.load();
  auto state = session_->state();
  if (!state) {
    state_ = nullptr;
    failure_ = ServiceError{true, print_cite_error(state.error())};
    return failure_;
  }
  state_ = *state;
  if (index_) index_->bring_up_to(*state_);
  covered_ = covering;
  return std::nullopt;
}

std::optional<ServiceError> ServiceLibrary::refresh(std::uint64_t arrival) {
  std::lock_guard refreshing(refreshing_);
  if (covered_ >= arrival) return std::nullopt;
  std::unique_lock writing(reading_);
  if (auto failure = open()) return failure;
  return read_state();
}

Handled ServiceLibrary::read(const LibraryReader& reader) {
  const std::uint64_t arrival = ++arrivals_;
  if (auto error = refresh(arrival)) return *error;
  std::shared_lock reading(reading_);
  // A refresh that came after ours and failed leaves no state: the library
  // went away while this request waited, and it is answered so.
  if (!state_) return *failure_;
  return reader(session_->library(), *state_);
}

Handled ServiceLibrary::search(const SearchReader& reader) {
  const std::uint64_t arrival = ++arrivals_;
  if (auto error = refresh(arrival)) return *error;
  {
    std::shared_lock reading(reading_);
    if (!state_) return *failure_;
    if (index_) return reader(*state_, *index_);
  }
  std::lock_guard refreshing(refreshing_);
  std::unique_lock writing(reading_);
  if (!state_) return *failure_;
  if (!index_) {
    index_ = &session_->follower<SearchIndex>();
    index_->bring_up_to(*state_);
  }
  return reader(*state_, *index_);
}

Handled ServiceLibrary::write(const LibraryWriter& writer) {
  std::lock_guard refreshing(refreshing_);
  std::unique_lock writing(reading_);
  if (auto failure = open()) return *failure;
  auto written = session_->run([&](cite::HeldLibrary& held) { return writer(held); });
  // The state the readers see is the session's, which the write moved on.
  (void)read_state();
  if (!written) return ServiceError{true, print_cite_error(written.error())};
  return std::move(written).value();
}

}  // namespace vesk::service
