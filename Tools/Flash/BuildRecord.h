// The build record of a module image (Include/Build/BuildRecord.h) read back from the bytes of
// a PE32 or TE image, an FFS file or a firmware volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace flash {

struct FoundBuildRecord {
  size_t Offset;  // of the signature, in the bytes searched
  uint8_t ControlValue;
};

// Every build record in Bytes: the signature "MCUB" followed by a value and its complement.
std::vector<FoundBuildRecord> FindBuildRecords(std::span<const uint8_t> Bytes);

}  // namespace flash
