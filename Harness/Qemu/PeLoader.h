// Loading a PEI module image the way a PEI foundation does: check the PE32 headers, copy the
// headers and sections into a load slot, apply the base relocations for the slot's address.
#pragma once

#include <stdint.h>

namespace loader {

struct LoadedImage {
  uint32_t Base;   // address of the loaded image
  uint32_t Entry;  // address of _ModuleEntryPoint
  uint32_t SizeOfImage;
  uint32_t Relocations;  // fix-ups applied
};

// Returns null on success, otherwise a text naming the first fault; nothing outside
// [File, File + FileSize) is read and nothing outside [Slot, Slot + SlotSize) is written.
const char *LoadPeImage(const uint8_t *File, uint32_t FileSize, uint8_t *Slot, uint32_t SlotSize,
                        LoadedImage *Loaded);

}  // namespace loader
