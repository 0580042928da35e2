//===- fuzz/container_entry.h - One input of the container fuzz target -*- C++ -*-===//
//
// The first byte of an input chooses how it is used, the rest is the container:
//   bit 0  repair the checksums first (file header, links, records, tables, entry and group
//          CRCs), so that mutations reach the code behind the checks;
//   bit 1  also append a group and a header through OpenForAppend.
// The container is opened from memory, every entry of every header is read, and it is packed
// into memory; a container that opened must pack, and the packed copy must open complete with
// the same blocks and the same entry results. The fuzz target and the regression tests call
// this one function.
//
// Threads: one call at a time (the error channel is shared). Failure: answers an empty text,
// or a description of the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzContainerInput(const uint8_t* data, size_t size);

// Makes every checksum along the container's chain match its bytes, as far as the chain can be
// followed (file header, links, records, tables, entry and group CRCs). The targets that read
// containers of a kind (language files, install packages) use it the same way.
void RepairContainerChecksums(std::string& bytes);
