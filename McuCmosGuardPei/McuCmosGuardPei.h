// McuCmosGuardPei: disables the clear-CMOS function of the board MCU on every boot by writing
// MCU_CONTROL_VALUE to MCU registers 0x0F and 0x10 through two one-record RTBL tables.
#pragma once

#include "Board/BoardMcu.h"
#include "Pi/PeiServices.h"
#include "Pi/Types.h"

static_assert(MCU_REGISTER_CLEAR_CMOS_GUARD_1 == MCU_REGISTER_CLEAR_CMOS_GUARD_0 + 1,
              "the entry walks the registers in order");

// Announces itself, then runs the table for register 0x0F and the table for register 0x10,
// each a Write And Or record (AND 0, OR MCU_CONTROL_VALUE) on the MCU. Uses neither argument,
// checks nothing and always returns EFI_SUCCESS: a failed SMBus read leaves the written byte
// MCU_CONTROL_VALUE all the same, and a failed write is not reported by the SMBus host.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices);
