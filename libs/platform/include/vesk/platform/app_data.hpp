#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

// Where this account keeps an application's folders, found from environment
// variables by a list of rules: the first rule that applies gives the folder.
// Every such search in the program is a table of these rules, so they all read
// the environment the same way.
namespace vesk::platform {

struct FolderRule {
  enum class When {
    Unicode,   // the variable is set and its value is UTF-8 (an empty one counts)
    Set,       // the variable is set, whatever it holds
    Absolute,  // the variable holds an absolute path
    NotEmpty,  // the variable is set and not empty
    Exists,    // the variable is set and the folder the rule gives exists (as anything)
  };

  const char* variable;
  When when;
  // Appended to the variable's value as path steps, the empty ones skipped. A
  // step may hold a slash (".local/share"), which then stays as it is.
  std::array<std::string_view, 4> steps = {};
};

// The folder of the first rule in `rules` that applies, or nothing when none
// does. Creates nothing; only a rule of Exists looks at the disk.
std::optional<std::filesystem::path> find_folder(std::span<const FolderRule> rules);

// The per-user folder for local application data that does not roam:
// LOCALAPPDATA when it is set; else, as on Linux, XDG_DATA_HOME when it is an
// absolute path; else HOME/.local/share when HOME is set and not empty. Nothing
// when none applies. Looks at the environment only, never at the disk.
std::optional<std::filesystem::path> local_app_data_folder();

// The per-user folder of configuration that follows the person (the roaming
// application data on Windows): XDG_CONFIG_HOME when it is an absolute path,
// else HOME/.config when HOME is set and not empty. Nothing when neither
// applies. Looks at the environment only.
std::optional<std::filesystem::path> user_config_folder();

}  // namespace vesk::platform
