#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/window/access_list.hpp"
#include "vesk/base/json.hpp"

// The application's configuration: constants of the program, put together once
// at start (on a thread of its own) and never changed after.
namespace vesk::app {

struct ProductInfo {
  std::string name;        // "VeskCite"
  std::string version;     // "0.8.0"
  std::string identifier;  // "org.veskoffice.cite"
  std::string package_name;
  std::string internal_name;  // "veskcite"
};

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html"
  std::string title;  // "Zavo"
  std::uint32_t width = 0, height = 0;
  std::uint32_t min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorated = true, shadow = true, file_drop = true, zoom_hot_keys = false;
};

struct AppContext {
  ProductInfo product;
  WindowConfig window;
  std::vector<std::string> bundle_icons;
  // The icon of every window that sets none: default_window_icon().
  std::span<const std::uint8_t> window_icon;
  Json::object_t plugins;  // "updater": its settings, kept as data
  std::vector<Manifest> manifests;
  AccessList access;
};

// Builds the whole context; every value is a constant of the program.
AppContext build_app_context();

// The page's content security policy with `script_hashes` ("'sha256-…'") added
// to its script-src directive. The page reaches the backend only through the
// script message bridge, so connect-src names no loopback or account origin.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// The address the updater would ask, before the updater fills in its fields.
std::string update_endpoint();

}  // namespace vesk::app
