// The platform record: 16 bytes just below the reset vector that say which PPIs the stand-in
// installs for the board before it dispatches the volume's PEIMs (on a board, PEIMs of the
// platform would install them). The build writes the record with every PPI; a flash image
// whose record leaves a PPI out shows how the dispatch goes without it. The stand-in reads the
// record from flash at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace flashboot {

struct PLATFORM_RECORD {
  uint8_t Signature[8];  // "MCU_PLAT"
  uint32_t Ppis;         // PLATFORM_PPI_* bits
  uint32_t Reserved;     // 0xFFFFFFFF, as erased
};
static_assert(sizeof(PLATFORM_RECORD) == 16);
static_assert(offsetof(PLATFORM_RECORD, Ppis) == 8);

constexpr uint32_t PLATFORM_RECORD_ADDRESS = 0xFFFFFFE0;
constexpr uint32_t PLATFORM_PPI_SMBUS2 = 0x00000001;
constexpr uint32_t PLATFORM_PPI_READ_ONLY_VARIABLE2 = 0x00000002;

// The PPI bits of the record in flash; 0 when its signature is wrong.
uint32_t PlatformPpis();

}  // namespace flashboot
