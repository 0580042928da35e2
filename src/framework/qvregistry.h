//===- framework/qvregistry.h - The framework's registry class -*- C++ -*-===//
//
// TQvRegistry is the platform registry (platform/registry.h) with the reads that install items
// and searches use. Items open it with full access; searches and lookups that only read open
// it with RegAccess::Read, which refuses every write.
//
// Threads: as the platform class (one object per thread at a time). Ownership: a plain value
// object, created on the stack or owned by its user; it is not a framework object and needs no
// factory. Failure: ReadStringDef never fails, it answers the default.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "platform/registry.h"

class TQvRegistry : public platform::TRegistry {
 public:
  using TRegistry::TRegistry;

  // The value Name of the open key as text when it exists and is a string (REG_SZ or
  // REG_EXPAND_SZ); Default when it is missing, of another type, or cannot be read.
  std::string ReadStringDef(const std::string& Name, const std::string& Default);
};
