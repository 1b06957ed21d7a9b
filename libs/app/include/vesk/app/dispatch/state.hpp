#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/library_handle.hpp"

// The application's state: three values, each behind a lock of its own that
// a holder's exception breaks for good, so that no later command works on a
// value that a failed one may have left half changed.
namespace vesk::app {

// The rejection of every lock of a broken state.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
// The rejection of a library command while Open holds no library.
inline constexpr std::string_view kNoLibraryOpen = "No library is open";

// A value behind a mutex that carries a broken mark. The mark is set when a
// guard is destroyed by an exception that began while it was held (not by an
// ordinary error result), and stays set for the life of the object.
template <class T>
class Poisonable {
 public:
  // Holds the lock; gives the value. Movable, so that lock() can return it.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)),
          owner_(std::exchange(other.owner_, nullptr)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // Invariant: the mark is set before the mutex is released (lock_ is
      // destroyed after this body), so no other holder sees the value first.
      if (owner_ && std::uncaught_exceptions() > exceptions_) {
        owner_->broken_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}

    std::unique_lock<std::mutex> lock_;
    Poisonable* owner_;
    int exceptions_;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Waits for the lock. Fails with kPoisonedLock, and leaves the value alone,
  // once the mark is set.
  Result<Guard> lock() {
    Guard guard(*this);
    if (broken()) {
      guard.owner_ = nullptr;
      return CiteError::message(std::string(kPoisonedLock));
    }
    return Result<Guard>(std::move(guard));
  }

  bool broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

// The loopback listener of a sign-in that has begun and not yet ended. The
// account layer's listener derives from it.
class SignInListener {
 public:
  virtual ~SignInListener() = default;
};

// The window's open library: its share of this process's handle of the folder,
// which the local service the window starts shares when it serves the same
// library. Empty until a library command opens one.
class OpenHandle {
 public:
  OpenHandle() = default;
  explicit OpenHandle(std::shared_ptr<cite::LibraryHandle> handle) : handle_(std::move(handle)) {}

  // Takes this process's handle of `library`'s folder (cite::open_handle).
  void emplace(const cite::Library& library) { handle_ = cite::open_handle(library); }
  void reset() { handle_.reset(); }

  bool has_value() const { return handle_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  cite::LibraryHandle& operator*() const { return *handle_; }
  cite::LibraryHandle* operator->() const { return handle_.get(); }

 private:
  std::shared_ptr<cite::LibraryHandle> handle_;
};

// The open library, or none. Every operation on its session holds Open's lock
// and then the handle's, throughout.
using Open = Poisonable<OpenHandle>;
// The listener of a sign-in under way, or none.
using PendingSignIn = Poisonable<std::unique_ptr<SignInListener>>;
// True while a sync runs.
using Syncing = Poisonable<bool>;

}  // namespace vesk::app
