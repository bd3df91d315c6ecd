// McuCmosGuardPei: disables the clear-CMOS function of the board MCU on every boot by writing
// MCU_CONTROL_VALUE to MCU registers 0x0F and 0x10 through two one-record RTBL tables.
#pragma once

#include "Pi/PeiServices.h"
#include "Pi/Types.h"

// The board MCU: 7-bit SMBus address 0x5D, here in the 8-bit form of RTBL records.
constexpr uint8_t MCU_SMBUS_ADDRESS = 0xBA;

// The two registers whose writing with MCU_CONTROL_VALUE turns the clear-CMOS function off;
// what the MCU does with them is its firmware's. MCU_CONTROL_VALUE is the build setting.
constexpr uint16_t MCU_REGISTER_CLEAR_CMOS_GUARD_0 = 0x000F;
constexpr uint16_t MCU_REGISTER_CLEAR_CMOS_GUARD_1 = 0x0010;
static_assert(MCU_REGISTER_CLEAR_CMOS_GUARD_1 == MCU_REGISTER_CLEAR_CMOS_GUARD_0 + 1,
              "the entry walks the registers in order");
static_assert(MCU_CONTROL_VALUE >= 0 && MCU_CONTROL_VALUE <= 0xFF, "one byte");

// Announces itself, then runs the table for register 0x0F and the table for register 0x10,
// each a Write And Or record (AND 0, OR MCU_CONTROL_VALUE) on the MCU. Uses neither argument,
// checks nothing and always returns EFI_SUCCESS: a failed SMBus read leaves the written byte
// MCU_CONTROL_VALUE all the same, and a failed write is not reported by the SMBus host.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices);
