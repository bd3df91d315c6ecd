/*
 * Splits a flash image into firmware volumes and the regions between them in one forward scan.
 * ReadFlashImage looks for a header at each grid step, checks the volume found there and jumps
 * past its end, so data inside a volume is never taken for another. FFS2 volumes go through
 * ParseVolume, others get a header check only. Offsets count from the image's start; adding Base
 * gives the flash address.
 */
#include "Tools/Common/FlashImage.h"

#include <fmt/format.h>

#include <algorithm>

#include "Tools/Common/ByteOrder.h"

namespace ffspack {

namespace {

bool IsVolumeHeader(std::span<const uint8_t> Bytes, size_t At) {
  // At must not lie beyond the end, or this unsigned subtraction would wrap; the scan loop ensures
  // it.
  if (Bytes.size() - At < FV_HEADER_FIXED_SIZE) {
    return false;
  }
  return Get32(&Bytes[At + offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE &&
         std::all_of(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(At + 16),
                     [](uint8_t Byte) { return Byte == 0; });
}

// A volume of another file system: only its header is checked, its contents are not ours.
void CheckForeignHeader(std::span<const uint8_t> Volume) {
  const uint16_t HeaderLength = Get16(&Volume[offsetof(FV_HEADER, HeaderLength)]);
  // The length must be even because the sum below reads two bytes at a time.
  if (HeaderLength < FV_HEADER_FIXED_SIZE + FV_BLOCK_MAP_ENTRY_SIZE || HeaderLength % 2 != 0 ||
      HeaderLength > Volume.size()) {
    throw FormatError(fmt::format("HeaderLength {} does not fit a header in {} bytes", HeaderLength,
                                  Volume.size()));
  }
  // The sum wraps at 16 bits and must end at 0: if the other words add up to 0x1234, the stored
  // checksum has to be 0xEDCC.
  uint16_t Sum = 0;
  for (size_t At = 0; At < HeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&Volume[At]));
  }
  if (Sum != 0) {
    throw FormatError(fmt::format("header checksum is wrong (header sums to 0x{:04X})", Sum));
  }
}

}  // namespace

FlashImage ReadFlashImage(std::span<const uint8_t> Bytes, uint64_t Base) {
  // Base is tested first so the subtraction cannot wrap. At Base 0xFFF00000 an image of exactly 1
  // MiB still fits.
  if (Base >= FLASH_ADDRESS_LIMIT || Bytes.size() > FLASH_ADDRESS_LIMIT - Base) {
    throw FormatError(fmt::format(
        "an image of {} bytes at flash address 0x{:X} reaches beyond 4 GiB", Bytes.size(), Base));
  }
  FlashImage Image{Base, {}, {}};
  size_t RegionStart = 0;
  // Records the gap from RegionStart to End; volumes that touch leave no region. Moving
  // RegionStart on is left to the caller.
  const auto EndRegion = [&](size_t End) {
    if (End > RegionStart) {
      const auto Region = Bytes.subspan(RegionStart, End - RegionStart);
      Image.Regions.push_back(
          {static_cast<uint32_t>(RegionStart), static_cast<uint32_t>(Region.size()),
           std::all_of(Region.begin(), Region.end(), [](uint8_t Byte) { return Byte == 0xFF; })});
    }
  };
  for (size_t At = 0; At < Bytes.size(); At += FFS_FILE_ALIGNMENT) {
    if (!IsVolumeHeader(Bytes, At)) {
      continue;
    }
    const uint64_t Length = Get64(&Bytes[At + offsetof(FV_HEADER, FvLength)]);
    const std::string Where =
        fmt::format("volume at offset 0x{:X} (flash 0x{:08X})", At, Base + At);
    // Compared with the bytes left, since At + Length could wrap for a huge FvLength. The lower
    // bound keeps the header reads that follow inside the volume.
    if (Length < FV_HEADER_FIXED_SIZE || Length > Bytes.size() - At) {
      throw FormatError(fmt::format(
          "{}: FvLength {} {}", Where, Length,
          Length < FV_HEADER_FIXED_SIZE
              ? "is shorter than its header"
              : fmt::format("runs past the image's end ({} bytes left)", Bytes.size() - At)));
    }
    const auto Bytes1 = Bytes.subspan(At, static_cast<size_t>(Length));
    FlashVolume Volume{static_cast<uint32_t>(At), static_cast<uint32_t>(Length), {}, std::nullopt};
    std::copy_n(Bytes1.begin() + offsetof(FV_HEADER, FileSystemGuid), 16,
                Volume.FileSystem.begin());
    try {
      if (Volume.FileSystem == FFS2_FILE_SYSTEM) {
        Volume.Parsed = ParseVolume(Bytes1);
      } else {
        CheckForeignHeader(Bytes1);
      }
    } catch (const FormatError &Error) {
      throw FormatError(fmt::format("{}: {}", Where, Error.what()));
    }
    // Must run before RegionStart moves, while it still marks the end of the previous volume.
    EndRegion(At);
    Image.Volumes.push_back(std::move(Volume));
    // The next volume can only start after this one; an FvLength that is not a multiple of 8
    // puts the scan back on the 8-byte grid.
    RegionStart = At + static_cast<size_t>(Length);
    // Rounds up, then steps back once because the loop adds a step: a volume ending at 0x1005
    // gives 0x1008, less 8, and the scan resumes at 0x1008. The skipped bytes still belong to the
    // next region.
    At = (RegionStart + FFS_FILE_ALIGNMENT - 1) / FFS_FILE_ALIGNMENT * FFS_FILE_ALIGNMENT -
         FFS_FILE_ALIGNMENT;
  }
  if (Image.Volumes.empty()) {
    throw FormatError(fmt::format("no firmware volume in the {} bytes", Bytes.size()));
  }
  EndRegion(Bytes.size());
  return Image;
}

std::string VolumeLabel(const FlashImage &Image, const FlashVolume &Volume) {
  std::string Name;
  // Parsed is empty for a volume of another file system, so it is tested before its Name.
  if (Volume.Parsed && Volume.Parsed->Name) {
    Name = ", " + FormatGuid(*Volume.Parsed->Name);
  }
  return fmt::format("volume at 0x{:X} (flash 0x{:08X}{})", Volume.Offset,
                     Image.Base + Volume.Offset, Name);
}

}  // namespace ffspack
