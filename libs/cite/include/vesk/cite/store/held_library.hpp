#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

// The library as one operation holds it: its handle, its replayed state and its
// clock, and the one way the operation appends. The operations of the core read
// and write through it and never read the logs themselves, so an open session
// can hand them a state it keeps in memory and a plain call one read for it.
namespace vesk::cite {

// Whoever provides a HeldLibrary keeps every other operation of this process
// away from it while one runs (an open session's holder does, by its lock).
// Other processes may append meanwhile: what they write is seen by the next
// operation, never halfway through this one.
class HeldLibrary {
 public:
  HeldLibrary() = default;
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;
  virtual ~HeldLibrary() = default;

  virtual const Library& library() const = 0;
  // The replay of every log as the operation found them, with every append made
  // through this since applied. Valid until the next append or state() call;
  // fails only when the logs cannot be read.
  virtual Result<const LibraryState*> state() = 0;
  // The library clock (library_clock) at `now` over the same entries.
  virtual Result<Hlc> clock(std::uint64_t now) = 0;
  // Appends to this computer's log in one write (append_to_own_log); state()
  // and clock() take the entries in from then on. None writes nothing.
  virtual Result<void> append(std::vector<Entry> entries) = 0;
};

// The library read from its logs for one call, as every operation handed a
// plain Library is: state() reads and replays once and keeps the stamps it read,
// so clock() at any time needs no second reading; clock() alone reads no more
// than the clock needs. An append makes the next state() or clock() read the
// logs again.
class FreshRead final : public HeldLibrary {
 public:
  // `library` must outlive this.
  explicit FreshRead(const Library& library) : library_(library) {}

  const Library& library() const override { return library_; }
  Result<const LibraryState*> state() override;
  Result<Hlc> clock(std::uint64_t now) override;
  Result<void> append(std::vector<Entry> entries) override;

 private:
  const Library& library_;
  std::optional<LibraryState> state_;
  LibraryClock stamps_;  // of the reading that made state_
  bool stale_ = false;   // an append came after state_
};

// The library an operation is handed: one that its caller holds (an open
// session's), or a plain Library, which the operation then reads from its logs
// for this one call (FreshRead). Every operation of the core takes one, so each
// has one form whichever its caller has. Lives for the call it is made for.
class LibraryInHand final : public HeldLibrary {
 public:
  LibraryInHand(HeldLibrary& held) : held_(&held) {}
  LibraryInHand(const Library& library) : fresh_(std::in_place, library), held_(&*fresh_) {}
  // Passed on by one operation to another: the same holding, read once.
  LibraryInHand(LibraryInHand& other) : held_(other.held_) {}
  LibraryInHand& operator=(const LibraryInHand&) = delete;

  const Library& library() const override { return held_->library(); }
  Result<const LibraryState*> state() override { return held_->state(); }
  Result<Hlc> clock(std::uint64_t now) override { return held_->clock(now); }
  Result<void> append(std::vector<Entry> entries) override {
    return held_->append(std::move(entries));
  }

 private:
  std::optional<FreshRead> fresh_;
  HeldLibrary* held_;
};

}  // namespace vesk::cite
