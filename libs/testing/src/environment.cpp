/*
 * Test helpers that change the process's environment variables or working folder and put them back
 * when they are destroyed. ScopedEnvironment records each variable's value before its first
 * change, and ScopedCurrentFolder keeps the folder it left.
 */
#include "vesk/testing/environment.hpp"

#include <stdlib.h>

namespace vesk::testing {

ScopedEnvironment::~ScopedEnvironment() {
  // Each variable goes back to what it held before this object first touched it, and one that was
  // unset is removed again.
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnvironment::Save(const std::string& name) {
  // Only the first save counts, so Set("A", "1") and then Set("A", "2") still restore A's value
  // from before both calls.
  if (saved_.contains(name)) return;
  const char* value = ::getenv(name.c_str());
  saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
  Save(name);
  ::unsetenv(name.c_str());
}

void ScopedEnvironment::SetOrUnset(const std::string& name, const char* value) {
  if (value) {
    Set(name, value);
  } else {
    Unset(name);
  }
}

void ScopedEnvironment::PrependToPath(const std::filesystem::path& folder) {
  const char* path = ::getenv("PATH");
  // With PATH unset, the folder goes before a fixed default: folder /tmp/f gives
  // "/tmp/f:/usr/bin:/bin".
  Set("PATH", folder.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

EnvironmentWithoutPlaces::EnvironmentWithoutPlaces() {
  for (const char* name : {"VESKCITE_DATA", "VESKCITE_STORE", "XDG_DATA_HOME", "XDG_STATE_HOME",
                           "HOME", "LOCALAPPDATA", "USERPROFILE"}) {
    Unset(name);
  }
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() { std::filesystem::current_path(saved_); }

}  // namespace vesk::testing
