// The PEI services the loader offers the modules: a services table whose LocatePpi finds the
// two PPIs below, every other service refusing with EFI_UNSUPPORTED; the read-only variable
// PPI with one variable, "Setup"; the SMBus PPI, driving QEMU's ICH9 SMBus controller.
#pragma once

#include <stdint.h>

#include "Pi/PeiServices.h"

namespace loader {

// The "Setup" variable: SETUP_VARIABLE_SIZE bytes, all zero but the MCU option byte, so that
// any other offset read by mistake shows 0 instead of the option.
constexpr uint32_t SETUP_VARIABLE_SIZE = 0xD89;
constexpr uint32_t SETUP_MCU_OPTION_OFFSET = 0xD3F;
constexpr uint8_t SETUP_MCU_OPTION = 0x3C;

// Sets up the tables for the SMBus controller at SmbusBase; returns what a module's entry
// receives as PeiServices.
const EFI_PEI_SERVICES **InitializePeiServices(uint16_t SmbusBase);

// The lowest stack address any service was entered with since the last reset (0 if none),
// so that a module's own stack use can be told from that of the services it called.
uint32_t LowestServiceStack();
void ResetServiceStackMark();

}  // namespace loader
