#pragma once

#include <filesystem>
#include <optional>

// The per-user folders where applications keep their files.
namespace vesk::platform {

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
