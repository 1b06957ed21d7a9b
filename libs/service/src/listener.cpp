#include "vesk/service/listener.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "vesk/service/messages.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {
namespace {

// How many more connections may be open, or served, at once.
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
      : config(std::move(settings)),
        library(config.opener),
        open(config.limits.max_open),
        serving(config.limits.max_connections) {}

  const ServiceConfig config;
  ServiceLibrary library;
  // The listener takes an open slot before it accepts, so connections beyond
  // that limit wait in the system's backlog and cost us nothing.
  ConnectionSlots open;
  // Taken once a whole head has arrived and given back once the reply is
  // written: connections that send their heads slowly never hold one.
  ConnectionSlots serving;
};

// Holds one slot of `slots` until it goes.
class HeldSlot {
 public:
  explicit HeldSlot(ConnectionSlots& slots) : slots_(slots) { slots.take(); }
  HeldSlot(const HeldSlot&) = delete;
  HeldSlot& operator=(const HeldSlot&) = delete;
  ~HeldSlot() { slots_.give_back(); }

 private:
  ConnectionSlots& slots_;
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

// One request of a program of this user, on its own thread; `serving` bounds
// how many are past their heads at once.
void serve_request(platform::Connection& connection, const ServiceConfig& config,
                   ServiceLibrary& library, ConnectionSlots& serving) {
  const ServiceLimits& limits = config.limits;
  {
    const platform::Deadline whole = platform::deadline_after(limits.request_deadline);
    RequestReader reader(connection, limits);
    auto request = reader.head(std::min(whole, platform::deadline_after(limits.head_deadline)));
    if (request) {
      HeldSlot slot(serving);
      std::optional<ServiceResponse> response =
          refuse_before_body(config, *request, reader.announced_length());
      if (!response && reader.body(*request, whole)) {
        response = route_request(config, library, *request);
      }
      if (response) {
        (void)write_response(connection, *response, platform::deadline_after(limits.read_timeout));
      }
    }
  }  // the request, its reply and the slot go before the wait below
  close_gently(connection, limits);
}

void serve_and_release(std::unique_ptr<platform::Connection> connection,
                       std::shared_ptr<RunningService> service) {
  try {
    serve_request(*connection, service->config, service->library, service->serving);
  } catch (...) {
    // One connection's failure must not end the process and every other one.
  }
  connection.reset();
  service->open.give_back();
}

// Another user's program gets its refusal at once, on the listener's thread:
// it never holds a thread or a slot, so a flood of them delays nobody.
void refuse_other_user(platform::Connection& connection, const ServiceLimits& limits) {
  (void)write_response(connection, error_response(403, kOtherUser),
                       platform::deadline_after(limits.refusal_time));
  (void)connection.shutdown_sending();
  // What has already arrived is taken in, without waiting for more, so that
  // the close does not reset the connection under the refusal.
  char buffer[4096];
  std::size_t got = 0;
  for (int pass = 0; pass < 4; ++pass) {
    if (connection.read_some(buffer, sizeof buffer, platform::deadline_after({}), got) ||
        got == 0) {
      break;
    }
  }
}

void accept_loop(std::unique_ptr<platform::Listener> listener,
                 std::shared_ptr<RunningService> service) {
  for (;;) {
    service->open.take();
    std::unique_ptr<platform::Connection> connection;
    if (listener->accept(connection)) {
      service->open.give_back();
      // Out of descriptors, say: the connection waits, and so do we, briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Refused before anything of the request is read.
    if (!platform::is_same_user(connection->peer_user())) {
      refuse_other_user(*connection, service->config.limits);
      connection.reset();
      service->open.give_back();
      continue;
    }
    try {
      std::thread(serve_and_release, std::move(connection), service).detach();
    } catch (const std::system_error&) {
      // The thread was never made: its arguments, the connection among them,
      // are gone with it, which closes the connection.
      service->open.give_back();
    }
  }
}

}  // namespace

void serve_connection(platform::Connection& connection, const ServiceConfig& config,
                      ServiceLibrary& library) {
  if (!platform::is_same_user(connection.peer_user())) {
    refuse_other_user(connection, config.limits);
    return;
  }
  ConnectionSlots serving(1);
  serve_request(connection, config, library, serving);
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
