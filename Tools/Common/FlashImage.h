// A whole flash image as a platform build writes it: firmware volumes at block boundaries with
// regions between them that are no volume (a reset vector, a descriptor, code, erased space),
// mapped so that the image ends at 4 GiB on x86. Also a single volume on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tools/Common/FlashAddress.h"
#include "Tools/Common/Guid.h"
#include "Tools/Common/Volume.h"

namespace ffspack {

// The largest flash image the tools read: 64 MiB, more than any board's boot flash.
constexpr uint64_t kMaxFlashImageBytes = uint64_t{64} << 20;

struct FlashVolume {
  uint32_t Offset;  // of the volume header in the image
  uint32_t Size;    // FvLength
  Guid FileSystem;
  // The volume read and checked, for an FFS2 volume; none for a volume of another file
  // system (a variable store, for instance), which is kept as it is.
  std::optional<ParsedVolume> Parsed;
};

// Bytes between volumes (or before the first, after the last).
struct FlashRegion {
  uint32_t Offset;
  uint32_t Size;
  bool Erased;  // every byte 0xFF
};

struct FlashImage {
  uint64_t Base;  // flash address of the image's first byte
  std::vector<FlashVolume> Volumes;
  std::vector<FlashRegion> Regions;
};

// Finds every volume: a header (16 zero bytes, "_FVH" at offset 40) at an 8-byte boundary
// outside the volumes found before it. Each must be whole: its header checksum right, its
// length inside the image, and, for an FFS2 volume, every file and the free space as
// ParseVolume checks them. Throws FormatError naming the volume's offset and the fault; an
// image without any volume is refused too. Base must leave the image below 4 GiB.
FlashImage ReadFlashImage(std::span<const uint8_t> Bytes, uint64_t Base);

// "volume at 0x... (flash 0x..., NAME)" for messages.
std::string VolumeLabel(const FlashImage &Image, const FlashVolume &Volume);

}  // namespace ffspack
