// Firmware volumes of the FFS2 file system and the FFS files and sections in them, as flash
// holds them: packed little-endian records and the values their fields take. One definition
// for the QEMU stand-in that reads them in flash, the host tools that write and read them and
// the tests that build them in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/Types.h"

// The volume header, without the block map that follows it.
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
static_assert(offsetof(FV_HEADER, FileSystemGuid) == 16);
static_assert(offsetof(FV_HEADER, FvLength) == 32);
static_assert(offsetof(FV_HEADER, Signature) == 40);
static_assert(offsetof(FV_HEADER, Attributes) == 44);
static_assert(offsetof(FV_HEADER, HeaderLength) == 48);
static_assert(offsetof(FV_HEADER, Checksum) == 50);
static_assert(offsetof(FV_HEADER, ExtHeaderOffset) == 52);
static_assert(offsetof(FV_HEADER, Revision) == 55);

// The block map: entries of this form after the fixed header, ending with (0, 0).
struct FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(FV_BLOCK_MAP_ENTRY) == 8);
static_assert(offsetof(FV_BLOCK_MAP_ENTRY, Length) == 4);

// The 24-byte file header. A file of 16 MiB or more (FFSv3 volumes only) sets the large-file
// attribute and carries its size in the header's 64-bit extension instead.
struct FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;
  UINT8 FileChecksum;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];  // the whole file, header included
  UINT8 State;
};
static_assert(sizeof(FFS_FILE_HEADER) == 24);
static_assert(offsetof(FFS_FILE_HEADER, HeaderChecksum) == 16);
static_assert(offsetof(FFS_FILE_HEADER, FileChecksum) == 17);
static_assert(offsetof(FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(FFS_FILE_HEADER, Attributes) == 19);
static_assert(offsetof(FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(FFS_FILE_HEADER, State) == 23);

// The header of a large file: the 24-bit size field is unused, the real size follows.
struct FFS_FILE_HEADER2 {
  FFS_FILE_HEADER Header;
  UINT64 ExtendedSize;  // the whole file, header included
};
static_assert(sizeof(FFS_FILE_HEADER2) == 32);
static_assert(offsetof(FFS_FILE_HEADER2, ExtendedSize) == 24);

struct COMMON_SECTION_HEADER {
  UINT8 Size[3];  // header included
  UINT8 Type;
};
static_assert(sizeof(COMMON_SECTION_HEADER) == 4);
static_assert(offsetof(COMMON_SECTION_HEADER, Type) == 3);

// A section of 16 MiB or more: Size reads 0xFFFFFF and the real size follows.
struct COMMON_SECTION_HEADER2 {
  COMMON_SECTION_HEADER Header;
  UINT32 ExtendedSize;  // header included
};
static_assert(sizeof(COMMON_SECTION_HEADER2) == 8);
static_assert(offsetof(COMMON_SECTION_HEADER2, ExtendedSize) == 4);
constexpr UINT32 SECTION_SIZE_EXTENDED = 0xFFFFFF;

// What follows the header of a GUID-defined section: the GUID of the decoder that turns its
// data into sections, where the data starts (from the section's start) and how to treat it.
struct GUID_DEFINED_SECTION_FIELDS {
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(GUID_DEFINED_SECTION_FIELDS) == 20);
static_assert(offsetof(GUID_DEFINED_SECTION_FIELDS, DataOffset) == 16);
static_assert(offsetof(GUID_DEFINED_SECTION_FIELDS, Attributes) == 18);
// Attributes bit 0: the data must go through the decoder; clear, it is sections as they are.
constexpr UINT16 GUIDED_SECTION_PROCESSING_REQUIRED = 0x0001;

// What follows the header of a compression section.
struct COMPRESSION_SECTION_FIELDS {
  UINT32 UncompressedLength;
  UINT8 CompressionType;  // 0: the sections follow as they are; 1: EFI (Tiano) compression
};
static_assert(offsetof(COMPRESSION_SECTION_FIELDS, CompressionType) == 4);
constexpr size_t COMPRESSION_SECTION_FIELDS_SIZE = 5;
constexpr UINT8 COMPRESSION_NONE = 0x00;

constexpr UINT32 FV_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT8 FV_REVISION = 2;
// Attributes bit 11: erase polarity 1, an erased bit reads 1.
constexpr UINT32 FVB2_ERASE_POLARITY = 0x00000800;
// 8C8CE578-8A3D-4F1C-9935-896185C32DD3
constexpr EFI_GUID FFS2_FILE_SYSTEM_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A: like FFS2, and large files allowed.
constexpr EFI_GUID FFS3_FILE_SYSTEM_GUID = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
// FFF12B8D-7696-4C8B-A985-2747075B4F50: the system NV data volume that holds the variable
// store, no files at all.
constexpr EFI_GUID NV_STORE_FILE_SYSTEM_GUID = {
    0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};
// 1BA0062E-C779-4582-8566-336AE8F78F09: the Volume Top File, the boot volume's last file,
// ending at 4 GiB with the reset vector in its last 16 bytes. Nothing may follow it.
constexpr EFI_GUID VOLUME_TOP_FILE_GUID = {
    0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};
// EE4E5898-3914-4259-9D6E-DC7BD79403CF: a GUID-defined section of LZMA-compressed sections
// ("alone" format: 5 property bytes, the u64 uncompressed size, then the stream).
constexpr EFI_GUID LZMA_SECTION_GUID = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

// File types (header byte 18). RAW, pad and the OEM, debug and FFS-internal ranges hold plain
// data; the others hold sections. SEC core, PEI core, PEIM and combined PEIM/driver files run
// in place during PEI: an IA-32 PEI foundation executes them from flash where they lie.
constexpr UINT8 FV_FILETYPE_RAW = 0x01;
constexpr UINT8 FV_FILETYPE_FREEFORM = 0x02;
constexpr UINT8 FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr UINT8 FV_FILETYPE_PEI_CORE = 0x04;
constexpr UINT8 FV_FILETYPE_DXE_CORE = 0x05;
constexpr UINT8 FV_FILETYPE_PEIM = 0x06;
constexpr UINT8 FV_FILETYPE_DRIVER = 0x07;
constexpr UINT8 FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr UINT8 FV_FILETYPE_APPLICATION = 0x09;
constexpr UINT8 FV_FILETYPE_MM = 0x0A;
constexpr UINT8 FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr UINT8 FV_FILETYPE_COMBINED_MM_DXE = 0x0C;
constexpr UINT8 FV_FILETYPE_MM_CORE = 0x0D;
constexpr UINT8 FV_FILETYPE_MM_STANDALONE = 0x0E;
constexpr UINT8 FV_FILETYPE_MM_CORE_STANDALONE = 0x0F;
// Fills space in a volume, for instance to bring the next file to its alignment. Its data is
// no sections, only fill.
constexpr UINT8 FV_FILETYPE_PAD = 0xF0;

constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
// The file must stay where it lies in the volume.
constexpr UINT8 FFS_ATTRIB_FIXED = 0x04;
// The data checksum is computed; without this bit the data checksum byte is 0xAA.
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;
// Bits 5..3: the alignment of the file's data (what follows the header) within the volume,
// one of 1, 16, 128, 512, 1 KiB, 4 KiB, 32 KiB, 64 KiB; with bit 1 set, one of 128 KiB,
// 256 KiB, 512 KiB, 1, 2, 4, 8, 16 MiB.
constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
constexpr unsigned FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3;
constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;

// State bits in positive form; a volume of erase polarity 1 stores them inverted (a complete
// file, 0x07, reads 0xF8).
constexpr UINT8 FFS_STATE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 FFS_STATE_HEADER_VALID = 0x02;
constexpr UINT8 FFS_STATE_DATA_VALID = 0x04;
constexpr UINT8 FFS_STATE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 FFS_STATE_DELETED = 0x10;
constexpr UINT8 FFS_STATE_HEADER_INVALID = 0x20;

constexpr UINT8 SECTION_COMPRESSION = 0x01;
constexpr UINT8 SECTION_GUID_DEFINED = 0x02;
constexpr UINT8 SECTION_DISPOSABLE = 0x03;
constexpr UINT8 SECTION_PE32 = 0x10;
constexpr UINT8 SECTION_PIC = 0x11;
constexpr UINT8 SECTION_TE = 0x12;
constexpr UINT8 SECTION_DXE_DEPEX = 0x13;
constexpr UINT8 SECTION_VERSION = 0x14;
constexpr UINT8 SECTION_USER_INTERFACE = 0x15;
constexpr UINT8 SECTION_COMPATIBILITY16 = 0x16;
constexpr UINT8 SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr UINT8 SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
constexpr UINT8 SECTION_RAW = 0x19;
constexpr UINT8 SECTION_PEI_DEPEX = 0x1B;
constexpr UINT8 SECTION_MM_DEPEX = 0x1C;

constexpr uint32_t FFS_FILE_ALIGNMENT = 8;     // from the start of the volume
constexpr uint32_t FFS_SECTION_ALIGNMENT = 4;  // from the start of the file

// Op codes of a dependency expression (the body of a PEI_DEPEX section).
constexpr UINT8 DEPEX_BEFORE = 0x00;  // DXE only, not valid in a PEI expression
constexpr UINT8 DEPEX_AFTER = 0x01;   // DXE only
constexpr UINT8 DEPEX_PUSH = 0x02;    // followed by a 16-byte GUID
constexpr UINT8 DEPEX_AND = 0x03;
constexpr UINT8 DEPEX_OR = 0x04;
constexpr UINT8 DEPEX_NOT = 0x05;
constexpr UINT8 DEPEX_TRUE = 0x06;
constexpr UINT8 DEPEX_FALSE = 0x07;
constexpr UINT8 DEPEX_END = 0x08;
