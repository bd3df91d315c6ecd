// The volumes a file holds: the bodies of its volume-image sections, directly or inside the
// encapsulating sections OpenEncapsulation opens (sections as they are, LZMA), and the volumes
// those hold in turn. A PEI foundation dispatches from an FV-image file's volume as from any
// other, and a DXE dispatcher from a decompressed one, so their files count as the image's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Tools/Flash/Guid.h"
#include "Tools/Flash/Volume.h"

namespace flash {

// Volumes nested in volumes this deep, and encapsulations opened this deep, and no deeper: a
// compressed section can be made to hold itself.
constexpr unsigned NESTED_VOLUME_LEVELS = 4;
constexpr unsigned ENCAPSULATION_LEVELS = 8;

struct NestedVolume {
  Guid Holder;     // the file whose section holds it
  unsigned Depth;  // 1: held by a file of the volume walked
  ParsedVolume Volume;
};

// Every volume nested in the files of Volume (the bytes Bytes), at every level. What the
// sections decode to is taken from Budget (DECODE_BUDGET_BYTES for a whole image). A section
// that does not read or decode, or a nested volume that does not, is passed over: the walk
// looks for files, the image's reader reports faults.
std::vector<NestedVolume> NestedVolumes(std::span<const uint8_t> Bytes, const ParsedVolume &Volume,
                                        uint64_t &Budget);

}  // namespace flash
