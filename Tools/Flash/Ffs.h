// FFS files as a firmware volume holds them (PI standard, volume 3): a 24-byte file header (32
// for a large file of an FFSv3 volume) followed by sections, each with a 4-byte header (8 with
// an extended size) and starting on a 4-byte boundary of the file. RAW, pad, OEM, debug and
// FFS-internal files hold plain data instead of sections. The builders write what the PEIM
// files of this project need; the readers take every file a field image holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Pi/FirmwareVolume.h"
#include "Tools/Flash/Guid.h"

namespace flash {

// Where the tools read and write the fields of a file and a section header, by offset into
// the bytes.
constexpr size_t FILE_HEADER_SIZE = sizeof(FFS_FILE_HEADER);
constexpr size_t FILE_HEADER2_SIZE = sizeof(FFS_FILE_HEADER2);
constexpr size_t FILE_EXTENDED_SIZE_OFFSET = offsetof(FFS_FILE_HEADER2, ExtendedSize);
constexpr size_t FILE_HEADER_CHECKSUM_OFFSET = offsetof(FFS_FILE_HEADER, HeaderChecksum);
constexpr size_t FILE_DATA_CHECKSUM_OFFSET = offsetof(FFS_FILE_HEADER, FileChecksum);
constexpr size_t FILE_TYPE_OFFSET = offsetof(FFS_FILE_HEADER, Type);
constexpr size_t FILE_ATTRIBUTES_OFFSET = offsetof(FFS_FILE_HEADER, Attributes);
constexpr size_t FILE_SIZE_OFFSET = offsetof(FFS_FILE_HEADER, Size);
constexpr size_t FILE_STATE_OFFSET = offsetof(FFS_FILE_HEADER, State);
constexpr size_t SECTION_HEADER_SIZE = sizeof(COMMON_SECTION_HEADER);
constexpr size_t SECTION_HEADER2_SIZE = sizeof(COMMON_SECTION_HEADER2);
constexpr size_t SECTION_TYPE_OFFSET = offsetof(COMMON_SECTION_HEADER, Type);
// The largest file or section the 24-bit size field holds.
constexpr uint32_t FILE_MAX_SIZE = 0xFFFFFF;

// State as written by the packer: header under construction, header valid, data valid. A
// volume with erase polarity 1 stores the complement; the volume tool applies it.
constexpr uint8_t FILE_STATE_VALID =
    FFS_STATE_HEADER_CONSTRUCTION | FFS_STATE_HEADER_VALID | FFS_STATE_DATA_VALID;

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

// The data alignment in bytes that the attributes request, the large alignments (128 KiB to
// 16 MiB, attribute bit 1) included.
uint32_t FileDataAlignment(uint8_t Attributes);

// Whether a file of this type holds sections; RAW, pad, OEM, debug and FFS-internal files hold
// plain data.
bool FileHoldsSections(uint8_t Type);

// "PEIM", "RAW", "DXE driver", "FV image", "OEM 0xC1", ... for any type byte.
std::string FileTypeName(uint8_t Type);

// The attribute bits of the smallest data alignment that is a multiple of Bytes (a power of
// two), the second alignment bit included beyond 64 KiB; none when Bytes is beyond 16 MiB or
// not a power of two.
std::optional<uint8_t> DataAlignmentAttribute(uint32_t Bytes);

// Builds the file: the sections in the given order, each padded with zeros to the next 4-byte
// boundary when another follows; both checksums computed. Attributes are the data checksum
// bit and DataAlignment (FFS_ATTRIB_DATA_ALIGNMENT and FFS_ATTRIB_DATA_ALIGNMENT_2 bits). Throws
// FormatError when the file would not fit the 24-bit size field.
std::vector<uint8_t> BuildFile(const Guid &Name, uint8_t Type, std::span<const Section> Sections,
                               uint8_t DataAlignment = 0);

// Sets both checksums of a whole file (header and data) for its current contents: the header
// checksum taken with both checksum bytes and State zero, the data checksum computed when
// the attributes ask for it and 0xAA otherwise. State is left as it is.
void SealFile(std::span<uint8_t> File);

// A file of plain data (RAW, or an OEM type) with a data checksum; with Large, in the 32-byte
// header of a large file (FFSv3 volumes only), whatever its size.
std::vector<uint8_t> BuildDataFile(const Guid &Name, uint8_t Type, std::span<const uint8_t> Data,
                                   bool Large = false);

// A section's bytes: its header (with the extended size when Large or when it needs one) and
// the body.
std::vector<uint8_t> BuildSection(uint8_t Type, std::span<const uint8_t> Body, bool Large = false);

// A pad file of Size bytes (at least the header): no name, no data checksum, data all Fill.
std::vector<uint8_t> BuildPadFile(size_t Size, uint8_t Fill);

// The name a user-interface section body holds: printable ASCII in UTF-16LE up to its
// terminator. None for anything else.
std::optional<std::string> UserInterfaceText(std::span<const uint8_t> Body);

struct ParsedSection {
  uint8_t Type;
  uint32_t Offset;      // of the section header, from the start of what holds it
  uint32_t Size;        // header included
  uint32_t HeaderSize;  // 4, or 8 with an extended size

  uint32_t BodyOffset() const { return Offset + HeaderSize; }
  uint32_t BodySize() const { return Size - HeaderSize; }
};

struct ParsedFile {
  Guid Name;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;
  uint32_t Size;                        // the whole file, header included
  uint32_t HeaderSize;                  // 24, or 32 for a large file
  std::vector<ParsedSection> Sections;  // none for a file of plain data

  bool Large() const { return Attributes & FFS_ATTRIB_LARGE_FILE; }
};

// Reads a file back and checks it: size field (the extended one of a large file) against the
// bytes given, both checksums, and for a file that holds sections, sections aligned, inside
// the file and not shorter than their header. Throws FormatError naming the first fault.
ParsedFile ParseFile(std::span<const uint8_t> Bytes);

// The sections that follow each other in Bytes (a file's data, or the body of a section that
// encapsulates others), each on a 4-byte boundary counted from Bytes' start: offsets are from
// there plus Origin. Throws FormatError naming the first that does not fit.
std::vector<ParsedSection> ParseSections(std::span<const uint8_t> Bytes, uint32_t Origin = 0);

// "PE32", "TE", "GUID defined", "FV image", ... for any type byte.
std::string SectionTypeName(uint8_t Type);

}  // namespace flash
