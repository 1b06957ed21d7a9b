#include "vesk/service/listener.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "vesk/service/messages.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {
namespace {

// How many more connections may be served at once. The listener takes a slot
// before it accepts, so the connections beyond the limit wait in the
// system's backlog and cost us nothing.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::size_t count) : free_(count) {}

  void take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

// What the threads of one running service share; it lives as long as the
// listener or any connection thread holds it.
struct RunningService {
  explicit RunningService(ServiceConfig settings)
      : config(std::move(settings)), library(config.opener), slots(config.limits.max_connections) {}

  const ServiceConfig config;
  ServiceLibrary library;
  ConnectionSlots slots;
};

// Stops sending, then reads for a moment what the client still sends, so that
// closing with unread bytes does not reset the connection under a reply the
// client has not read yet.
void close_gently(platform::Connection& connection, const ServiceLimits& limits) {
  (void)connection.shutdown_sending();
  const platform::Deadline deadline = platform::deadline_after(limits.drain_time);
  char buffer[4096];
  for (std::size_t drained = 0; drained < limits.drain_bytes;) {
    std::size_t got = 0;
    const std::size_t want = std::min(sizeof buffer, limits.drain_bytes - drained);
    if (connection.read_some(buffer, want, deadline, got) || got == 0) return;
    drained += got;
  }
}

void serve_and_release(std::unique_ptr<platform::Connection> connection,
                       std::shared_ptr<RunningService> service) {
  try {
    serve_connection(*connection, service->config, service->library);
  } catch (...) {
    // One connection's failure must not end the process and every other one.
  }
  connection.reset();
  service->slots.give_back();
}

void accept_loop(std::unique_ptr<platform::Listener> listener,
                 std::shared_ptr<RunningService> service) {
  for (;;) {
    service->slots.take();
    std::unique_ptr<platform::Connection> connection;
    if (listener->accept(connection)) {
      service->slots.give_back();
      // Out of descriptors, say: the connection waits, and so do we, briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    try {
      std::thread(serve_and_release, std::move(connection), service).detach();
    } catch (const std::system_error&) {
      // The thread was never made: its arguments, the connection among them,
      // are gone with it, which closes the connection.
      service->slots.give_back();
    }
  }
}

}  // namespace

void serve_connection(platform::Connection& connection, const ServiceConfig& config,
                      ServiceLibrary& library) {
  const ServiceLimits& limits = config.limits;
  if (connection.peer_user() != platform::current_user()) {
    // Refused before anything of the request is read.
    (void)write_response(connection, error_response(403, kOtherUser),
                         platform::deadline_after(limits.read_timeout));
  } else if (auto request = read_request(connection, limits,
                                         platform::deadline_after(limits.request_deadline))) {
    ServiceResponse response = route_request(config, library, *request);
    (void)write_response(connection, response, platform::deadline_after(limits.read_timeout));
  }
  close_gently(connection, limits);
}

Result<std::uint16_t> start_service(std::uint16_t port, ServiceConfig config) {
  std::unique_ptr<platform::Listener> listener;
  if (auto failure = platform::listen_on_loopback(port, config.limits.backlog, listener)) {
    return CiteError::io("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + *failure);
  }
  const std::uint16_t bound = listener->port();
  config.port = bound;
  auto service = std::make_shared<RunningService>(std::move(config));
  try {
    std::thread(accept_loop, std::move(listener), std::move(service)).detach();
  } catch (const std::system_error& e) {
    return CiteError::io(std::string("cannot start the service's listener: ") + e.what());
  }
  return bound;
}

void run_service_forever() {
  // Most often the window or another service process holds the port; it is
  // ours once that one ends.
  while (!start_service(kServicePort, service_config(kServicePort))) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace vesk::service
