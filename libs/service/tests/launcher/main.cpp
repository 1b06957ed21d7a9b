// Starts the local service for tests that need it in a process of its own:
// vesk-service-launcher [PORT]. PORT 0 or none takes a free port. Prints
// "port N" once it listens, then serves the default library (VESKCITE_DATA)
// until it is killed; exits 1 with the reason when it cannot listen.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "vesk/service/listener.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc > 1) {
    auto [end, error] = std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), port);
    if (error != std::errc() || *end != '\0') {
      std::fprintf(stderr, "usage: vesk-service-launcher [PORT]\n");
      return 2;
    }
  }
  auto started = vesk::service::start_service(port, vesk::service::service_config(port));
  if (!started) {
    std::fprintf(stderr, "%s\n", vesk::print_cite_error(started.error()).c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(*started));
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
