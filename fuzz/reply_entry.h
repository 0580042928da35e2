//===- fuzz/reply_entry.h - One input of the server-reply fuzz target -*- C++ -*-===//
//
// The first byte of an input chooses how the rest is used:
//   0..3    the payload of a well-formed envelope with code 1 and that format; the parse must
//           succeed and give exactly the payload (format 1 decoded), however many closing data
//           tags the payload holds;
//   4..255  the whole reply as the server could send it.
// Either way the reply is parsed twice (the same results, Body emptied, a second parse of the
// emptied body fails), the status and format stay in their ranges, and the decoded payload is
// read as a setup description: the tags of the description, their localized forms (German and
// English alike, no stored line break left), the lists (split and joined back give the text) and
// the acts. Format 1 is also checked the other way: code units taken from the payload, encoded
// and decoded, come back (but a trailing separator, which the decoder never reads).
//
// Threads: any; the function keeps no state. Failure: answers an empty text, or a description of
// the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzReplyInput(const uint8_t* data, size_t size);
