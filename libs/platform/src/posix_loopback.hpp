#pragma once

#include <cstdint>
#include <optional>

#include "vesk/platform/files.hpp"

// What the loopback sockets of the local service and of the sign-in callback
// share on Linux. A Windows build replaces this file with its sockets.
namespace vesk::platform {

// The system's text alone for `code`, for sentences that say themselves what
// failed; a port in use is AlreadyThere.
Failure socket_failure(int code);

// A close-on-exec TCP socket listening on 127.0.0.1 (IPv4 only) at `port`, or
// at one the system picks when `port` is 0; -1 with errno set when it cannot
// be made, nothing left open. With `reuse_address`, a new listener may bind
// while connections of an old one on the port wait out TIME_WAIT.
int listen_on_loopback_fd(std::uint16_t port, int backlog, bool reuse_address);

// The port the socket `fd` is bound to; false with errno set when the system
// cannot tell.
bool bound_port(int fd, std::uint16_t& port);

// The user id that owns the peer's socket of the connected socket `fd`, as
// Connection::peer_user gives it.
std::optional<std::uint32_t> peer_owner(int fd);

}  // namespace vesk::platform
