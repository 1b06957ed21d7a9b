#pragma once

#include <filesystem>
#include <optional>

// The per-user folder where applications keep local data that does not roam.
namespace vesk::platform {

// LOCALAPPDATA when it is set; else, as on Linux, XDG_DATA_HOME when it is an
// absolute path; else HOME/.local/share when HOME is set and not empty. Nothing
// when none applies. Looks at the environment only, never at the disk.
std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace vesk::platform
