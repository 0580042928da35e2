//===- bench/child_args.h - Argument and environment vectors for child processes -*- C++ -*-===//
#pragma once

#include <string>
#include <vector>

namespace benchsupport {

// Pointers to each string's characters, then a null pointer: the form exec and posix_spawn take.
// The strings must outlive the answer.
inline std::vector<char*> CStringArray(const std::vector<std::string>& Strings) {
  std::vector<char*> out;
  out.reserve(Strings.size() + 1);
  for (const std::string& s : Strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace benchsupport
