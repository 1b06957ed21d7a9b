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

bool SharedLibrary::is_loaded(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // NOLOAD counted one more reference
  return true;
}

void* SharedLibrary::find(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, symbol);
}

}  // namespace vesk::platform
