// FFS files as a firmware volume holds them (PI standard, volume 3): a 24-byte file header
// followed by sections, each with a 4-byte header and starting on a 4-byte boundary of the
// file. Only what the PEIM files of this project need: no large-file or extended-size
// headers, so a file and each section stay below 16 MiB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Guid.h"

namespace ffspack {

// File header: Name (16), IntegrityCheck.Header (1), IntegrityCheck.File (1), Type (1),
// Attributes (1), Size (3, little-endian, the whole file), State (1).
constexpr size_t FILE_HEADER_SIZE = 24;
constexpr size_t FILE_HEADER_CHECKSUM_OFFSET = 16;
constexpr size_t FILE_DATA_CHECKSUM_OFFSET = 17;
constexpr size_t FILE_TYPE_OFFSET = 18;
constexpr size_t FILE_ATTRIBUTES_OFFSET = 19;
constexpr size_t FILE_SIZE_OFFSET = 20;
constexpr size_t FILE_STATE_OFFSET = 23;
constexpr uint32_t FILE_MAX_SIZE = 0xFFFFFF;

constexpr uint8_t FV_FILETYPE_PEIM = 0x06;
// Fills space in a volume, for instance to bring the next file to its alignment. Its data is
// no sections, only fill.
constexpr uint8_t FV_FILETYPE_FFS_PAD = 0xF0;

// Attributes: the data checksum is computed (without this bit it must be 0xAA).
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;
// Attributes bits 5..3: the alignment of the file's data (what follows the header) within
// the volume, one of 1, 16, 128, 512, 1 KiB, 4 KiB, 32 KiB, 64 KiB.
constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
constexpr unsigned FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3;

// State as written by the packer: header under construction, header valid, data valid. A
// volume with erase polarity 1 stores the complement; the volume tool applies it.
constexpr uint8_t FILE_STATE_VALID = 0x07;

// Section header: Size (3, little-endian, header included), Type (1).
constexpr size_t SECTION_HEADER_SIZE = 4;
constexpr size_t SECTION_ALIGNMENT = 4;
constexpr uint8_t SECTION_PE32 = 0x10;
constexpr uint8_t SECTION_TE = 0x12;
constexpr uint8_t SECTION_RAW = 0x19;
constexpr uint8_t SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t SECTION_PEI_DEPEX = 0x1B;

// PEI dependency expression op codes.
constexpr uint8_t DEPEX_PUSH = 0x02;
constexpr uint8_t DEPEX_AND = 0x03;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_END = 0x08;

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Section {
  uint8_t Type;
  std::vector<uint8_t> Data;
};

// PUSH of each GUID, AND after every PUSH but the first, END: all of them must be installed.
// No GUID at all gives TRUE END.
std::vector<uint8_t> DepexAllOf(std::span<const Guid> Ppis);

// A user-interface section body: the name as UTF-16LE with its terminator. Only printable
// ASCII is accepted, the names being module names.
std::vector<uint8_t> UserInterfaceName(std::string_view Name);

// The data alignment in bytes that the attributes request.
uint32_t FileDataAlignment(uint8_t Attributes);

// The attribute bits of the smallest data alignment that is a multiple of Bytes (a power of
// two); none when Bytes is beyond 64 KiB or not a power of two.
std::optional<uint8_t> DataAlignmentAttribute(uint32_t Bytes);

// Builds the file: the sections in the given order, each padded with zeros to the next 4-byte
// boundary when another follows; both checksums computed. Attributes are the data checksum
// bit and DataAlignment (FFS_ATTRIB_DATA_ALIGNMENT bits). Throws FormatError when the file
// would not fit the 24-bit size field.
std::vector<uint8_t> BuildFile(const Guid &Name, uint8_t Type, std::span<const Section> Sections,
                               uint8_t DataAlignment = 0);

// Sets both checksums of a whole file (header and data) for its current contents: the header
// checksum taken with both checksum bytes and State zero, the data checksum computed when
// the attributes ask for it and 0xAA otherwise. State is left as it is.
void SealFile(std::span<uint8_t> File);

// A pad file of Size bytes (at least the header): no name, no data checksum, data all Fill.
std::vector<uint8_t> BuildPadFile(size_t Size, uint8_t Fill);

// The name a user-interface section body holds: printable ASCII in UTF-16LE up to its
// terminator. None for anything else.
std::optional<std::string> UserInterfaceText(std::span<const uint8_t> Body);

struct ParsedSection {
  uint8_t Type;
  uint32_t Offset;  // of the section header, from the start of the file
  uint32_t Size;    // header included
};

struct ParsedFile {
  Guid Name;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;
  uint32_t Size;
  std::vector<ParsedSection> Sections;
};

// Reads a file back and checks it: size field against the bytes given, both checksums,
// sections aligned, inside the file and not shorter than their header (a pad file has no
// sections). Throws FormatError naming the first fault.
ParsedFile ParseFile(std::span<const uint8_t> Bytes);

std::string SectionTypeName(uint8_t Type);

}  // namespace ffspack
