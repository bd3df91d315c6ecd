// Firmware volumes (PI standard, volume 3) of the FFS2 file system with erase polarity 1, as
// flash holds them: the volume header with its block map, then FFS files on 8-byte
// boundaries, then erased space (0xFF) to the end. The PEI modules in it are TE images
// rebased to run in place at the flash address where they lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/LinkMap.h"

namespace flash {

// The fixed part of the volume header, before the block map.
constexpr size_t FV_HEADER_FIXED_SIZE = sizeof(FV_HEADER);
constexpr size_t FV_BLOCK_MAP_ENTRY_SIZE = sizeof(FV_BLOCK_MAP_ENTRY);
// Flash erase blocks of the volume; its base and size are multiples of it.
constexpr uint32_t FV_BLOCK_SIZE = 0x1000;

// Attributes (EFI_FVB2_*) the packer sets besides the erase polarity: readable, memory-mapped,
// aligned to its blocks.
constexpr uint32_t FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr uint32_t FVB2_READ_STATUS = 0x00000004;
constexpr uint32_t FVB2_MEMORY_MAPPED = 0x00000400;
constexpr unsigned FVB2_ALIGNMENT_SHIFT = 16;  // bits 20..16: log2 of the volume's alignment
constexpr uint32_t FVB2_ALIGNMENT_MASK = 0x001F0000;

constexpr Guid FFS2_FILE_SYSTEM = GuidBytes(FFS2_FILE_SYSTEM_GUID);
constexpr Guid FFS3_FILE_SYSTEM = GuidBytes(FFS3_FILE_SYSTEM_GUID);

// FFS2, or FFS3 (the same with large files): the file systems whose files the tools read.
bool IsFfsFileSystem(const Guid &FileSystem);

struct BlockMapEntry {
  uint32_t NumBlocks;
  uint32_t Length;
};

struct VolumeFile {
  uint32_t Offset;  // of the file header, from the volume's start
  ParsedFile File;
  uint8_t State;                        // the state bits with the erase polarity taken out
  std::string Name;                     // the user-interface name, empty when there is none
  std::optional<uint32_t> ImageOffset;  // of the TE image (the TE section's body) in the volume
};

struct ParsedVolume {
  Guid FileSystem;
  uint64_t Length;
  uint32_t Attributes;
  uint16_t HeaderLength;
  uint16_t Checksum;
  uint16_t ExtHeaderOffset;
  uint8_t Revision;
  std::optional<Guid> Name;  // FvName of the extended header, when there is one
  std::vector<BlockMapEntry> BlockMap;
  std::vector<VolumeFile> Files;
  uint32_t FreeOffset;  // start of the erased space after the last file

  uint8_t ErasedByte() const { return Attributes & FVB2_ERASE_POLARITY ? 0xFF : 0x00; }
};

// Reads a volume and checks it in five stages: the header (signature, revision, FFS2 or FFS3,
// header checksum), a block map that covers the volume exactly (a sum that wraps around does
// not), the extended header, files that lie inside it on 8-byte boundaries with both checksums
// right (large files in an FFS3 volume only), and nothing but erased bytes after the last
// file. Throws FormatError naming the first fault and its offset.
ParsedVolume ParseVolume(std::span<const uint8_t> Bytes);

// What ParseVolume reads, up to the first fault instead of throwing: with HeaderRead, the
// header fields and every file before the fault; Fault is ParseVolume's message, empty when
// the whole volume reads.
struct VolumeReading {
  ParsedVolume Volume;
  bool HeaderRead;
  std::string Fault;
};
VolumeReading ReadVolumeUpToFault(std::span<const uint8_t> Bytes);

// A state byte as the file system means it: polarity 1 stores the bits inverted.
uint8_t FileStateBits(uint8_t Stored, uint8_t ErasedByte);
std::string FileStateText(uint8_t Bits);

struct PlacedImage {
  std::string Name;
  Guid FileName;
  uint32_t FileOffset;
  uint32_t FileSize;
  uint32_t ImageOffset;  // of the TE header, from the volume's start
  uint64_t ImageBase;    // after the rebase
  size_t Relocations;    // addresses moved by the rebase
};

struct BuiltVolume {
  std::vector<uint8_t> Bytes;
  std::vector<PlacedImage> Images;
};

// Builds a volume of Size bytes to lie at flash address Base (both multiples of the block
// size, below 4 GiB) holding the files in the order given, each on the data alignment its
// attributes ask for (a pad file in front where needed), stored with the state bits of a
// complete file inverted. The TE image of each file is rebased to run where it lies and the
// file's checksums are set again. With a Name, the volume has an extended header holding it,
// in the data of a pad file that is the volume's first file (so a reader that walks the files
// from the end of the header still finds a valid file there). Throws FormatError when a file
// is not complete and valid, two files have one name, the files do not fit, or an image cannot
// be rebased.
BuiltVolume BuildVolume(std::span<const std::vector<uint8_t>> Files, uint64_t Base, uint64_t Size,
                        const std::optional<Guid> &Name = std::nullopt);

// Throws FormatError when Length bytes at flash address Base do not end at or below 4 GiB,
// the top of a 32-bit machine's address space where the flash lies.
void CheckFlashRange(uint64_t Base, uint64_t Length);

// The volume's layout (for a volume that fits below 4 GiB at Base), one line per file and for the
// erased space: offset, flash address, size, type, name and, for a TE image, where its header lies
// and whether its ImageBase is the one that runs it there. Without a Base the addresses and the
// in-place check are shown as unknown.
std::string VolumeLayout(const ParsedVolume &Volume, std::span<const uint8_t> Bytes,
                         std::optional<uint64_t> Base);

// The map of one image placed in a volume at Base: the file and TE header addresses, the
// image base, the entry point, each section's flash range and, when the linker's map gave
// them, the symbols at their flash addresses.
std::string ImageMap(const PlacedImage &Image, std::span<const uint8_t> Volume, uint64_t Base,
                     std::span<const LinkSymbol> Symbols = {});

}  // namespace flash
