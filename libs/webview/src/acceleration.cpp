/*
 * Decides whether the web view composites with GL. It goes by an override word first, then
 * WebKit's own switch, and last the EGL device list.
 */
#include "acceleration.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

namespace vesk::webview {

bool composite(std::optional<std::string_view> override_word,
               std::optional<std::string_view> webkit_switch,
               const std::function<std::optional<bool>()>& software_only) {
  // Matching is exact, so "ON" or "1" is not an override and falls through to the later checks.
  if (override_word == "on") return true;
  if (override_word == "off") return false;
  if (webkit_switch && !webkit_switch->empty()) return false;
  return !software_only().value_or(false);
}

std::optional<bool> renders_in_software_only() {
  // Both are extension entry points looked up at run time. If either is missing, the devices
  // cannot be listed.
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  // At most 16 devices are listed and checked.
  constexpr EGLint kMost = 16;
  EGLDeviceEXT devices[kMost];
  EGLint count = 0;
  if (!query_devices(kMost, devices, &count) || count <= 0) return std::nullopt;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = query_string(devices[i], EGL_EXTENSIONS);
    const std::string_view names = extensions ? extensions : "";
    // One device without Mesa's software mark, such as a hardware GPU beside llvmpipe, is enough
    // for false.
    if (names.find("EGL_MESA_device_software") == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace vesk::webview
