#pragma once

#include <cstdint>
#include <memory>

#include "vesk/base/error.hpp"
#include "vesk/platform/sockets.hpp"
#include "vesk/service/config.hpp"
#include "vesk/service/service_library.hpp"

// The running service: one listener thread, one thread per connection, one
// request per connection. Nothing stops it; it ends with the process.
namespace vesk::service {

// Listens on 127.0.0.1 at `port` (0: a free port, which tests use) and starts
// the listener thread; gives the port it listens on, or "cannot listen on
// 127.0.0.1:{port}: {why}" (another process holds the port, say).
Result<std::uint16_t> start_service(std::uint16_t port, ServiceConfig config);

// The service alone (`veskcite --service`): tries port 23129 every 2 seconds
// until it is ours, then serves until the process is ended from outside.
[[noreturn]] void run_service_forever();

// Serves one accepted connection: the client must be a program of this
// computer's signed-in user; then one request, one reply, and a close that
// lets the client read the reply. Every failure closes the connection.
void serve_connection(platform::Connection& connection, const ServiceConfig& config,
                      ServiceLibrary& library);

}  // namespace vesk::service
