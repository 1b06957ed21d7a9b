#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Environment variables and the current folder, put back as they were when a
// test ends.
namespace vesk::testing {

// Sets and unsets variables for one test; each variable it touched is put back
// as it was before the first touch.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Sets `name` to `value`, or unsets it when `value` is null: for tables of cases.
  void SetOrUnset(const std::string& name, const char* value);
  // Puts `folder` first on PATH, before what PATH held.
  void PrependToPath(const std::filesystem::path& folder);

 private:
  void Save(const std::string& name);

  std::map<std::string, std::optional<std::string>> saved_;
};

// An environment without the variables that place libraries, the device-id
// store and the data folders (VESKCITE_DATA, VESKCITE_STORE, the XDG data and
// state homes, HOME and their Windows twins), so that a test sees only the
// places it sets.
class EnvironmentWithoutPlaces : public ScopedEnvironment {
 public:
  EnvironmentWithoutPlaces();
};

// Makes `folder` the current folder for one test, and puts back the one before.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace vesk::testing
