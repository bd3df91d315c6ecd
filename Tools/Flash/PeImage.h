// What the packer and the size table need to know of a PE32 image, and the checks that make
// it fit to be a PEI module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Pi/TeImage.h"

namespace flash {

constexpr uint16_t PE_MACHINE_I386 = 0x014C;
constexpr uint16_t PE_MACHINE_X64 = 0x8664;
constexpr uint16_t PE_OPTIONAL_MAGIC_PE32 = 0x010B;
// PE32+: the 64-bit form (x64 drivers of the DXE phase), a 64-bit ImageBase and the data
// directories 16 bytes further on.
constexpr uint16_t PE_OPTIONAL_MAGIC_PE32_PLUS = 0x020B;
constexpr uint16_t PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint16_t PE_FILE_RELOCS_STRIPPED = 0x0001;

// Data directory indices.
constexpr unsigned PE_DIRECTORY_IMPORT = 1;
constexpr unsigned PE_DIRECTORY_BASERELOC = 5;
constexpr unsigned PE_DIRECTORY_DEBUG = 6;
constexpr unsigned PE_DIRECTORY_IAT = 12;
constexpr unsigned PE_DIRECTORY_DELAY_IMPORT = 13;

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress;
  uint32_t VirtualSize;
  uint32_t RawOffset;
  uint32_t RawSize;
  uint32_t Characteristics;
};

struct PeDirectory {
  uint32_t Rva;
  uint32_t Size;
};

// The base relocation directory as ParsePe walked it: blocks of a page RVA, a size and 16-bit
// entries (type in bits 15..12, offset in the page below).
struct PeRelocations {
  uint32_t Entries = 0;  // entries that move an address (type 0 only pads a block)
  uint32_t Blocks = 0;
  std::string Problem;  // why the directory cannot be applied; empty when it can
};

struct PeImage {
  uint16_t Machine;
  uint16_t FileCharacteristics;
  uint16_t Magic;
  uint16_t Subsystem;
  uint32_t EntryRva;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t SectionTableOffset;           // file offset of the section table: all headers before it
  std::vector<PeDirectory> Directories;  // as many as the header declares, at most 16
  std::vector<PeSection> Sections;
  PeRelocations Relocations;

  PeDirectory Directory(unsigned Index) const {
    return Index < Directories.size() ? Directories[Index] : PeDirectory{0, 0};
  }
};

// Parses the DOS header, the PE signature, the COFF and PE32 or PE32+ optional headers and the
// section table, checking that each lies inside the bytes given, and walks the base
// relocations. Throws FormatError (Ffs.h).
PeImage ParsePe(std::span<const uint8_t> Bytes);

// What makes the code of an image (PE32 or TE) unfit to be a PEI module: a machine other than
// i386, a subsystem other than 11, an entry point outside the code, or writable data (a module
// runs in place from flash, so none may exist).
std::vector<std::string> CodeProblems(uint16_t Machine, uint16_t Subsystem, uint32_t EntryRva,
                                      const std::vector<PeSection> &Sections);

// Every reason the image cannot be a PEI module of this project: not i386, not PE32 (PE32+), not
// subsystem 11, an entry point outside the code, imports, no base relocations, writable data
// (a module runs in place from flash, so none may exist), a layout a loader cannot follow
// (SizeOfImage or an alignment zero, not a power of two or not matching the sections), or base
// relocations that lie outside the image or overrun their directory. Empty when it fits.
std::vector<std::string> PeimProblems(const PeImage &Image);

}  // namespace flash
