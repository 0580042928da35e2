//===- fuzz/xmldoc_entry.h - One input of the object-document fuzz target -*- C++ -*-===//
//
// The input is read as an XML object document twice: into a wrapper that creates whatever
// registered class the document names (with every property kind the fuzz classes publish), and
// into a preset object with a collection, an object list, a string list, a nested object and a
// binary block. Each object read is written again and read back into a fresh object of its
// class; the two writes must be identical (what was read is stable). The fuzz target and the
// regression tests call this one function.
//
// Threads: one call at a time. Failure: answers an empty text, or a description of the broken
// expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzXmlDocInput(const uint8_t* data, size_t size);
