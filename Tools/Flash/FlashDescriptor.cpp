#include "Tools/Flash/FlashDescriptor.h"

#include <fmt/format.h>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"

namespace flash {

namespace {

// FLVALSIG at offset 0x10; FLMAP0 after it, bits 23..16 the region table's offset >> 4 (FRBA).
constexpr size_t FLVALSIG_OFFSET = 0x10;
constexpr uint32_t FLVALSIG = 0x0FF0A55A;
constexpr size_t FLMAP0_OFFSET = 0x14;
constexpr unsigned FLMAP0_FRBA_SHIFT = 16;
constexpr uint32_t FLMAP0_FRBA_MASK = 0xFF;
// FLREGn: base in bits 14..0, limit (inclusive) in bits 30..16, both in 4 KiB units.
constexpr uint32_t FLREG_FIELD_MASK = 0x7FFF;
constexpr unsigned FLREG_LIMIT_SHIFT = 16;
constexpr uint32_t FLREG_UNIT = 0x1000;
// The descriptor region itself is the first 4 KiB: its table lies there.
constexpr size_t DESCRIPTOR_SIZE = 0x1000;
constexpr unsigned REGION_COUNT = 16;
constexpr unsigned kRegionsOnEveryPart = 5;  // descriptor, BIOS, ME, GbE, platform data

std::string RegionName(unsigned Index) {
  switch (Index) {
    case 0:
      return "descriptor";
    case 1:
      return "BIOS";
    case 2:
      return "ME";
    case 3:
      return "GbE";
    case 4:
      return "platform data";
    case 8:
      return "EC";
    default:
      return fmt::format("region {}", Index);
  }
}

}  // namespace

const FlashRegionEntry *FlashDescriptor::Find(unsigned Index) const {
  for (const FlashRegionEntry &Region : Regions) {
    if (Region.Index == Index) {
      return &Region;
    }
  }
  return nullptr;
}

std::optional<FlashDescriptor> ReadFlashDescriptor(std::span<const uint8_t> Image) {
  if (Image.size() < DESCRIPTOR_SIZE || Get32(&Image[FLVALSIG_OFFSET]) != FLVALSIG) {
    return std::nullopt;
  }
  FlashDescriptor Descriptor{};
  Descriptor.RegionTableOffset =
      ((Get32(&Image[FLMAP0_OFFSET]) >> FLMAP0_FRBA_SHIFT) & FLMAP0_FRBA_MASK) << 4;
  // Parts differ in how many FLREG entries they have; the table ends at the first entry that
  // would leave the descriptor region, or after sixteen.
  for (unsigned Index = 0; Index < REGION_COUNT; Index++) {
    const size_t At = Descriptor.RegionTableOffset + 4 * Index;
    if (At + 4 > DESCRIPTOR_SIZE) {
      if (Index <= 1) {
        throw FormatError(fmt::format(
            "flash descriptor: region table at 0x{:X} lies outside the descriptor's 4 KiB",
            Descriptor.RegionTableOffset));
      }
      break;
    }
    const uint32_t Entry = Get32(&Image[At]);
    const uint32_t Base = Entry & FLREG_FIELD_MASK;
    const uint32_t Limit = (Entry >> FLREG_LIMIT_SHIFT) & FLREG_FIELD_MASK;
    const uint64_t Offset = uint64_t{Base} * FLREG_UNIT;
    const uint64_t End = (uint64_t{Limit} + 1) * FLREG_UNIT;
    // Unused: base above limit (0x00007FFF is the usual value), or, past the descriptor's own
    // entry, a range inside the descriptor. Entries past the five every part has may be other
    // data on older parts: one that leaves the image is not a region.
    if (Base > Limit || (Index > 0 && Offset < DESCRIPTOR_SIZE) ||
        (Index >= kRegionsOnEveryPart && End > Image.size())) {
      continue;
    }
    if (End > Image.size()) {
      throw FormatError(fmt::format(
          "flash descriptor: the {} region 0x{:X}..0x{:X} reaches beyond the image of {} bytes",
          RegionName(Index), Offset, End - 1, Image.size()));
    }
    Descriptor.Regions.push_back({Index, RegionName(Index), static_cast<uint32_t>(Offset),
                                  static_cast<uint32_t>(End - Offset)});
  }
  return Descriptor;
}

}  // namespace flash
