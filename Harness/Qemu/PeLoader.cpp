/*
 * Turns a PE32 file held in memory into an image that can run from Slot. LoadPeImage first checks
 * the headers, then copies headers and sections to their RVAs, and last adds the distance from the
 * linked base to each address the relocation blocks list. The section table is read from File but
 * the relocation blocks from Slot, so the copy must come before the fix-ups. The result is null on
 * success, else a text naming the first check that failed; by then Slot may be partly written.
 */
#include "Harness/Qemu/PeLoader.h"

#include <stddef.h>

extern "C" void *memcpy(void *Destination, const void *Source, size_t Count);
extern "C" void *memset(void *Destination, int Value, size_t Count);

namespace loader {

namespace {

constexpr uint16_t PE_MACHINE_I386 = 0x014C;
constexpr uint16_t PE32_MAGIC = 0x010B;
constexpr uint16_t SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t FILE_RELOCS_STRIPPED = 0x0001;
constexpr uint32_t DOS_LFANEW = 0x3C;
constexpr uint32_t COFF_HEADER_SIZE = 20;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t DIRECTORY_IMPORT = 1;
constexpr uint32_t DIRECTORY_BASERELOC = 5;

// Base relocation entry types: type in bits 15..12, page offset in bits 11..0.
constexpr uint16_t REL_BASED_ABSOLUTE = 0;  // padding
constexpr uint16_t REL_BASED_HIGHLOW = 3;   // 32-bit address

uint16_t Get16(const uint8_t *At) {
  return static_cast<uint16_t>(At[0] | At[1] << 8);
}
uint32_t Get32(const uint8_t *At) {
  // The top byte is widened to unsigned before its shift, so a value of 0x80 or more never lands
  // in an int's sign bit.
  return static_cast<uint32_t>(At[0] | At[1] << 8 | At[2] << 16) | static_cast<uint32_t>(At[3])
                                                                       << 24;
}
void Put32(uint8_t *At, uint32_t Value) {
  for (int Index = 0; Index < 4; Index++) {
    At[Index] = static_cast<uint8_t>(Value >> (Index * 8));
  }
}

// Offset + Size inside Limit, without overflow.
bool Inside(uint32_t Offset, uint32_t Size, uint32_t Limit) {
  // The first test keeps the subtraction from wrapping. Offset 0x10 with Size 0xFFFFFFF8 would add
  // up to 8, yet fails here for a Limit of 0x1000.
  return Offset <= Limit && Size <= Limit - Offset;
}

}  // namespace

const char *LoadPeImage(const uint8_t *File, uint32_t FileSize, uint8_t *Slot, uint32_t SlotSize,
                        LoadedImage *Loaded) {
  if (FileSize < 0x40 || File[0] != 'M' || File[1] != 'Z') {
    return "no DOS header";
  }
  const uint32_t Pe = Get32(File + DOS_LFANEW);
  if (!Inside(Pe, 4 + COFF_HEADER_SIZE, FileSize) || Get32(File + Pe) != 0x00004550) {
    return "no PE signature";
  }
  const uint8_t *Coff = File + Pe + 4;
  if (Get16(Coff) != PE_MACHINE_I386) {
    return "machine is not i386";
  }
  if (Get16(Coff + 18) & FILE_RELOCS_STRIPPED) {
    return "base relocations stripped";
  }
  const uint32_t SectionCount = Get16(Coff + 2);
  const uint32_t OptionalSize = Get16(Coff + 16);
  const uint32_t OptionalOffset = Pe + 4 + COFF_HEADER_SIZE;
  // 96 bytes cover the fixed PE32 fields, so the reads below, the last at 92, stay in the file.
  if (OptionalSize < 96 || !Inside(OptionalOffset, OptionalSize, FileSize)) {
    return "optional header cut off";
  }
  const uint8_t *Optional = File + OptionalOffset;
  if (Get16(Optional) != PE32_MAGIC) {
    return "not PE32";
  }
  if (Get16(Optional + 68) != SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) {
    return "subsystem is not 11";
  }
  const uint32_t EntryRva = Get32(Optional + 16);
  const uint32_t ImageBase = Get32(Optional + 28);
  const uint32_t SizeOfImage = Get32(Optional + 56);
  const uint32_t SizeOfHeaders = Get32(Optional + 60);
  const uint32_t DirectoryCount = Get32(Optional + 92);
  // Capping the count first keeps the product small: 16 entries need 96 + 128 = 224 bytes.
  if (DirectoryCount > 16 || 96 + DirectoryCount * 8 > OptionalSize) {
    return "data directories cut off";
  }
  if (SizeOfImage > SlotSize) {
    return "image larger than its load slot";
  }
  if (SizeOfHeaders > SizeOfImage || SizeOfHeaders > FileSize) {
    return "headers larger than the image";
  }
  if (EntryRva == 0 || EntryRva >= SizeOfImage) {
    return "entry point outside the image";
  }
  // A directory beyond the count reads as RVA 0, size 0, which the callers take as absent.
  auto Directory = [&](uint32_t Index, uint32_t *Rva, uint32_t *Size) {
    *Rva = 0;
    *Size = 0;
    if (Index < DirectoryCount) {
      *Rva = Get32(Optional + 96 + Index * 8);
      *Size = Get32(Optional + 96 + Index * 8 + 4);
    }
  };
  uint32_t ImportRva, ImportSize;
  Directory(DIRECTORY_IMPORT, &ImportRva, &ImportSize);
  if (ImportSize != 0) {
    return "image has imports";
  }

  // Whatever no section's file bytes cover, such as zero-initialized data, must read as zero.
  memset(Slot, 0, SizeOfImage);
  memcpy(Slot, File, SizeOfHeaders);
  const uint32_t TableOffset = OptionalOffset + OptionalSize;
  if (!Inside(TableOffset, SectionCount * SECTION_HEADER_SIZE, FileSize)) {
    return "section table cut off";
  }
  for (uint32_t Index = 0; Index < SectionCount; Index++) {
    const uint8_t *Section = File + TableOffset + Index * SECTION_HEADER_SIZE;
    const uint32_t VirtualSize = Get32(Section + 8);
    const uint32_t Rva = Get32(Section + 12);
    const uint32_t RawSize = Get32(Section + 16);
    const uint32_t RawOffset = Get32(Section + 20);
    // RawSize 0x200 with VirtualSize 0x3000 copies 0x200 bytes and leaves the rest zero; file
    // padding beyond VirtualSize is dropped.
    const uint32_t Copy = RawSize < VirtualSize ? RawSize : VirtualSize;
    if (!Inside(RawOffset, Copy, FileSize) || !Inside(Rva, VirtualSize, SizeOfImage)) {
      return "section outside the file or the image";
    }
    memcpy(Slot + Rva, File + RawOffset, Copy);
  }

  // Fix-ups: blocks of (page RVA, block size, 16-bit entries), each 32-bit address in the
  // image moved by the distance between the slot and the linked base.
  const uint32_t Base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Slot));
  // Unsigned wrap handles a slot below the linked base: 0x00400000 - 0x10000000 gives 0xF0400000,
  // and adding that to 0x10001000 yields 0x00401000.
  const uint32_t Delta = Base - ImageBase;
  uint32_t RelocRva, RelocSize;
  Directory(DIRECTORY_BASERELOC, &RelocRva, &RelocSize);
  if (!Inside(RelocRva, RelocSize, SizeOfImage)) {
    return "relocation directory outside the image";
  }
  uint32_t Fixups = 0;
  for (uint32_t Offset = 0; Offset < RelocSize;) {
    if (RelocSize - Offset < 8) {
      return "relocation block header cut off";
    }
    const uint8_t *Block = Slot + RelocRva + Offset;
    const uint32_t PageRva = Get32(Block);
    const uint32_t BlockSize = Get32(Block + 4);
    // The minimum of 8 makes the loop advance, and an even size keeps the last entry within its
    // block.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > RelocSize - Offset) {
      return "relocation block size invalid";
    }
    for (uint32_t Entry = 8; Entry < BlockSize; Entry += 2) {
      const uint16_t Value = Get16(Block + Entry);
      const uint16_t Type = Value >> 12;
      // Entry 0x3A10 on page 0x2000 is type 3 with target 0x2A10.
      const uint32_t Target = PageRva + (Value & 0x0FFFu);
      if (Type == REL_BASED_ABSOLUTE) {
        continue;
      }
      if (Type != REL_BASED_HIGHLOW) {
        return "relocation type other than HIGHLOW";
      }
      // PageRva is tested by itself because the sum can wrap: 0xFFFFF800 + 0x900 gives 0x100,
      // which Inside would accept.
      if (PageRva > SizeOfImage || !Inside(Target, 4, SizeOfImage)) {
        return "relocation target outside the image";
      }
      Put32(Slot + Target, Get32(Slot + Target) + Delta);
      Fixups++;
    }
    Offset += BlockSize;
  }

  // Loaded is written only here, so a failed load leaves it unchanged.
  Loaded->Base = Base;
  Loaded->Entry = Base + EntryRva;
  Loaded->SizeOfImage = SizeOfImage;
  Loaded->Relocations = Fixups;
  return nullptr;
}

}  // namespace loader
