// The firmware volume and its FFS2 files as the boot stand-in reads them where they lie in
// flash: the volume header with its block map, the files one after the other with their state
// bits and checksums, and the sections of a file. Nothing here writes: the bytes are flash.
//
// The same code runs in the stand-in (flat 32-bit, reading flash) and in the host tests, which
// hand it volumes built in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/FirmwareVolume.h"
#include "Pi/Types.h"

namespace flashboot {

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

// Where the walk ended at free space, everything from Offset (the end of the last file) to the
// end of the volume must be erased: bytes there are a file the walk could not see (its header
// erased or never completed) or a write that went astray. Returns the offset of the first byte
// that is not the erased byte, or Fv.Size when there is none.
uint32_t FirstUnerasedByte(const Volume &Fv, uint32_t Offset);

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
