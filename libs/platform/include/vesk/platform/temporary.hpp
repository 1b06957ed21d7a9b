#pragma once

#include <filesystem>

#include "vesk/platform/files.hpp"

// The system's temporary folder, and private folders made in it for work that
// must not be read or swapped by other users of a shared /tmp.
namespace vesk::platform {

// $TMPDIR when it holds an absolute path, else /tmp.
std::filesystem::path temporary_folder();

// Makes the folder `path` (not its parents) that only this user may enter (mode
// 0700). AlreadyThere when anything, a link included, is at `path`.
Failure make_private_folder(const std::filesystem::path& path);

// Removes `path` with everything in it. Links are removed, never followed, so a
// link planted inside cannot make it remove anything outside. NotFound when
// nothing is at `path`.
Failure remove_tree(const std::filesystem::path& path);

}  // namespace vesk::platform
