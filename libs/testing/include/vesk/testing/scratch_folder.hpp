#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Folders and files for one test. They are made with the system's calls, not
// through platform::FileSystem, so that a faulty file system a test puts in
// place never fails or counts them.
namespace vesk::testing {

// A fresh folder for one test, removed with everything in it afterwards, even
// what the test took the owner's permissions from.
class ScratchFolder {
 public:
  // A fresh folder in the system's temporary folder.
  ScratchFolder();
  // A fresh folder in `base`, which must exist.
  explicit ScratchFolder(const std::filesystem::path& base);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// The bytes of the file at `path`; none when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);

// Makes the file at `path` hold `bytes`, and the folders on the way to it.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// The names of the entries in `folder`, sorted; none when it cannot be listed.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

}  // namespace vesk::testing
