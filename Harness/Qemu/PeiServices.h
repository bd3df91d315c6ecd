// The PEI services the stand-in offers the modules: a services table whose InstallPpi and
// LocatePpi work on the PPI database the dispatcher evaluates dependency expressions against,
// every other service refusing with EFI_UNSUPPORTED; and the platform's PPIs, which the
// stand-in installs before the dispatch as the platform record asks: the read-only variable
// PPI with one variable, "Setup", and the SMBus PPI, driving QEMU's ICH9 SMBus controller.
#pragma once

#include <stdint.h>

#include "Harness/Qemu/ImageRecord.h"
#include "Harness/Qemu/PpiDatabase.h"
#include "Pi/PeiServices.h"

namespace flashboot {

// The built-in "Setup" variable: SETUP_VARIABLE_SIZE bytes, all zero but the MCU option byte, so
// that any other offset read by mistake shows 0 instead of the option.
constexpr uint32_t SETUP_VARIABLE_SIZE = 0xD89;
constexpr uint32_t SETUP_MCU_OPTION_OFFSET = 0xD3F;
constexpr uint8_t SETUP_MCU_OPTION = 0x3C;

// Sets up the services for the SMBus controller at SmbusBase and installs the platform PPIs
// named by PlatformPpis (PLATFORM_PPI_* bits); returns what a module's entry receives as
// PeiServices. With an image record that read the platform's variable store, the variable PPI
// serves the record's "Setup" (or none) instead of the built-in one, and says so.
const EFI_PEI_SERVICES **InitializePeiServices(uint16_t SmbusBase, uint32_t PlatformPpis,
                                               const IMAGE_RECORD *Source);

// The PPIs installed so far.
const PpiDatabase &InstalledPpis();

// "EFI_PEI_SMBUS2_PPI", "EFI_PEI_READ_ONLY_VARIABLE2_PPI" or the GUID.
void PutPpiName(const EFI_GUID &Guid);

// The lowest stack address any service was entered with since the last reset (0 if none),
// so that a module's own stack use can be told from that of the services it called.
uint32_t LowestServiceStack();
void ResetServiceStackMark();

}  // namespace flashboot
