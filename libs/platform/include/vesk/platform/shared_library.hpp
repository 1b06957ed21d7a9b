#pragma once

#include <string>

#include "vesk/platform/files.hpp"

// A shared library loaded while the program runs: for a large dependency that
// most runs of a program never touch, so that they do not pay for loading it.
namespace vesk::platform {

// A loaded library. It stays loaded for the program's life: what it made may
// still be in use when the program ends.
class SharedLibrary {
 public:
  SharedLibrary() = default;

  // Loads `name`, a file name the system's loader searches for, or a path.
  // A failure is the loader's own sentence, which names the library.
  static Failure open(const std::string& name, SharedLibrary& out);

  // True when `name` is already loaded into the program, by the program's own
  // links or by an earlier open; nothing is loaded.
  static bool is_loaded(const std::string& name);

  // The address of `symbol` in the library or in those it depends on, or null
  // when none of them has it.
  void* find(const char* symbol) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace vesk::platform
