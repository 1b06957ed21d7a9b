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
  if (!handle_ || !same_library(handle_->library(), *library)) {
    index_ = nullptr;
    handle_ = cite::open_handle(*library);
  }
  return std::nullopt;
}

std::optional<ServiceError> ServiceLibrary::read_state(cite::Session& session) {
  // Every request that has arrived by now, those that waited for the readers
  // before us among them, is served by what this reads.
  const std::uint64_t covering = arrivals_.load();
  auto state = session.state();
  holds_ = handle_->holds();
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

std::optional<ServiceError> ServiceLibrary::refresh(std::uint64_t arrival, bool index) {
  std::lock_guard refreshing(refreshing_);
  const bool unchanged = !state_ || (handle_->holds() == holds_ && (!index || index_));
  if (covered_ >= arrival && unchanged) return std::nullopt;
  std::unique_lock writing(reading_);
  if (auto failure = open()) return failure;
  auto session = handle_->hold();
  if (auto failure = read_state(*session)) return failure;
  if (index && !index_) {
    index_ = &session->follower<SearchIndex>();
    index_->bring_up_to(*state_);
  }
  return std::nullopt;
}

Handled ServiceLibrary::serve(bool index, const std::function<Handled()>& serve) {
  const std::uint64_t arrival = ++arrivals_;
  for (;;) {
    if (auto error = refresh(arrival, index)) return *error;
    std::shared_lock reading(reading_);
    // A refresh that came after ours and failed leaves no state: the library
    // went away while this request waited, and it is answered so.
    if (!state_) return *failure_;
    auto looking = handle_->look();
    // Another holder's operation since the refresh may have moved the state
    // on, or left it to be read again: then it is refreshed again.
    if (handle_->holds() == holds_ && (!index || index_)) return serve();
  }
}

Handled ServiceLibrary::read(const LibraryReader& reader) {
  return serve(false, [&] { return reader(handle_->library(), *state_); });
}

Handled ServiceLibrary::search(const SearchReader& reader) {
  return serve(true, [&] { return reader(*state_, *index_); });
}

Handled ServiceLibrary::write(const LibraryWriter& writer) {
  std::lock_guard refreshing(refreshing_);
  std::unique_lock writing(reading_);
  if (auto failure = open()) return *failure;
  auto session = handle_->hold();
  auto written = session->run([&](cite::HeldLibrary& held) { return writer(held); });
  // The state the readers see is the session's, which the write moved on.
  (void)read_state(*session);
  if (!written) return ServiceError{true, print_cite_error(written.error())};
  return std::move(written).value();
}

}  // namespace vesk::service
