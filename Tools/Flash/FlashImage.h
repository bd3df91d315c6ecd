// A whole flash image as a platform build writes it: firmware volumes at block boundaries with
// regions between them that are no volume (a reset vector, a descriptor, code, erased space),
// mapped so that the image ends at 4 GiB on x86. With a flash descriptor, its regions. Also a
// single volume on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashDescriptor.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/Volume.h"

namespace flash {

// The largest flash image the tools read: 64 MiB, more than any board's boot flash.
constexpr uint64_t kMaxFlashImageBytes = uint64_t{64} << 20;

constexpr Guid SYSTEM_NV_DATA_FILE_SYSTEM = GuidBytes(NV_STORE_FILE_SYSTEM_GUID);

// What a volume's file system makes of it.
enum class VolumeKind { Ffs2, Ffs3, VariableStore, Other };
VolumeKind KindOfFileSystem(const Guid &FileSystem);
// "FFS2", "FFS3 (large files)", "variable store", "not FFS".
std::string VolumeKindName(VolumeKind Kind);

struct FlashVolume {
  uint32_t Offset;  // of the volume header in the image
  uint32_t Size;    // FvLength
  Guid FileSystem;
  VolumeKind Kind;
  // The volume read and checked, for an FFS2 or FFS3 volume; none for a volume of another
  // file system (a variable store, for instance), which is kept as it is. In an image read up
  // to a fault, the faulty volume's files before the fault.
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
  // The flash descriptor, when the image has one.
  std::optional<FlashDescriptor> Descriptor;
  std::vector<FlashVolume> Volumes;
  std::vector<FlashRegion> Regions;
  // Set by ReadFlashImageUpToFault: what stopped the reading and where (the offset in the
  // image of the volume or region at fault). Volumes and Regions end there.
  std::string Fault;
  uint32_t FaultOffset = 0;
};

// Finds every volume: a header (16 zero bytes, "_FVH" at offset 40) at an 8-byte boundary
// outside the volumes found before it, and the flash descriptor's regions. Each must be whole: its
// header checksum right, its length inside the image, and, for an FFS2 or FFS3 volume, every file
// and the free space as ParseVolume checks them. Throws FormatError naming the volume's offset and
// the fault; an image without any volume is refused too. Base must leave the image below 4 GiB.
FlashImage ReadFlashImage(std::span<const uint8_t> Bytes, uint64_t Base);

// The same reading that stops at the first fault instead of throwing, keeping what was read
// before it (the faulty volume's header and files up to the fault among them) and the fault in
// Fault. Throws FormatError only for a Base that puts the image beyond 4 GiB.
FlashImage ReadFlashImageUpToFault(std::span<const uint8_t> Bytes, uint64_t Base);

// "volume at 0x... (flash 0x..., NAME)" for messages.
std::string VolumeLabel(const FlashImage &Image, const FlashVolume &Volume);

}  // namespace flash
