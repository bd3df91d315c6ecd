// Terse (TE) images: a PE32 image whose DOS, PE and optional headers are replaced by one
// 40-byte header, the PE section table and the section data following unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/Types.h"

struct TE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;  // bytes removed from the front of the PE32 file
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 RelocationsRva;  // DataDirectory[0]: base relocations
  UINT32 RelocationsSize;
  UINT32 DebugRva;  // DataDirectory[1]: debug
  UINT32 DebugSize;
};
static_assert(sizeof(TE_HEADER) == 40);
static_assert(offsetof(TE_HEADER, Machine) == 2);
static_assert(offsetof(TE_HEADER, NumberOfSections) == 4);
static_assert(offsetof(TE_HEADER, Subsystem) == 5);
static_assert(offsetof(TE_HEADER, StrippedSize) == 6);
static_assert(offsetof(TE_HEADER, AddressOfEntryPoint) == 8);
static_assert(offsetof(TE_HEADER, BaseOfCode) == 12);
static_assert(offsetof(TE_HEADER, ImageBase) == 16);
static_assert(offsetof(TE_HEADER, RelocationsRva) == 24);
static_assert(offsetof(TE_HEADER, RelocationsSize) == 28);
static_assert(offsetof(TE_HEADER, DebugRva) == 32);
static_assert(offsetof(TE_HEADER, DebugSize) == 36);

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
static_assert(offsetof(TE_SECTION_HEADER, VirtualSize) == 8);
static_assert(offsetof(TE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(offsetof(TE_SECTION_HEADER, SizeOfRawData) == 16);
static_assert(offsetof(TE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(offsetof(TE_SECTION_HEADER, Characteristics) == 36);

constexpr UINT16 TE_SIGNATURE = 0x5A56;  // "VZ"
constexpr UINT16 TE_MACHINE_I386 = 0x014C;
// Section characteristics (the same bits in a PE32 and a TE section table).
constexpr UINT32 SCN_CNT_CODE = 0x00000020;
constexpr UINT32 SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr UINT32 SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
constexpr UINT32 SCN_MEM_DISCARDABLE = 0x02000000;
constexpr UINT32 SCN_MEM_EXECUTE = 0x20000000;
constexpr UINT32 SCN_MEM_READ = 0x40000000;
constexpr UINT32 SCN_MEM_WRITE = 0x80000000;

// Base relocation types: HIGHLOW adds the delta to a 32-bit address, DIR64 (x64 images) to a
// 64-bit one; ABSOLUTE pads a block.
constexpr UINT16 RELOCATION_ABSOLUTE = 0;
constexpr UINT16 RELOCATION_HIGHLOW = 3;
constexpr UINT16 RELOCATION_DIR64 = 10;
