//===- platform/library.h - Shared libraries loaded while the program runs -*- C++ -*-===//
//
// For a library the program needs only on some paths (the HTTP client library): loading it at
// the first use instead of at the start spares the dynamic loader its dependencies on every
// start.
//
//   std::string why;
//   auto lib = platform::TSharedLibrary::Open("libz.so.1", &why);  // null, and why, on failure
//   void* f = lib->Symbol("zlibVersion");                           // null when it has none
//
// Open resolves every symbol at once (a library whose own dependencies are missing fails here,
// not at a later call) and keeps the library's symbols to itself. A library is never unloaded:
// the handle stays valid until the process ends, so function pointers taken from it do too.
// Threads: any thread. Failure: Open answers null with the loader's reason in *Why.
//===----------------------------------------------------------------------===//
#pragma once

#include <memory>
#include <string>

namespace platform {

class TSharedLibrary {
 public:
  // The library by soname (searched as the dynamic loader searches) or by path.
  static std::unique_ptr<TSharedLibrary> Open(const std::string& Name, std::string* Why);

  // The address of the exported symbol Name, or null when the library has none.
  void* Symbol(const char* Name) const;
  const std::string& Name() const { return name_; }

 private:
  TSharedLibrary(void* Handle, std::string Name) : handle_(Handle), name_(std::move(Name)) {}
  void* handle_;
  std::string name_;
};

}  // namespace platform
