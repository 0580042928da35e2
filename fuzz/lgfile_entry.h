//===- fuzz/lgfile_entry.h - One input of the language-file fuzz target -*- C++ -*-===//
//
// The first byte of an input chooses how the rest is used:
//   bit 0  repair the container's checksums first (container_entry.h), so that mutations reach
//          the object document and the words behind the checks;
//   bit 1  the rest is a words text, loaded into a word table directly; otherwise it is a
//          language file, read the way the program reads one: its identity from the container,
//          the header alone (as a language is offered), then the whole project (as a language
//          is chosen), then its words into a word table.
// Every project read is written again and read back: the same fields, words and blobs, and a
// second write identical to the first. Every word table is saved and loaded again into the same
// pairs; every word decodes, and a decoded word encoded again decodes to the same text.
//
// Threads: one call at a time (the error channel is shared). Failure: answers an empty text, or
// a description of the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzLgFileInput(const uint8_t* data, size_t size);
