/*
 * Gives each test its own temporary folder, which mkdtemp creates and the destructor deletes with
 * everything in it. Small helpers read, write and list files in it.
 */
#include "vesk/testing/scratch_folder.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

namespace fs = std::filesystem;

// Gives the owner back every permission on `folder` and the folders in it, so
// that the tree can be removed by a user who is not root.
void OpenUp(const fs::path& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The symlink test keeps the walk inside the tree: is_directory follows links, so a link to an
    // outside folder would otherwise have its permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) OpenUp(it->path());
  }
}

}  // namespace

ScratchFolder::ScratchFolder() : ScratchFolder(fs::temp_directory_path()) {}

ScratchFolder::ScratchFolder(const fs::path& base) {
  std::string pattern = (base / "vesk-XXXXXX").string();
  // mkdtemp replaces the six X's in place. On failure path_ stays empty, the EXPECT records a
  // non-fatal failure, and the destructor does nothing.
  if (::mkdtemp(pattern.data())) path_ = pattern;
  EXPECT_FALSE(path_.empty()) << "cannot make a scratch folder in " << base;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  OpenUp(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  // Missing parent folders are made first, and an existing file is cut down to the new bytes.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so that the order does not depend on the file system. A folder that cannot be read
  // gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::testing
