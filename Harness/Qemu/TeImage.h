// A terse (TE) image as it lies in a PEIM's TE section, checked for running where it lies:
// the build rebased it for its flash address, so the stand-in calls its entry there without
// copying or relocating anything.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/Types.h"

namespace flashboot {

struct TE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 RelocationsRva;
  UINT32 RelocationsSize;
  UINT32 DebugRva;
  UINT32 DebugSize;
};
static_assert(sizeof(TE_HEADER) == 40);
static_assert(offsetof(TE_HEADER, StrippedSize) == 6);
static_assert(offsetof(TE_HEADER, ImageBase) == 16);
static_assert(offsetof(TE_HEADER, DebugRva) == 32);

// The PE section header that follows the TE header, NumberOfSections times.
struct TE_SECTION_HEADER {
  UINT8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(TE_SECTION_HEADER) == 40);
static_assert(offsetof(TE_SECTION_HEADER, Characteristics) == 36);

constexpr UINT16 TE_SIGNATURE = 0x5A56;  // "VZ"
constexpr UINT16 TE_MACHINE_I386 = 0x014C;
constexpr UINT32 SCN_MEM_EXECUTE = 0x20000000;
constexpr UINT32 SCN_MEM_WRITE = 0x80000000;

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
