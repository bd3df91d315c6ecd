// The platform record: 112 bytes just below the reset vector that say what the board provides
// and what its flash must do. Which PPIs the stand-in installs before it dispatches the
// volumes' PEIMs (on a board, PEIMs of the platform would install them), and which PEIMs,
// by file GUID, the boot must dispatch and see return EFI_SUCCESS: a flash image whose volume
// lost one (an erased or damaged file, a wrong GUID) fails its verdict instead of passing with
// nothing run. The build writes the record with every PPI and every module it builds; a flash
// image whose record leaves a PPI out shows how the dispatch goes without it. The stand-in
// reads the record from flash at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/Types.h"

namespace flashboot {

constexpr uint32_t PLATFORM_REQUIRED_MAX = 6;

struct PLATFORM_RECORD {
  uint8_t Signature[8];                      // "MCU_PLAT"
  uint32_t Ppis;                             // PLATFORM_PPI_* bits
  uint32_t RequiredCount;                    // entries of Required in use
  EFI_GUID Required[PLATFORM_REQUIRED_MAX];  // file GUIDs of the PEIMs the boot must run
};
static_assert(sizeof(PLATFORM_RECORD) == 112);
static_assert(offsetof(PLATFORM_RECORD, Ppis) == 8);
static_assert(offsetof(PLATFORM_RECORD, RequiredCount) == 12);
static_assert(offsetof(PLATFORM_RECORD, Required) == 16);

constexpr uint32_t PLATFORM_RECORD_ADDRESS = 0xFFFFFF80;  // Flash.ld
constexpr uint32_t PLATFORM_PPI_SMBUS2 = 0x00000001;
constexpr uint32_t PLATFORM_PPI_READ_ONLY_VARIABLE2 = 0x00000002;

// The record in flash; null when its signature is wrong (no PPIs, nothing required).
const PLATFORM_RECORD *PlatformRecord();

// The PPI bits of the record in flash; 0 without a record.
uint32_t PlatformPpis();

}  // namespace flashboot
