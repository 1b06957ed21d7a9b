/*
 * Keeps one library open for the app: the Impl holds the library, the log entries of the last
 * reading and the state replayed from them. Session::state and Session::hold reread every log
 * first, so callers see the logs as they stand. append writes to this device's log and rereads,
 * and whole_readings counts each successful reading.
 */
#include "vesk/app/session.hpp"

#include <utility>
#include <vector>

#include "vesk/cite/store/log.hpp"

namespace vesk::app {

// For now every operation reads every log whole; reading only what the logs
// gained comes next, behind this same interface.
class Session::Impl final : public cite::HeldLibrary {
 public:
  explicit Impl(cite::Library library) : library_(std::move(library)) {}

  const cite::Library& library() const override { return library_; }
  cite::Library& library() { return library_; }

  // When reading fails, entries_, state_ and the count keep their earlier values.
  Result<void> refresh() {
    auto logs = cite::read_device_logs(library_.path / "log");
    if (!logs) return std::move(logs).error();
    ++whole_readings_;
    entries_ = std::move(logs->entries);
    state_ = cite::replay_entries(entries_);
    return {};
  }

  Result<const cite::LibraryState*> state() override { return &state_; }

  // Folds over the entries of the last successful reading; nothing is reread here.
  Result<cite::Hlc> clock(std::uint64_t now) override {
    return cite::fold_library_clock(library_.device, entries_, now);
  }

  Result<void> append(std::vector<cite::Entry> entries) override {
    if (entries.empty()) return {};
    auto appended = cite::append_to_own_log(library_, std::move(entries));
    // A failed reread is returned only when the append succeeded; a failed append is returned as
    // it is.
    if (auto fresh = refresh(); !fresh && appended) return fresh;
    return appended;
  }

  std::uint64_t whole_readings() const { return whole_readings_; }

 private:
  cite::Library library_;
  std::vector<cite::Entry> entries_;
  cite::LibraryState state_;
  std::uint64_t whole_readings_ = 0;
};

Session::Session(cite::Library library) : impl_(std::make_unique<Impl>(std::move(library))) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const cite::Library& Session::library() const { return impl_->library(); }

Result<const cite::LibraryState*> Session::state() {
  if (auto fresh = impl_->refresh(); !fresh) return std::move(fresh).error();
  return impl_->state();
}

Result<cite::HeldLibrary*> Session::hold() {
  if (auto fresh = impl_->refresh(); !fresh) return std::move(fresh).error();
  // Points at the object impl_ owns, which a move of the Session doesn't relocate.
  return static_cast<cite::HeldLibrary*>(impl_.get());
}

Result<void> Session::adopt(const std::string& new_id) {
  return cite::adopt_library(impl_->library(), new_id);
}

std::uint64_t Session::whole_readings() const { return impl_->whole_readings(); }

}  // namespace vesk::app
