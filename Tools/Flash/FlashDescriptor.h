// The flash descriptor of an SPI flash image (Intel chipsets): the table at the start of the
// flash that divides it into regions (descriptor, BIOS, ME, GbE, platform data, EC). Only the
// BIOS region is mapped into the processor's address space, ending at 4 GiB; the others belong
// to other controllers and are never firmware volumes of ours to edit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flash {

struct FlashRegionEntry {
  unsigned Index;    // FLREG number: 0 descriptor, 1 BIOS, 2 ME, 3 GbE, 4 platform data, 8 EC
  std::string Name;  // "descriptor", "BIOS", ..., "region N" for the others
  uint32_t Offset;   // in the image
  uint32_t Size;
};

struct FlashDescriptor {
  uint32_t RegionTableOffset;             // FRBA
  std::vector<FlashRegionEntry> Regions;  // the regions in use, by index
  const FlashRegionEntry *Find(unsigned Index) const;
  const FlashRegionEntry *Bios() const { return Find(1); }
};

// The descriptor, when the image has one (signature 0x0FF0A55A at offset 0x10). Regions whose
// base is above their limit are unused and left out; a region that reaches beyond the image
// or a region table outside the first 4 KiB throws FormatError.
std::optional<FlashDescriptor> ReadFlashDescriptor(std::span<const uint8_t> Image);

}  // namespace flash
