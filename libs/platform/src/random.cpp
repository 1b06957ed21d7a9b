/*
 * Fills a buffer with random bytes from getrandom, and falls back to reading /dev/urandom when
 * getrandom fails with anything but an interruption. Both loops go on until every byte asked for
 * is there, since either call may give fewer bytes than asked at once.
 */
#include "vesk/platform/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vesk::platform {
namespace {

Failure read_urandom(std::uint8_t* out, std::size_t size) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(Failure::Kind::Other, std::strerror(errno));
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = n == 0 ? "/dev/urandom ended" : std::strerror(errno);
      ::close(fd);
      return Failure(Failure::Kind::Other, error);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

Failure fill_secure_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Only the bytes still missing come from /dev/urandom; those getrandom already gave are kept.
    if (n < 0) return read_urandom(out + done, size - done);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vesk::platform
