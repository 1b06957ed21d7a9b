/*
 * Describes which plugin commands the app's page may call. make_manifests lists, for each plugin
 * group, an allow- and a deny- permission per command plus a default set, and main_window_grants
 * names the permissions the main window gets. build_access_list expands those grants, through
 * default sets, into sorted, deduplicated keys of the form "plugin:<group>|<command>", and
 * check_call then looks a called key up in that list. The manifests and grants are built once, on
 * first use, and shared.
 */
#include "vesk/app/window/access_list.hpp"

#include <algorithm>
#include <map>

namespace vesk::app {
namespace {

// Turns a command into the spelling used in permission names, so "set_title" gives "set-title".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Gives each operation two permissions that both name the operation itself as their command, and
// fills the default set with the allow- names of default_commands. For example, name "process"
// with operations and defaults {"exit", "restart"} gives allow-exit, deny-exit, allow-restart and
// deny-restart, and a default set of allow-exit and allow-restart.
Manifest manifest(std::string name, std::vector<std::string> operations,
                  std::vector<std::string> default_commands) {
  Manifest out{std::move(name), {}, {}};
  for (const std::string& operation : operations) {
    out.permissions.push_back({"allow-" + dashed(operation), operation});
    out.permissions.push_back({"deny-" + dashed(operation), operation});
  }
  for (const std::string& command : default_commands)
    out.default_set.push_back("allow-" + dashed(command));
  return out;
}

// The window's queries and its internal toggle, which its default set allows.
const std::vector<std::string> kWindowQueries = {"get_all_windows",    "scale_factor",
                                                 "inner_position",     "outer_position",
                                                 "inner_size",         "outer_size",
                                                 "is_fullscreen",      "is_minimized",
                                                 "is_maximized",       "is_focused",
                                                 "is_decorated",       "is_resizable",
                                                 "is_maximizable",     "is_minimizable",
                                                 "is_closable",        "is_visible",
                                                 "is_enabled",         "title",
                                                 "current_monitor",    "primary_monitor",
                                                 "monitor_from_point", "available_monitors",
                                                 "cursor_position",    "theme",
                                                 "is_always_on_top",   "activity_name",
                                                 "scene_identifier",   "internal_toggle_maximize"};

// The window's actions: the seven granted one by one, and those the page may
// never call (moving, resizing, showing, focusing …).
const std::vector<std::string> kWindowActions = {
    "close",          "minimize",       "set_background_color",
    "set_title",      "start_dragging", "start_resize_dragging",
    "toggle_maximize"};
// These still get allow- and deny- permissions in the window manifest, but neither its default set
// nor main_window_grants takes them up, so no key for them reaches the access list.
const std::vector<std::string> kWindowRefused = {"center",
                                                 "destroy",
                                                 "hide",
                                                 "maximize",
                                                 "set_focus",
                                                 "set_position",
                                                 "set_size",
                                                 "show",
                                                 "unmaximize",
                                                 "set_always_on_top",
                                                 "set_decorations",
                                                 "set_fullscreen",
                                                 "set_min_size",
                                                 "set_max_size",
                                                 "set_resizable",
                                                 "set_ignore_cursor_events",
                                                 "unminimize"};

// Concatenates the lists in the order given, keeping duplicates.
std::vector<std::string> joined(std::initializer_list<const std::vector<std::string>*> lists) {
  std::vector<std::string> out;
  for (const auto* list : lists) out.insert(out.end(), list->begin(), list->end());
  return out;
}

std::vector<Manifest> make_manifests() {
  const std::vector<std::string> app = {"version",           "name",
                                        "framework_version", "identifier",
                                        "bundle_type",       "register_listener",
                                        "remove_listener",   "supports_multiple_windows"};
  const std::vector<std::string> event = {"listen", "unlisten", "emit", "emit_to"};
  const std::vector<std::string> image = {"new", "from_bytes", "from_path", "rgba", "size"};
  const std::vector<std::string> menu = {"new",
                                         "append",
                                         "prepend",
                                         "insert",
                                         "remove",
                                         "remove_at",
                                         "items",
                                         "get",
                                         "popup",
                                         "create_default",
                                         "set_as_app_menu",
                                         "set_as_window_menu",
                                         "text",
                                         "set_text",
                                         "is_enabled",
                                         "set_enabled",
                                         "set_accelerator",
                                         "set_as_windows_menu_for_nsapp",
                                         "set_as_help_menu_for_nsapp",
                                         "is_checked",
                                         "set_checked",
                                         "set_icon"};
  const std::vector<std::string> path = {
      "resolve_directory", "resolve", "normalize", "join",
      "dirname",           "extname", "basename",  "is_absolute"};
  const std::vector<std::string> tray = {"new",
                                         "get_by_id",
                                         "remove_by_id",
                                         "set_icon",
                                         "set_menu",
                                         "set_tooltip",
                                         "set_title",
                                         "set_visible",
                                         "set_temp_dir_path",
                                         "set_icon_as_template",
                                         "set_icon_with_as_template",
                                         "set_show_menu_on_left_click"};
  const std::vector<std::string> webview = {"get_all_webviews", "webview_position", "webview_size",
                                            "internal_toggle_devtools"};

  std::vector<Manifest> out;
  // The core manifest has no permissions of its own; its default set only names the default sets
  // of the other core manifests, which allow() follows.
  out.push_back({"core",
                 {"core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"},
                 {}});
  out.push_back(manifest("core:app", app, app));
  out.push_back(manifest("core:event", event, event));
  out.push_back(manifest("core:image", image, image));
  out.push_back(manifest("core:menu", menu, menu));
  out.push_back(manifest("core:path", path, path));
  out.push_back(manifest("core:resources", {"close"}, {"close"}));
  out.push_back(manifest("core:tray", tray, tray));
  out.push_back(manifest("core:webview", webview, webview));
  // Every window command gets permissions, but the default set is the queries alone; actions are
  // granted one by one in main_window_grants.
  out.push_back(manifest("core:window", joined({&kWindowQueries, &kWindowActions, &kWindowRefused}),
                         kWindowQueries));
  // Asking and confirming have no command of their own: both are a message.
  Manifest dialog = manifest("dialog", {"message", "open", "save"}, {"message", "save", "open"});
  for (const char* kind : {"allow-", "deny-"}) {
    for (const char* operation : {"ask", "confirm"}) {
      // Both names lead to the message command, so granting allow-ask or allow-confirm gives the
      // key "plugin:dialog|message".
      dialog.permissions.push_back({std::string(kind) + operation, "message"});
    }
  }
  out.push_back(std::move(dialog));
  out.push_back(manifest("process", {"exit", "restart"}, {"exit", "restart"}));
  const std::vector<std::string> updater = {"check", "download", "install", "download_and_install"};
  out.push_back(manifest("updater", updater, updater));
  // Orders by name; find_manifest searches linearly, so lookups don't depend on this order.
  std::sort(out.begin(), out.end(),
            [](const Manifest& a, const Manifest& b) { return a.name < b.name; });
  return out;
}

// The group of a key: "core:window" gives "window", "dialog" stays itself.
std::string_view group_of(std::string_view manifest) {
  // Takes what follows the last colon, so a name with several colons keeps only its final part.
  auto colon = manifest.rfind(':');
  return colon == std::string_view::npos ? manifest : manifest.substr(colon + 1);
}

// Returns the first manifest whose name matches exactly, or nullptr.
const Manifest* find_manifest(const std::vector<Manifest>& manifests, std::string_view name) {
  for (const Manifest& m : manifests) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Adds to keys the command of every permission in m with the given name, as
// "plugin:<group>|<command>"; a name that matches none adds nothing. The name "default" instead
// walks m's default set. An entry ending in ":default" has that suffix removed and is resolved as
// another manifest's default set, and is skipped if no such manifest exists. Any other entry is
// treated as a permission of m. The recursion ends because only the core set names other sets.
void allow(const std::vector<Manifest>& manifests, const Manifest& m, std::string_view permission,
           std::vector<std::string>& keys) {
  if (permission == "default") {
    for (const std::string& entry : m.default_set) {
      // A set of `core` names another manifest's set: "core:path:default".
      if (entry.ends_with(":default")) {
        std::string_view other(entry);
        other.remove_suffix(std::string_view(":default").size());
        if (const Manifest* inner = find_manifest(manifests, other)) {
          allow(manifests, *inner, "default", keys);
        }
      } else {
        allow(manifests, m, entry, keys);
      }
    }
    return;
  }
  for (const Permission& p : m.permissions) {
    if (p.name == permission) {
      // For example, allow-close in "core:window" gives "plugin:window|close".
      keys.push_back("plugin:" + std::string(group_of(m.name)) + "|" + p.command);
    }
  }
}

}  // namespace

const std::vector<Manifest>& permission_manifests() {
  // A function-local static, so it is built on the first call, once, even under concurrent first
  // calls, and every later call returns the same vector.
  static const std::vector<Manifest> manifests = make_manifests();
  return manifests;
}

const std::vector<Grant>& main_window_grants() {
  // Core's default (which pulls in every core group's default set), each of the seven window
  // actions by name, and the default sets of dialog, process and updater.
  static const std::vector<Grant> grants = [] {
    std::vector<Grant> out = {{"core", "default"}};
    for (const std::string& action : kWindowActions) {
      out.push_back({"core:window", "allow-" + dashed(action)});
    }
    for (const char* manifest : {"dialog", "process", "updater"})
      out.push_back({manifest, "default"});
    return out;
  }();
  return grants;
}

AccessList build_access_list() {
  const auto& manifests = permission_manifests();
  std::vector<std::string> keys;
  // A grant naming an unknown manifest is skipped without error.
  for (const Grant& grant : main_window_grants()) {
    if (const Manifest* m = find_manifest(manifests, grant.manifest)) {
      allow(manifests, *m, grant.permission, keys);
    }
  }
  // Sorting and dropping adjacent repeats leaves each key once, in the order that check_call's
  // binary search needs.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return {std::move(keys)};
}

// Returns nothing to let a call through and an error message to refuse it.
std::optional<std::string> check_call(const AccessList& list, std::string_view key,
                                      const Caller& caller) {
  const bool is_plugin = key.starts_with("plugin:");
  // A key without the "plugin:" prefix passes only for the app's own origin, from any window; from
  // another origin it is refused.
  if (!is_plugin && caller.own_origin) return std::nullopt;
  // Every entry is for our own pages in the window "main", matched exactly.
  if (is_plugin && caller.own_origin && caller.window_label == "main" &&
      std::binary_search(list.allowed.begin(), list.allowed.end(), key)) {
    return std::nullopt;
  }
  // For example, "plugin:window|set_size" is refused even from the main window, since set_size is
  // only in the refused list.
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace vesk::app
