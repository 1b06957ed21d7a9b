/*
 * Assembles the startup description of the app: product names and version, the main window's page,
 * title and sizes, bundle icons, the updater plugin's settings, and the permission manifests and
 * access list from access_list. content_security_policy builds the policy header that serve_asset
 * attaches to HTML pages.
 */
#include "vesk/app/window/app_context.hpp"

#include "vesk/app/window/window_icon.hpp"

namespace vesk::app {
namespace {

// Our own update-signing key, in minisign's public-key form. No update server
// answers to it yet; the updater's commands say so.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTcxNzUwMDA5RUI1OUY4QwpSV1FYRjFBQW5yV2Zq"
    "TUMzWEdMemxxTGoyYlcyMEN3eVNjNWw5VU5EUThrY05FSzFrR3hmMkE2Vwo=";

constexpr std::string_view kUpdateSite = "https://updates.veskoffice.org";

}  // namespace

// The double-brace placeholders are left in the string as they are; nothing here fills them in.
std::string update_endpoint() {
  return std::string(kUpdateSite) + "/updates/cite/{{target}}/{{arch}}/{{current_version}}";
}

AppContext build_app_context() {
  AppContext context;
  context.product = {"VeskCite", VESK_VERSION, "org.veskoffice.cite", "VeskCite", "veskcite"};
  context.window.label = "main";
  context.window.page = "index.html";
  context.window.title = "Zavo";
  context.window.width = 1280;
  context.window.height = 820;
  context.window.min_width = 720;
  context.window.min_height = 480;
  context.bundle_icons = {"icons/icon-32x32.png",   "icons/icon-64x64.png",
                          "icons/icon-128x128.png", "icons/icon-256x256.png",
                          "icons/icon-512x512.png", "icons/icon.ico",
                          "icons/icon.icns"};
  context.window_icon = default_window_icon();
  context.plugins["updater"] = Json::object({{"endpoints", Json::array({update_endpoint()})},
                                             {"pubkey", std::string(kUpdaterPublicKey)},
                                             {"windows", {{"installMode", "passive"}}}});
  context.manifests = permission_manifests();
  // The access list is expanded from these same shared manifests.
  context.access = build_access_list();
  return context;
}

// Scripts may come only from the app's own origin or match one of the given hashes: one hash
// "sha256-x" gives "script-src 'self' sha256-x", and an empty list gives just "script-src 'self'".
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string scripts = "script-src 'self'";
  for (const std::string& hash : script_hashes) scripts += " " + hash;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self' ipc:";
}

}  // namespace vesk::app
