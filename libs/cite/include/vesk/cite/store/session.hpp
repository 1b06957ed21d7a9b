#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/replay.hpp"

// An open library kept in memory: the session that the window and the local
// service run every operation on, through the one handle of its folder
// (library_handle.hpp).
namespace vesk::cite {

// Something kept beside a session's state and brought along with it (the rows
// a window lists, the texts a search looks in): told of each step the state
// takes, so that it can make again only what the step touched.
class StateFollower {
 public:
  virtual ~StateFollower() = default;
  // The state is being read afresh: nothing kept from it can be trusted.
  virtual void restart() = 0;
  // These entries are about to be applied to the state.
  virtual void note(const std::vector<Entry>& entries) = 0;
};

// The library handle with its replayed state and its clock. Each call below is
// one operation, and each first brings the state up to date with the logs: it
// reads only what each device log gained since the session last looked, reads a
// log whole when it shrank, was replaced or appeared, and replays everything
// afresh whenever it cannot prove the bytes it read unchanged. The state an
// operation sees is therefore what a full replay of the logs as the operation
// found them gives, and nothing else changes it while the operation runs.
//
// A session is not shared between threads by itself: whoever keeps one keeps it
// behind one lock (a LibraryHandle's, which the window and the local service
// share) and holds that lock for each whole operation. That lock is what "the
// caller holds the library" means in the core's headers. A moved-from session
// may only be destroyed or assigned to.
class Session {
 public:
  // Keeps `library` open. Nothing is read before the first operation, which
  // reads every log whole.
  explicit Session(Library library);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Library& library() const;

  // For an operation that only reads: the state brought up to date. Valid until
  // the next call on this session. Fails (Io) when a log cannot be read.
  Result<const LibraryState*> state();

  // Brings the state up to date, then runs `op`, which takes the library held
  // for it (HeldLibrary&, as the core's operations do) and returns a
  // Result. Every append made through it reaches the state at once. When the
  // state cannot be brought up to date, that failure is returned and `op` does
  // not run.
  template <class Op>
  auto run(Op&& op) -> std::invoke_result_t<Op&&, HeldLibrary&> {
    auto held = hold();
    if (!held) return std::move(held).error();
    return std::forward<Op>(op)(**held);
  }

  // Gives the library a new id (adopt_library). The state stays: the logs
  // and this computer's device id do.
  Result<void> adopt(const std::string& new_id);

  // How many times this session has read every log whole: once at the first
  // operation, then only when it could not prove what it had read unchanged.
  std::uint64_t whole_readings() const;

  // The follower of type F kept with this session, made (as F()) at the first
  // ask; it is told of every step from then on, and restarted at once.
  template <class F>
  F& follower() {
    for (StateFollower* kept : followers()) {
      if (auto* found = dynamic_cast<F*>(kept)) return *found;
    }
    auto made = std::make_unique<F>();
    F& kept = *made;
    add_follower(std::move(made));
    return kept;
  }

 private:
  class Impl;

  Result<HeldLibrary*> hold();
  std::vector<StateFollower*> followers() const;
  void add_follower(std::unique_ptr<StateFollower> follower);

  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::cite
