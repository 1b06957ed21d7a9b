// The loopback callback socket on Linux. A Windows build replaces this file.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix_loopback.hpp"
#include "vesk/platform/callback_socket.hpp"

namespace vesk::platform {

CallbackConnection::~CallbackConnection() { ::close(fd_); }

std::optional<std::uint32_t> CallbackConnection::peer_user() const { return peer_owner(fd_); }

// Clears O_NONBLOCK first, because SO_RCVTIMEO bounds only blocking reads. The limit is split into
// seconds and microseconds: 2500 ms gives 2 s and 500000 µs. A failing fcntl or setsockopt is not
// reported.
void CallbackConnection::set_read_timeout(std::chrono::milliseconds timeout) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// On success `out` ends with '\n' only when a whole line arrived. End of stream or reaching
// `limit` also returns success with the bytes so far, so the caller must inspect the last
// character.
Failure CallbackConnection::read_line(std::size_t limit, std::string& out) {
  out.clear();
  char buffer[4096];
  while (out.size() < limit) {
    // A peek, so that no byte after the line feed is taken from the stream.
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t got = ::recv(fd_, buffer, want, MSG_PEEK);
    if (got < 0) {
      if (errno == EINTR) continue;
      return socket_failure(errno);
    }
    if (got == 0) return {};
    const auto* feed =
        static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(got)));
    const std::size_t take =
        feed ? static_cast<std::size_t>(feed - buffer) + 1 : static_cast<std::size_t>(got);
    // Takes only through the line feed, e.g. 9 peeked bytes with '\n' at index 4 take 5, leaving
    // the rest for the next call.
    const ssize_t taken = ::recv(fd_, buffer, take, 0);
    if (taken < 0) {
      if (errno == EINTR) continue;
      return socket_failure(errno);
    }
    out.append(buffer, static_cast<std::size_t>(taken));
    // A shorter take than asked goes round again and peeks the remainder.
    if (feed && static_cast<std::size_t>(taken) == take) return {};
  }
  return {};
}

// MSG_NOSIGNAL makes a closed peer an EPIPE failure rather than a SIGPIPE; partial sends loop
// until every byte is gone.
Failure CallbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return socket_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Closes only the sending half, then discards up to 16 × 4096 bytes of pending input without
// waiting, so unread input at close is less likely to reset the connection before the answer
// arrives.
void CallbackConnection::end_after_answer() {
  ::shutdown(fd_, SHUT_WR);
  char buffer[4096];
  for (int pass = 0; pass < 16; ++pass) {
    if (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
  }
}

CallbackListener::~CallbackListener() { ::close(fd_); }

Failure CallbackListener::bind_loopback(std::unique_ptr<CallbackListener>& out) {
  // Port 0 lets the system choose a free port; read_port reports it.
  const int fd = listen_on_loopback_fd(0, SOMAXCONN, false);
  if (fd < 0) return socket_failure(errno);
  out = std::unique_ptr<CallbackListener>(new CallbackListener(fd));
  return {};
}

Failure CallbackListener::read_port(std::uint16_t& port) const {
  if (!bound_port(fd_, port)) return socket_failure(errno);
  return {};
}

Failure CallbackListener::make_non_blocking() {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return socket_failure(errno);
  return {};
}

// A timeout, an interrupted poll or a peer gone before accept all return success with `out` null,
// so success alone does not mean a connection. A negative `wait` makes poll wait without limit.
Failure CallbackListener::accept(std::chrono::milliseconds wait,
                                 std::unique_ptr<CallbackConnection>& out) {
  out.reset();
  pollfd ready{fd_, POLLIN, 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
  if (polled < 0) return errno == EINTR ? Failure() : socket_failure(errno);
  if (polled == 0) return {};
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // The peer may have gone between the poll and the accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return {};
    }
    return socket_failure(errno);
  }
  out = std::make_unique<CallbackConnection>(fd);
  return {};
}

}  // namespace vesk::platform
