/*
 * Wraps dlopen and dlsym: Open binds every symbol immediately and keeps them local, and Symbol
 * looks names up in that one handle.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<TSharedLibrary> TSharedLibrary::Open(const std::string& Name, std::string* Why) {
  // Clears any earlier loader error, so the dlerror below reports this call's reason.
  dlerror();
  void* handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    if (Why) *Why = reason ? reason : Name + ": cannot be loaded";
    return nullptr;
  }
  return std::unique_ptr<TSharedLibrary>(new TSharedLibrary(handle, Name));
}

void* TSharedLibrary::Symbol(const char* Name) const {
  return dlsym(handle_, Name);
}

}  // namespace platform
