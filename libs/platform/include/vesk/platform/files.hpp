#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Files, in the few ways the program needs them beyond std::filesystem. Every
// function returns nothing on success, else the system's text for the failure.
namespace vesk::platform {

using Failure = std::optional<std::string>;

// Reads the whole file at `path` into `contents`.
Failure read_file(const std::filesystem::path& path, std::string& contents);

}  // namespace vesk::platform
