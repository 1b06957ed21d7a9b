#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/library.hpp"

// The settings of one running local service, shared read-only by its threads.
namespace vesk::service {

// The port the Writer extension knows; the program serves nowhere else.
inline constexpr std::uint16_t kServicePort = 23129;

// How long and how much the service waits for and reads from one client.
// Every one bounds what a client that never finishes can hold of the service.
struct ServiceLimits {
  std::chrono::milliseconds read_timeout{10'000};      // each wait for bytes, each reply write
  std::chrono::milliseconds head_deadline{10'000};     // the request line and every header
  std::chrono::milliseconds request_deadline{30'000};  // the whole request, line to body
  std::size_t max_line = 8192;  // request line or header line, its line feed included
  // Served at once, from a whole head to the reply; connections still sending
  // their head wait apart from them, so however slowly they come they never
  // keep a request that has arrived from being served.
  std::size_t max_connections = 64;
  std::size_t max_open = 512;                   // open at once, heads still coming included
  int backlog = 128;                            // connections the system holds for us meanwhile
  std::chrono::milliseconds refusal_time{200};  // writing the refusal of another user's program
  std::chrono::milliseconds drain_time{1000};  // after a reply, reading what the client still sends
  std::size_t drain_bytes = 64 * 1024;
};

// Opens the library that the service serves, or says why it cannot.
using Opener = std::function<Result<cite::Library>()>;

struct ServiceConfig {
  // Origin values whose pages are answered: the build's list, then any extras.
  std::vector<std::string> allowed_origins;
  Opener opener;
  std::uint16_t port = kServicePort;
  ServiceLimits limits;
};

// The build's allowed origins followed by `extra_origins`, the default library
// as the opener (open_service_library), and `port`.
ServiceConfig service_config(std::uint16_t port, std::vector<std::string> extra_origins = {});

// The default library, created when there is none yet.
Result<cite::Library> open_service_library();

}  // namespace vesk::service
