#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/session.hpp"

// The one open handle of a library folder in this process. The window and the
// local service it starts both take theirs from open_handle, so that one session
// reads, decides and stamps for both, and the state is held once.
namespace vesk::cite {

// A session with the lock that every operation on it holds: the lock that "the
// caller holds the library" means. Shared by whoever has the library open, and
// closed when the last of them drops it.
class LibraryHandle {
 public:
  // The session held alone for one whole operation: no other hold or look of
  // this handle runs until it is dropped.
  class [[nodiscard]] Hold {
   public:
    Session& operator*() const { return *session_; }
    Session* operator->() const { return session_; }

   private:
    friend class LibraryHandle;
    Hold(std::shared_mutex& mutex, Session& session) : lock_(mutex), session_(&session) {}

    std::unique_lock<std::shared_mutex> lock_;
    Session* session_;
  };

  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;

  // The library as it was opened: its folder, id and device. A handle's session
  // keeps them; a library that takes another id is opened as a new handle.
  const Library& library() const { return library_; }

  // Waits until no other hold or look runs, then holds the session alone.
  Hold hold();

  // Holds the handle together with other looks, for reading what a hold left
  // (a state the session gave, what its followers keep) without calling the
  // session, which every call may change.
  [[nodiscard]] std::shared_lock<std::shared_mutex> look() {
    return std::shared_lock<std::shared_mutex>(mutex_);
  }

  // How many holds have been taken. A look that finds the count as it stood at
  // the end of its holder's own hold knows that nothing changed the session since.
  std::uint64_t holds() const { return holds_.load(std::memory_order_acquire); }

 private:
  friend std::shared_ptr<LibraryHandle> open_handle(const Library& library);
  explicit LibraryHandle(const Library& library) : library_(library), session_(library) {}

  const Library library_;
  std::shared_mutex mutex_;
  Session session_;
  std::atomic<std::uint64_t> holds_{0};
};

// This process's handle of `library`'s folder: the one open there when it was
// opened as the same library (same id and device), or else a new one, which is
// the folder's from then on (whoever still has the old one keeps it until they
// drop it). Folders are told apart by their paths, lexically normal. Safe from
// any thread.
std::shared_ptr<LibraryHandle> open_handle(const Library& library);

}  // namespace vesk::cite
