/*
 * Answers the text ReadString reads, or Default when ReadString reports failure.
 */
#include "framework/qvregistry.h"

std::string TQvRegistry::ReadStringDef(const std::string& Name, const std::string& Default) {
  std::string value;
  return ReadString(Name, &value) ? value : Default;
}
