// The firmware volume and its FFS2 files as the boot stand-in reads them where they lie in
// flash: the volume header with its block map, the files one after the other with their state
// bits and checksums, and the sections of a file. Nothing here writes: the bytes are flash.
//
// The same code runs in the stand-in (flat 32-bit, reading flash) and in the host tests, which
// hand it volumes built in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/Types.h"

namespace flashboot {

// EFI_FIRMWARE_VOLUME_HEADER, without the block map that follows it.
struct FV_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved;
  UINT8 Revision;
};
static_assert(sizeof(FV_HEADER) == 56);
static_assert(offsetof(FV_HEADER, FvLength) == 32);
static_assert(offsetof(FV_HEADER, Signature) == 40);
static_assert(offsetof(FV_HEADER, HeaderLength) == 48);
static_assert(offsetof(FV_HEADER, Revision) == 55);

struct FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(FV_BLOCK_MAP_ENTRY) == 8);

// EFI_FFS_FILE_HEADER (the 24-byte form; no large files here).
struct FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;
  UINT8 FileChecksum;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(FFS_FILE_HEADER) == 24);
static_assert(offsetof(FFS_FILE_HEADER, HeaderChecksum) == 16);
static_assert(offsetof(FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(FFS_FILE_HEADER, State) == 23);

struct COMMON_SECTION_HEADER {
  UINT8 Size[3];
  UINT8 Type;
};
static_assert(sizeof(COMMON_SECTION_HEADER) == 4);

constexpr UINT32 FV_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT32 FV_ATTRIB_ERASE_POLARITY = 0x00000800;
constexpr UINT8 FV_REVISION = 2;
constexpr EFI_GUID FFS2_FILE_SYSTEM_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

constexpr UINT8 FV_FILETYPE_PEIM = 0x06;
constexpr UINT8 FV_FILETYPE_PAD = 0xF0;

constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;  // the data checksum byte without FFS_ATTRIB_CHECKSUM

// State bits in positive form; a volume of erase polarity 1 stores them inverted.
constexpr UINT8 FFS_STATE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 FFS_STATE_HEADER_VALID = 0x02;
constexpr UINT8 FFS_STATE_DATA_VALID = 0x04;
constexpr UINT8 FFS_STATE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 FFS_STATE_DELETED = 0x10;
constexpr UINT8 FFS_STATE_HEADER_INVALID = 0x20;

constexpr UINT8 SECTION_PE32 = 0x10;
constexpr UINT8 SECTION_TE = 0x12;
constexpr UINT8 SECTION_USER_INTERFACE = 0x15;
constexpr UINT8 SECTION_PEI_DEPEX = 0x1B;

constexpr uint32_t FFS_FILE_ALIGNMENT = 8;     // from the start of the volume
constexpr uint32_t FFS_SECTION_ALIGNMENT = 4;  // from the start of the file

enum class VolumeFault : uint8_t {
  None,
  TooSmall,         // the room cannot hold a header
  NoSignature,      // no "_FVH" or a ZeroVector that is not zero
  NotFfs2,          // another file system
  BadRevision,      // not revision 2
  BadHeaderLength,  // shorter than header and terminated block map, or odd, or beyond the volume
  BadChecksum,      // the header's 16-bit words do not sum to 0
  BadLength,        // FvLength zero, beyond the room, or not the block map's total
  BadBlockMap,      // no (0, 0) terminator inside the header
};

struct Volume {
  const uint8_t *Base;
  uint32_t Size;         // FvLength
  uint32_t FilesStart;   // offset of the first file (after the header and extended header)
  uint8_t ErasedByte;    // 0xFF with erase polarity 1, else 0x00
  uint32_t BlockCount;   // blocks of the block map, summed over its entries
  uint32_t BlockLength;  // length of the first entry's blocks
};

// Checks the volume header at Base, which has Room readable bytes; fills Out on success.
VolumeFault CheckVolume(const uint8_t *Base, uint32_t Room, Volume *Out);
const char *VolumeFaultText(VolumeFault Fault);

enum class FileVerdict : uint8_t {
  Valid,
  HeaderInvalid,   // state: header invalid, or header never completed
  Deleted,         // state: deleted
  DataNotValid,    // state: header valid, data not (yet) written
  HeaderChecksum,  // header bytes do not sum to 0
  DataChecksum,    // data bytes and the file checksum do not sum to 0 (or not 0xAA unchecked)
  LargeFile,       // the extended size header, which this stand-in does not read
};
const char *FileVerdictText(FileVerdict Verdict);

struct FileEntry {
  const FFS_FILE_HEADER *Header;
  uint32_t Offset;  // from the start of the volume
  uint32_t Size;    // header included
  uint8_t State;    // positive form
  FileVerdict Verdict;
};

enum class WalkEnd : uint8_t {
  FreeSpace,  // erased bytes where the next header would be, or the end of the volume
  BadSize,    // a file whose size is below a header or reaches past the volume
};

// Steps through the files: *Offset starts at Fv.FilesStart. Returns true with the next file
// (whatever its verdict; a file that is not valid still has a size to skip by) and moves
// *Offset past it, or false at the end of the files with the reason in *End.
bool NextFile(const Volume &Fv, uint32_t *Offset, FileEntry *File, WalkEnd *End);

// The body (after the 4-byte header) of the first section of Type in a valid file. False when
// there is none, or when the sections are malformed before one is found.
bool FindSection(const FileEntry &File, uint8_t Type, const uint8_t **Body, uint32_t *BodySize);

// Reads a 24-bit little-endian size field.
constexpr uint32_t Size24(const UINT8 Size[3]) {
  return static_cast<uint32_t>(Size[0]) | static_cast<uint32_t>(Size[1]) << 8 |
         static_cast<uint32_t>(Size[2]) << 16;
}

// Copies a GUID from bytes with no alignment (a dependency expression's operand).
EFI_GUID GuidAt(const uint8_t *Bytes);

}  // namespace flashboot
