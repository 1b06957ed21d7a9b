#include "vesk/platform/app_data.hpp"

#include <cstdlib>
#include <string_view>

namespace vesk::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  // Windows always sets LOCALAPPDATA; a Linux account only when someone chose to.
  if (const char* local = std::getenv("LOCALAPPDATA")) return std::filesystem::path(local);
  // The XDG rule: an empty or relative XDG_DATA_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home != '\0') {
    return std::filesystem::path(home) / ".local/share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_folder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

}  // namespace vesk::platform
