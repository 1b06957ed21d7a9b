#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/library_handle.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/service/config.hpp"
#include "vesk/service/service_error.hpp"

// The library the service serves: this process's handle of the library the
// opener gives (shared with the window when it has the same one open), brought
// up to date before each request reads it, so that a request costs what is new
// in the logs and not a whole replay.
namespace vesk::service {

// Reads the library and its state for one request. Both stay valid and
// unchanged for the whole call.
using LibraryReader =
    std::function<Handled(const cite::Library& library, const cite::LibraryState& state)>;

class SearchIndex;

// Reads the state and the search index kept for it, for one request.
using SearchReader =
    std::function<Handled(const cite::LibraryState& state, const SearchIndex& index)>;

// Changes the library for one request, held as the core's operations take it.
using LibraryWriter = std::function<Result<Json>(cite::HeldLibrary& library)>;

class ServiceLibrary {
 public:
  explicit ServiceLibrary(Opener opener);
  ServiceLibrary(const ServiceLibrary&) = delete;
  ServiceLibrary& operator=(const ServiceLibrary&) = delete;

  // Opens the library (a library the opener now gives under another folder,
  // id or device gets another handle), brings the state up to date with every
  // log as it stood when this call began, and runs `reader` on it. Requests
  // read at the same time; only the bringing up to date runs alone. An
  // operation of another holder of the handle (the window's) waits for the
  // readers, and one that came between a refresh and its reading has the state
  // brought up to date again before `reader` runs. A library
  // that cannot be opened gives "The VeskCite library cannot be opened: {why}",
  // logs that cannot be read the core's own sentence; both unavailable (503).
  // Safe from any thread.
  Handled read(const LibraryReader& reader);

  // As read, with the session's search index kept in step with the state. The
  // first search of a session makes the index, alone; later ones read it
  // together, and every refresh brings it along.
  Handled search(const SearchReader& reader);

  // Opens the library as read does and runs `writer` on the session with the
  // library held, alone: no request reads and no other holder operates while it
  // runs, and those that come after see what it wrote. A failure of `writer`,
  // or logs that cannot be brought up to date, give the core's sentence,
  // unavailable (503).
  Handled write(const LibraryWriter& writer);

 private:
  // Brings the session up to date unless a refresh that began after request
  // `arrival` arrived already did and nothing changed the session since; with
  // `index`, makes the search index when there is none.
  std::optional<ServiceError> refresh(std::uint64_t arrival, bool index);
  // Runs `serve` on what refresh left, read together with other requests, as
  // soon as nothing has changed the session since the refresh.
  Handled serve(bool index, const std::function<Handled()>& serve);
  // Opens the library, keeping the handle while the opener gives the same
  // one. The caller holds both locks.
  std::optional<ServiceError> open();
  // Points `state_` at the session's state as the logs stand now, or sets
  // `failure_`. The caller holds both locks and `session`, handle_'s.
  std::optional<ServiceError> read_state(cite::Session& session);

  Opener opener_;
  std::atomic<std::uint64_t> arrivals_{0};
  std::mutex refreshing_;      // one refresh at a time; guards the members below
  std::uint64_t covered_ = 0;  // every request up to this arrival has a refresh after it
  // Held shared while requests read the members below, exclusively while a refresh changes them.
  std::shared_mutex reading_;
  std::shared_ptr<cite::LibraryHandle> handle_;
  std::uint64_t holds_ = 0;                    // handle_->holds() as our last hold of it ended
  const cite::LibraryState* state_ = nullptr;  // null after a failed refresh
  SearchIndex* index_ = nullptr;  // the session's, once a search asked for it; as state_ stands
  std::optional<ServiceError> failure_;  // why, then
};

}  // namespace vesk::service
