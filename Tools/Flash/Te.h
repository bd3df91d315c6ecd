// Terse executable (TE) images: a PE32 image whose DOS, PE and optional headers are replaced
// by one 40-byte header, the section table and section data following (each section at
// RVA - StrippedSize + 40). The form a PEI module takes in flash, where it runs in place at the
// address it lies at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Pi/TeImage.h"
#include "Tools/Flash/PeImage.h"

namespace flash {

constexpr size_t TE_HEADER_SIZE = sizeof(TE_HEADER);
constexpr size_t TE_IMAGE_BASE_OFFSET = offsetof(TE_HEADER, ImageBase);

struct TeImage {
  uint16_t Machine;
  uint8_t Subsystem;
  uint16_t StrippedSize;
  uint32_t EntryRva;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  PeDirectory Relocations;
  PeDirectory Debug;
  std::vector<PeSection> Sections;  // RawOffset as in the PE32 file the image came from

  // File offset in the TE image of a PE32 file offset (or of an RVA: they are equal in an
  // image that runs in place). The stripped headers precede the TE header's end.
  int64_t TeOffset(uint64_t PeOffset) const {
    return static_cast<int64_t>(PeOffset) - StrippedSize + static_cast<int64_t>(TE_HEADER_SIZE);
  }
  // The ImageBase that makes the image run in place with its TE header at HeaderAddress.
  uint64_t InPlaceImageBase(uint64_t HeaderAddress) const {
    return HeaderAddress - StrippedSize + TE_HEADER_SIZE;
  }
  // One past the highest RVA any section occupies.
  uint32_t ImageEnd() const;
};

// The TE form of a PE32 image: the TE header, the section table, then the file from its first
// section's data on. The zero bytes between the section table and that data (lld-link's header
// padding) are stripped with the headers, so StrippedSize is the first data's file offset less
// the section table's size. A last section `.reloc` that holds the relocation directory and
// starts where a read-only section's file data ends joins that section, which grows to its end,
// and its header is left out: the relocation directory then points into the grown section. The
// image must be able to run in place: each section's file offset equal to its RVA and its raw data
// covering its virtual size, with nothing before the section table that the sections need. Throws
// FormatError naming the fault.
std::vector<uint8_t> ConvertToTe(std::span<const uint8_t> Pe);

// Reads the header and section table and checks that every section's data lies in the bytes
// given. Throws FormatError.
TeImage ParseTe(std::span<const uint8_t> Bytes);

// The reasons a TE image cannot be a PEI module of this project, as PeimProblems gives them
// for a PE32 image: not i386, not subsystem 11, an entry point outside the code, or writable
// data. Empty when it fits.
std::vector<std::string> TeProblems(const TeImage &Image);

struct RebasedTe {
  std::vector<uint8_t> Bytes;
  size_t Relocations;  // addresses moved
  size_t Blocks;       // relocation blocks walked
};

// The image relocated to run with ImageBase NewBase: every HIGHLOW relocation gets the
// difference added and the header records the new base. Throws FormatError for a relocation
// directory or entry that does not lie in the image's data, an unknown relocation type, or
// an image that would not fit below 4 GiB; nothing is returned then.
RebasedTe RebaseTe(std::span<const uint8_t> Te, uint64_t NewBase);

}  // namespace flash
