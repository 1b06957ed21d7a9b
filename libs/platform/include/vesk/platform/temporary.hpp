#pragma once

#include <filesystem>

#include "vesk/platform/files.hpp"

// The system's temporary folder, and private folders made in it for work that
// must not be read or swapped by other users of a shared /tmp.
namespace vesk::platform {

// $TMPDIR when it holds an absolute path, else /tmp.
std::filesystem::path temporary_folder();

// Makes the folder `path` (not its parents) that only this user may enter (mode
// 0700). AlreadyThere when anything, a link included, is at `path`. Such a
// folder is removed with remove_tree (files.hpp).
Failure make_private_folder(const std::filesystem::path& path);

}  // namespace vesk::platform
