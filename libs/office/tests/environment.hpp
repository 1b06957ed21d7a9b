/*
 * Test guards that undo their changes. ScopedVariable saves one environment variable and, when it
 * ends, puts it back or unsets it. ScopedFolder changes the current folder and returns to the
 * previous one. Copying is deleted, so each guard restores exactly once.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

// Environment variables and the current folder, put back as they were when a
// test ends.
namespace vesk::office::test {

class ScopedVariable {
 public:
  // Only the pointer to name is kept, so the name must outlive the guard; the value is copied now.
  explicit ScopedVariable(const char* name) : name_(name) {
    if (const char* value = ::getenv(name)) saved_ = value;
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

  void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class ScopedFolder {
 public:
  explicit ScopedFolder(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    // std::filesystem::current_path throws if the folder cannot be entered, so no guard exists for
    // a failed change.
    std::filesystem::current_path(folder);
  }
  ~ScopedFolder() { std::filesystem::current_path(saved_); }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace vesk::office::test
