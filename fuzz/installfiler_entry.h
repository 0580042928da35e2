//===- fuzz/installfiler_entry.h - One input of the install-filer fuzz target -*- C++ -*-===//
//
// The first byte of an input chooses how the rest is used:
//   bit 0  repair the container's checksums first (container_entry.h), so that mutations reach
//          the object documents, indexes and payloads behind the checks.
// The rest is read both as a downloaded install package (LoadInstallScript: strict, a script
// cut short fails) and as an undo log (the uninstall filer: a log without end marker is read).
// A read that fails must leave an error code. Whatever was read is written again (as a package,
// or as an undo log) and read back: the same items of the same classes, the same payload bytes,
// and a second write identical to the first.
//
// Threads: one call at a time (the error channel is shared). Failure: answers an empty text, or
// a description of the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzInstallFilerInput(const uint8_t* data, size_t size);
