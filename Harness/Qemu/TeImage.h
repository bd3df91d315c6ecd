// A terse (TE) image as it lies in a PEIM's TE section, checked for running where it lies:
// the build rebased it for its flash address, so the stand-in calls its entry there without
// copying or relocating anything.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/TeImage.h"
#include "Pi/Types.h"

namespace flashboot {

enum class TeFault : uint8_t {
  None,
  TooSmall,         // no room for the header and the section table
  NoSignature,      // not "VZ"
  NotI386,          // another machine
  BadStrippedSize,  // the stripped headers cannot have held a PE signature and headers
  NotRebasedHere,   // ImageBase is not this place's address - StrippedSize + 40
  SectionOutside,   // a section's bytes lie beyond the TE section
  NeedsLoader,      // a section whose place in memory differs from its place in the file, or
                    // whose memory size exceeds its bytes: it cannot run where it lies
  WritableSection,  // flash cannot be written: a module must not have writable data
  EntryOutside,     // the entry point lies in no executable section
};
const char *TeFaultText(TeFault Fault);

struct TeImage {
  uint32_t ImageBase;  // the address the image was rebased for
  uint32_t Entry;      // ImageBase + AddressOfEntryPoint
  uint32_t End;        // address after the last section's bytes
};

// Checks the TE image of Size bytes at Body, which the processor sees at Address.
TeFault CheckTeImage(const uint8_t *Body, uint32_t Size, uint32_t Address, TeImage *Out);

}  // namespace flashboot
