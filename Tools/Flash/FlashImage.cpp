#include "Tools/Flash/FlashImage.h"

#include <fmt/format.h>

#include <algorithm>

#include "Tools/Flash/ByteOrder.h"

namespace flash {

namespace {

bool IsVolumeHeader(std::span<const uint8_t> Bytes, size_t At) {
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
  if (HeaderLength < FV_HEADER_FIXED_SIZE + FV_BLOCK_MAP_ENTRY_SIZE || HeaderLength % 2 != 0 ||
      HeaderLength > Volume.size()) {
    throw FormatError(fmt::format("HeaderLength {} does not fit a header in {} bytes", HeaderLength,
                                  Volume.size()));
  }
  uint16_t Sum = 0;
  for (size_t At = 0; At < HeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&Volume[At]));
  }
  if (Sum != 0) {
    throw FormatError(fmt::format("header checksum is wrong (header sums to 0x{:04X})", Sum));
  }
}

}  // namespace

VolumeKind KindOfFileSystem(const Guid &FileSystem) {
  if (FileSystem == FFS2_FILE_SYSTEM) {
    return VolumeKind::Ffs2;
  }
  if (FileSystem == FFS3_FILE_SYSTEM) {
    return VolumeKind::Ffs3;
  }
  return FileSystem == SYSTEM_NV_DATA_FILE_SYSTEM ? VolumeKind::VariableStore : VolumeKind::Other;
}

std::string VolumeKindName(VolumeKind Kind) {
  switch (Kind) {
    case VolumeKind::Ffs2:
      return "FFS2";
    case VolumeKind::Ffs3:
      return "FFS3 (large files)";
    case VolumeKind::VariableStore:
      return "variable store";
    case VolumeKind::Other:
      break;
  }
  return "not FFS";
}

FlashImage ReadFlashImageUpToFault(std::span<const uint8_t> Bytes, uint64_t Base) {
  if (Base >= FLASH_ADDRESS_LIMIT || Bytes.size() > FLASH_ADDRESS_LIMIT - Base) {
    throw FormatError(fmt::format(
        "an image of {} bytes at flash address 0x{:X} reaches beyond 4 GiB", Bytes.size(), Base));
  }
  FlashImage Image{Base, std::nullopt, {}, {}, "", 0};
  const auto Fail = [&](size_t Offset, std::string Fault) {
    Image.Fault = std::move(Fault);
    Image.FaultOffset = static_cast<uint32_t>(Offset);
    return Image;
  };
  // The descriptor's regions are shown; volumes are looked for in the whole image (one outside
  // the BIOS region is shown where it lies, and never edited).
  const size_t Start = 0, End = Bytes.size();
  try {
    Image.Descriptor = ReadFlashDescriptor(Bytes);
  } catch (const FormatError &Error) {
    return Fail(0, Error.what());
  }
  size_t RegionStart = Start;
  const auto EndRegion = [&](size_t RegionEnd) {
    if (RegionEnd > RegionStart) {
      const auto Region = Bytes.subspan(RegionStart, RegionEnd - RegionStart);
      Image.Regions.push_back(
          {static_cast<uint32_t>(RegionStart), static_cast<uint32_t>(Region.size()),
           std::all_of(Region.begin(), Region.end(), [](uint8_t Byte) { return Byte == 0xFF; })});
    }
  };
  for (size_t At = Start; At < End; At += FFS_FILE_ALIGNMENT) {
    if (!IsVolumeHeader(Bytes, At)) {
      continue;
    }
    const uint64_t Length = Get64(&Bytes[At + offsetof(FV_HEADER, FvLength)]);
    const std::string Where =
        fmt::format("volume at offset 0x{:X} (flash 0x{:08X})", At, Base + At);
    EndRegion(At);
    if (Length < FV_HEADER_FIXED_SIZE || Length > End - At) {
      return Fail(
          At, fmt::format("{}: FvLength {} {}", Where, Length,
                          Length < FV_HEADER_FIXED_SIZE
                              ? "is shorter than its header"
                              : fmt::format("runs past the {}'s end ({} bytes left)",
                                            Image.Descriptor ? "BIOS region" : "image", End - At)));
    }
    const auto Contents = Bytes.subspan(At, static_cast<size_t>(Length));
    FlashVolume Volume{static_cast<uint32_t>(At),
                       static_cast<uint32_t>(Length),
                       {},
                       VolumeKind::Other,
                       std::nullopt};
    std::copy_n(Contents.begin() + offsetof(FV_HEADER, FileSystemGuid), 16,
                Volume.FileSystem.begin());
    Volume.Kind = KindOfFileSystem(Volume.FileSystem);
    std::string Fault;
    if (IsFfsFileSystem(Volume.FileSystem)) {
      VolumeReading Read = ReadVolumeUpToFault(Contents);
      if (Read.HeaderRead) {
        Volume.Parsed = std::move(Read.Volume);
      }
      Fault = std::move(Read.Fault);
    } else {
      try {
        CheckForeignHeader(Contents);
      } catch (const FormatError &Error) {
        Fault = Error.what();
      }
    }
    Image.Volumes.push_back(std::move(Volume));
    if (!Fault.empty()) {
      return Fail(At, fmt::format("{}: {}", Where, Fault));
    }
    // The next volume can only start after this one; an FvLength that is not a multiple of 8
    // puts the scan back on the 8-byte grid.
    RegionStart = At + static_cast<size_t>(Length);
    At = (RegionStart + FFS_FILE_ALIGNMENT - 1) / FFS_FILE_ALIGNMENT * FFS_FILE_ALIGNMENT -
         FFS_FILE_ALIGNMENT;
  }
  EndRegion(End);
  if (Image.Volumes.empty()) {
    return Fail(Start,
                Image.Descriptor
                    ? fmt::format("no firmware volume in the BIOS region's {} bytes", End - Start)
                    : fmt::format("no firmware volume in the {} bytes", Bytes.size()));
  }
  return Image;
}

FlashImage ReadFlashImage(std::span<const uint8_t> Bytes, uint64_t Base) {
  FlashImage Image = ReadFlashImageUpToFault(Bytes, Base);
  if (!Image.Fault.empty()) {
    throw FormatError(Image.Fault);
  }
  return Image;
}

std::string VolumeLabel(const FlashImage &Image, const FlashVolume &Volume) {
  std::string Name;
  if (Volume.Parsed && Volume.Parsed->Name) {
    Name = ", " + FormatGuid(*Volume.Parsed->Name);
  }
  // A volume the tools do not edit says what it is.
  if (Volume.Kind != VolumeKind::Ffs2) {
    Name += ", " + VolumeKindName(Volume.Kind);
  }
  return fmt::format("volume at 0x{:X} (flash 0x{:08X}{})", Volume.Offset,
                     Image.Base + Volume.Offset, Name);
}

}  // namespace flash
