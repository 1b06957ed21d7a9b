#include "vesk/service/config.hpp"

#include "build_settings.hpp"

namespace vesk::service {

ServiceConfig service_config(std::uint16_t port, std::vector<std::string> extra_origins) {
  ServiceConfig config;
  config.allowed_origins = builtin_origins();
  for (std::string& origin : extra_origins) config.allowed_origins.push_back(std::move(origin));
  config.opener = open_service_library;
  config.port = port;
  return config;
}

Result<cite::Library> open_service_library() { return cite::open_or_create_default_library(); }

}  // namespace vesk::service
