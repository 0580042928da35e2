// Replays the kept inputs of a fuzz target (one file each in a folder) through its entry
// function: every input must be handled (the entry answers an empty text), and the folder must
// hold at least one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

using TFuzzEntry = std::function<std::string(const uint8_t* data, size_t size)>;

void ExpectEveryKeptInputPasses(const std::filesystem::path& folder, const TFuzzEntry& entry);

}  // namespace testsupport
