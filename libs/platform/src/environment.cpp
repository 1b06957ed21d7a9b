// The Linux environment and account. A Windows build replaces this file.
#include "vesk/platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "vesk/base/unicode.hpp"

namespace vesk::platform {

std::optional<EnvironmentValue> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // is_unicode starts false and is then set from a UTF-8 check; the bytes are kept as given either
  // way.
  EnvironmentValue out{value, false};
  out.is_unicode = unicode::is_valid_utf8(out.bytes);
  return out;
}

std::string full_name_from_gecos(std::string_view gecos) {
  // The full name is the field up to its first comma; with no comma, find gives npos and the whole
  // field is kept.
  return std::string(gecos.substr(0, gecos.find(',')));
}

std::optional<std::string> user_full_name() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf suggests no size, 1024 bytes are tried first.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  for (;;) {
    int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE doubles the buffer until it reaches 1 MiB; past that the error falls through to the
    // check below and nothing is returned.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    if (error != 0 || !found || !found->pw_gecos) return std::nullopt;
    break;
  }
  std::string name = full_name_from_gecos(found->pw_gecos);
  // An empty name counts as no name.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace vesk::platform
