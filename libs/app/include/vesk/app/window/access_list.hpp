#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which framework commands ("plugin:<group>|<command>") the page of window
// "main" may call. Application commands are not on the list: from our own pages
// they are not looked up, from anywhere else they are refused like the rest.
namespace vesk::app {

// One permission of a facility's manifest: "allow-…" or "deny-…" and the
// command it names.
struct Permission {
  std::string name;
  std::string command;
};

// A facility's permissions and its `default` set, as data.
struct Manifest {
  std::string name;  // "core:window", "dialog" …
  std::vector<std::string> default_set;
  std::vector<Permission> permissions;
};

// What window "main" is granted: a manifest and one of its permissions or sets.
struct Grant {
  std::string manifest;
  std::string permission;  // "default" or "allow-…"
};

// The manifests in byte order of their names.
const std::vector<Manifest>& permission_manifests();
// The grants of window "main".
const std::vector<Grant>& main_window_grants();

// The allowed keys, sorted by bytes, each for pages of our own origin in the
// window labelled "main" only. Nothing is denied and nothing carries a scope.
struct AccessList {
  std::vector<std::string> allowed;
};

// Resolves the grants against the manifests.
AccessList build_access_list();

// The page that calls: whether it is one of ours, and its window's label.
struct Caller {
  bool own_origin = false;
  std::string_view window_label;
};

// Nothing when the call may run; otherwise "Command {key} not allowed by ACL".
std::optional<std::string> check_call(const AccessList& list, std::string_view key,
                                      const Caller& caller);

}  // namespace vesk::app
