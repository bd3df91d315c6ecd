// McuSetupPei: passes the MCU option byte of the platform's "Setup" variable to MCU register
// 0x20 through the SMBus PPI, after writing MCU_CONTROL_VALUE to MCU register 0x0F directly on
// the chipset's SMBus host controller.
#pragma once

#include "Board/BoardMcu.h"
#include "Pi/PeiServices.h"
#include "Pi/Types.h"

// The "Setup" variable: read whole into a stack buffer, of which one byte is used. The byte is
// shared between the setup options and the MCU firmware; this module does not interpret it.
constexpr EFI_GUID SETUP_VARIABLE_GUID = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr uint32_t SETUP_VARIABLE_SIZE = 0xD89;
constexpr uint32_t SETUP_MCU_OPTION_OFFSET = 0xD3F;
static_assert(SETUP_MCU_OPTION_OFFSET < SETUP_VARIABLE_SIZE);

// The chipset's SMBus host controller, at the I/O base that earlier firmware assigned on this
// board. It is not discovered here.
constexpr uint16_t SETUP_SMBUS_BASE = 0xEFA0;
// Status reads before the direct write's poll gives up. At about 1 us per legacy port read this
// is about 16 ms, some fifty times a byte-data write at 100 kHz (about 0.3 ms).
constexpr uint32_t SETUP_SMBUS_POLL_LIMIT = 16383;

// Returned when "Setup" was read but ends before SETUP_MCU_OPTION_OFFSET: the option byte is
// not there, so nothing is sent to register 0x20.
constexpr EFI_STATUS SETUP_STATUS_VARIABLE_TOO_SHORT = EFI_BAD_BUFFER_SIZE;

// Writes MCU_CONTROL_VALUE to MCU register 0x0F on the host controller at 0xEFA0, reads "Setup"
// and sends its option byte to MCU register 0x20 with the SMBus PPI's Execute (write byte, no
// PEC). The direct write needs neither PPI and always runs. Nothing is called through a PPI
// that was not located, and no byte is sent that GetVariable did not deliver.
// Returns EFI_SUCCESS when the option byte was handed to Execute (whatever Execute returned);
// otherwise the first failure: the LocatePpi status of a missing PPI, the GetVariable status
// of an unreadable "Setup", or SETUP_STATUS_VARIABLE_TOO_SHORT.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices);
