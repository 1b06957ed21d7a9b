// Linux TCP sockets. A Windows build replaces this file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix_loopback.hpp"
#include "vesk/platform/sockets.hpp"

namespace vesk::platform {
namespace {

Failure failure_of(const char* what, int code) {
  return Failure(Failure::Kind::Other, std::string(what) + ": " + std::strerror(code));
}

// Milliseconds left until `deadline` for poll, never negative.
int poll_wait(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Rounded up, so a wait never ends just before its deadline.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

// Waits for `events` on `fd` until `deadline`.
Failure wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    struct pollfd p {};
    p.fd = fd;
    p.events = events;
    int ready = ::poll(&p, 1, poll_wait(deadline));
    if (ready > 0) return {};
    if (ready == 0) return Failure(Failure::Kind::Other, "timed out");
    if (errno != EINTR) return failure_of("poll", errno);
  }
}

// An address as /proc/net/tcp writes it: the 32-bit word as the machine holds
// it, then the port, both in upper-case hex.
std::string table_address_v4(const sockaddr_in& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
  return text;
}

// The same address as an IPv4-mapped IPv6 one, as /proc/net/tcp6 writes it.
std::string table_address_v6(const sockaddr_in& address) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &address.sin_addr.s_addr, 4);
  std::uint32_t words[4];
  std::memcpy(words, mapped.s6_addr, sizeof words);
  char text[48];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                ntohs(address.sin_port));
  return text;
}

// Asks the kernel (sock_diag) for the one TCP socket whose own end is `local`
// and whose other end is `remote`, in `family`'s table; its owner's user id.
// Nothing when there is no such socket or the kernel cannot tell. A socket
// that its program has closed (time-wait, or orphaned while it finishes) has
// no inode and reads as owned by uid 0, which is root's: no owner either.
std::optional<std::uint32_t> diag_socket_owner(int family, const sockaddr_in& local,
                                               const sockaddr_in& remote) {
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = static_cast<__u8>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = local.sin_port;
  request.body.id.idiag_dport = remote.sin_port;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (family == AF_INET) {
    request.body.id.idiag_src[0] = local.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = remote.sin_addr.s_addr;
  } else {
    // The IPv4-mapped form: ::ffff:a.b.c.d.
    request.body.id.idiag_src[2] = request.body.id.idiag_dst[2] = htonl(0xffff);
    request.body.id.idiag_src[3] = local.sin_addr.s_addr;
    request.body.id.idiag_dst[3] = remote.sin_addr.s_addr;
  }

  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint32_t> owner;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof request) &&
      !wait_for(fd, POLLIN, deadline_after(std::chrono::seconds(1)))) {
    alignas(nlmsghdr) char reply[8192];
    ssize_t got = ::recv(fd, reply, sizeof reply, 0);
    auto* header = reinterpret_cast<nlmsghdr*>(reply);
    if (got > 0 && NLMSG_OK(header, static_cast<unsigned>(got)) &&
        header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (found->idiag_inode != 0 && found->idiag_state != TCP_TIME_WAIT) owner = found->idiag_uid;
    }
  }
  ::close(fd);
  return owner;
}

}  // namespace

std::optional<std::uint32_t> peer_owner(int fd) {
  sockaddr_in peer{}, own{};
  socklen_t peer_size = sizeof peer, own_size = sizeof own;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
      peer.sin_family != AF_INET || own.sin_family != AF_INET) {
    return std::nullopt;
  }
  // The peer's socket is the one whose own end is the peer's address. An
  // IPv6 socket that reached our IPv4 port is known by the mapped address.
  for (int family : {AF_INET, AF_INET6}) {
    if (auto owner = diag_socket_owner(family, peer, own)) return owner;
  }
  // Without sock_diag, the tables; they list every socket, so they cost more.
  std::string table;
  if (!read_file("/proc/net/tcp", table)) {
    auto owner = socket_owner_in_table(table, table_address_v4(peer), table_address_v4(own));
    if (owner) return owner;
  }
  if (!read_file("/proc/net/tcp6", table)) {
    return socket_owner_in_table(table, table_address_v6(peer), table_address_v6(own));
  }
  return std::nullopt;
}

namespace {

class PosixConnection final : public Connection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { ::close(fd_); }

  Failure read_some(char* out, std::size_t size, Deadline deadline, std::size_t& got) override {
    got = 0;
    for (;;) {
      if (auto failure = wait_for(fd_, POLLIN, deadline)) return failure;
      ssize_t n = ::recv(fd_, out, size, 0);
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        return {};
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return failure_of("recv", errno);
      }
    }
  }

  Failure write_all(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      if (auto failure = wait_for(fd_, POLLOUT, deadline)) return failure;
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return failure_of("send", errno);
      }
    }
    return {};
  }

  Failure shutdown_sending() override {
    if (::shutdown(fd_, SHUT_WR) != 0) return failure_of("shutdown", errno);
    return {};
  }

  std::optional<std::uint32_t> peer_user() override { return peer_owner(fd_); }

 private:
  int fd_;
};

class PosixListener final : public Listener {
 public:
  PosixListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~PosixListener() override { ::close(fd_); }

  Failure accept(std::unique_ptr<Connection>& out) override {
    for (;;) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        out = std::make_unique<PosixConnection>(fd);
        return {};
      }
      // A connection that was reset while it waited is the peer's problem.
      if (errno != EINTR && errno != ECONNABORTED) return failure_of("accept", errno);
    }
  }

  std::uint16_t port() const override { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

Deadline deadline_after(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

Failure socket_failure(int code) {
  return Failure(code == EADDRINUSE ? Failure::Kind::AlreadyThere : Failure::Kind::Other,
                 std::strerror(code));
}

int listen_on_loopback_fd(std::uint16_t port, int backlog, bool reuse_address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Linux refuses a second listener on the port all the same; this only lets
  // a new one bind while connections of an old one wait out TIME_WAIT.
  int on = 1;
  sockaddr_in address = loopback(port);
  if ((reuse_address && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

bool bound_port(int fd, std::uint16_t& port) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  port = ntohs(address.sin_port);
  return true;
}

Failure listen_on_loopback(std::uint16_t port, int backlog, std::unique_ptr<Listener>& out) {
  int fd = listen_on_loopback_fd(port, backlog, true);
  if (fd < 0) return socket_failure(errno);
  std::uint16_t bound = 0;
  if (!bound_port(fd, bound)) {
    int code = errno;
    ::close(fd);
    return socket_failure(code);
  }
  out = std::make_unique<PosixListener>(fd, bound);
  return {};
}

Failure connect_to_loopback(std::uint16_t port, std::unique_ptr<Connection>& out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure_of("socket", errno);
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int code = errno;
    // An interrupted connect goes on by itself; its outcome is read once it ends.
    if (code == EINTR) {
      socklen_t size = sizeof code;
      code = ETIMEDOUT;
      if (!wait_for(fd, POLLOUT, deadline_after(std::chrono::seconds(10))) &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
        code = errno;
      }
    }
    if (code != 0) {
      ::close(fd);
      return failure_of("connect", code);
    }
  }
  out = std::make_unique<PosixConnection>(fd);
  return {};
}

std::uint32_t current_user() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace vesk::platform
