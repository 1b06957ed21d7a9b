#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vesk/platform/files.hpp"

// TCP on the loopback address, as the local service and its clients need it.
// Every socket is made close-on-exec, so a program the process starts never
// holds a port or a connection of ours.
namespace vesk::platform {

// A point on the monotonic clock by which a socket operation must be done.
using Deadline = std::chrono::steady_clock::time_point;

// Now plus `wait`, on the clock that deadlines use.
Deadline deadline_after(std::chrono::milliseconds wait);

// One connected TCP stream. Destroying it closes it.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // Waits until bytes have arrived or `deadline` passes, then reads up to
  // `size` of them into `out`; `got` is 0 at the end of the stream. Interrupted
  // waits are retried. A deadline that passes is a failure.
  virtual Failure read_some(char* out, std::size_t size, Deadline deadline, std::size_t& got) = 0;
  // Writes all of `bytes` by `deadline`. A peer that has gone is a failure,
  // never a signal.
  virtual Failure write_all(std::string_view bytes, Deadline deadline) = 0;
  // Ends this side's sending: the peer reads the end of the stream, and can
  // still send to us.
  virtual Failure shutdown_sending() = 0;
  // The user id of the account that owns the peer's socket, when the peer is
  // on this computer and the system tells; nothing otherwise, also when the
  // peer's program has already closed it. Linux: asked of sock_diag for
  // exactly that socket, else looked up in /proc/net/tcp{,6}.
  virtual std::optional<std::uint32_t> peer_user() = 0;
};

// A listening TCP socket. Destroying it closes it and frees the port.
class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  virtual ~Listener() = default;

  // Waits for the next connection. Interrupted waits are retried.
  virtual Failure accept(std::unique_ptr<Connection>& out) = 0;
  // The port it listens on.
  virtual std::uint16_t port() const = 0;
};

// Listens on 127.0.0.1 (IPv4 only) at `port`, or at a free port the system
// picks when `port` is 0, with `backlog` connections waiting to be accepted.
// The address is reusable while old connections of the port linger, but two
// listeners on one port stay impossible: the second fails.
Failure listen_on_loopback(std::uint16_t port, int backlog, std::unique_ptr<Listener>& out);

// Connects to 127.0.0.1 at `port`.
Failure connect_to_loopback(std::uint16_t port, std::unique_ptr<Connection>& out);

// The user id of the account this process runs under.
std::uint32_t current_user();

// Whether a peer whose socket `owner` owns (peer_user) is a program of the
// user this process runs as. An owner the system cannot tell never is,
// whoever this process runs as: the local service and the sign-in's
// callback answer only such peers.
bool is_same_user(std::optional<std::uint32_t> owner);

// The owner's user id of the TCP socket whose own end is `local` and whose
// other end is `remote`, in a socket table as Linux writes /proc/net/tcp or
// /proc/net/tcp6; nothing when no row has both ends, or when the row's inode
// is 0 (a socket its program has closed). The ends are given as the
// table writes them ("0100007F:5A39"; 32 hex digits before the colon in tcp6).
std::optional<std::uint32_t> socket_owner_in_table(std::string_view table, std::string_view local,
                                                   std::string_view remote);

}  // namespace vesk::platform
