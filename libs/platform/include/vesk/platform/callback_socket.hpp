#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/platform/files.hpp"

// The loopback socket that a browser comes back to after a sign-in: a TCP
// listener on 127.0.0.1 whose accepts are polled, so that the one who waits
// can look at a deadline between them, and the connections it accepts. Every
// socket is close-on-exec, so the browser we start never holds the port.
namespace vesk::platform {

// One accepted connection. Destroying it closes it.
class CallbackConnection {
 public:
  explicit CallbackConnection(int fd) : fd_(fd) {}
  CallbackConnection(const CallbackConnection&) = delete;
  CallbackConnection& operator=(const CallbackConnection&) = delete;
  ~CallbackConnection();

  // Who owns the peer's socket, as Connection::peer_user tells it; give it to
  // is_same_user.
  std::optional<std::uint32_t> peer_user() const;
  // Makes reads block, each for at most `timeout`. Best effort: a failure
  // leaves the socket as it was.
  void set_read_timeout(std::chrono::milliseconds timeout);
  // Reads bytes up to and including the first LF, never more than `limit`; a
  // stream that ends first gives what came. A read that times out fails.
  Failure read_line(std::size_t limit, std::string& out);
  // Writes all of `bytes`; a peer that has gone is a failure, never a signal.
  Failure write_all(std::string_view bytes);
  // Ends sending and takes in what the peer already sent (the rest of its
  // request), so that the close that follows does not reset the connection
  // and lose the answer on its way.
  void end_after_answer();

 private:
  int fd_;
};

// A listening socket on 127.0.0.1 (IPv4 only). Destroying it closes it and
// frees the port. Made in three steps, so that each can fail on its own.
class CallbackListener {
 public:
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  // Binds 127.0.0.1 at a port the system picks, and listens.
  static Failure bind_loopback(std::unique_ptr<CallbackListener>& out);
  // The port the system gave it.
  Failure read_port(std::uint16_t& port) const;
  // Switches accepts to not waiting.
  Failure make_non_blocking();

  // Waits up to `wait` for a connection. `out` stays empty when none came in
  // that time (and after an interrupted wait).
  Failure accept(std::chrono::milliseconds wait, std::unique_ptr<CallbackConnection>& out);

 private:
  explicit CallbackListener(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vesk::platform
