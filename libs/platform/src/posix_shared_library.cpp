#include <dlfcn.h>

#include "vesk/platform/shared_library.hpp"

namespace vesk::platform {

Failure SharedLibrary::open(const std::string& name, SharedLibrary& out) {
  // RTLD_NOW: a missing symbol shows here, once, not at some later call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Failure(Failure::Kind::NotFound, why != nullptr ? why : name + ": cannot be loaded");
  }
  out.handle_ = handle;
  return {};
}

void* SharedLibrary::find(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, symbol);
}

}  // namespace vesk::platform
