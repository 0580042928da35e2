//===- install/listing.h - Registry contents as a listing, for the crash tests -*- C++ -*-===//
//
// AddRegistryListing adds every key below Key (itself included, "" the root) as "key PATH" and
// every value as "value PATH\NAME" = "TYPE:DATA" to Listing, so that two moments of the registry
// compare as two maps. Keys are left out with Keys false (only the values count).
//===----------------------------------------------------------------------===//
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace testsupport {

inline void AddRegistryListing(platform::TRegistry& Registry, const std::string& Key, bool Keys,
                               std::map<std::string, std::string>& Listing) {
  if (!Registry.OpenKeyReadOnly(Key)) return;
  if (Keys) Listing["key " + Key] = "";
  std::vector<std::string> values, keys;
  Registry.GetValueNames(&values);
  for (const std::string& name : values) {
    platform::RegDataType type = platform::REG_NONE;
    std::string data;
    Registry.ReadRaw(name, &type, &data);
    Listing["value " + Key + "\\" + name] = std::to_string(type) + ":" + data;
  }
  Registry.GetKeyNames(&keys);
  for (const std::string& sub : keys)
    AddRegistryListing(Registry, Key.empty() ? sub : Key + "\\" + sub, Keys, Listing);
}

}  // namespace testsupport
