// The parts of QEMU's q35 chipset (ICH9) the stand-in prepares and drives, as earlier firmware
// would leave them for the PEI modules: the ACPI power-management I/O block, whose timer the
// modules' delays count on, and the SMBus host controller.
#pragma once

#include <stdint.h>

#include "Chipset/SmbusHostRegisters.h"

namespace flashboot {

// PCI configuration mechanism #1.
constexpr uint16_t PCI_CONFIG_ADDRESS = 0xCF8;
constexpr uint16_t PCI_CONFIG_DATA = 0xCFC;

// LPC bridge, 00:1F.0. PMBASE (0x40): I/O base of the ACPI block in bits 15..7, bit 0 reads 1
// (I/O space). ACPI_CNTL (0x44): bit 7 enables the decode of that block.
constexpr uint8_t LPC_DEVICE = 31;
constexpr uint8_t LPC_FUNCTION = 0;
constexpr uint8_t LPC_PMBASE = 0x40;
constexpr uint8_t LPC_ACPI_CNTL = 0x44;
constexpr uint8_t LPC_ACPI_CNTL_ACPI_EN = 0x80;
constexpr uint16_t ACPI_PM_BASE = 0x1800;
constexpr uint16_t ACPI_PM_TIMER = ACPI_PM_BASE + 0x08;  // 24 bits at 3,579,545 Hz

// SMBus host controller, 00:1F.3 (registers: Chipset/SmbusHostRegisters.h). HOSTC (0x40):
// bit 0 enables the host interface. Command register bit 0 enables the I/O decode. The
// platform's base is 0xEFA0 (a 32-byte block on the real chipset); QEMU's block is 64 bytes,
// so it keeps only bits 15..6 and the controller answers at 0xEF80.
constexpr uint8_t SMBUS_DEVICE = 31;
constexpr uint8_t SMBUS_FUNCTION = 3;
constexpr uint8_t SMBUS_HOSTC = 0x40;
constexpr uint8_t SMBUS_HOSTC_HST_EN = 0x01;
constexpr uint16_t SMBUS_PLATFORM_BASE = 0xEFA0;
constexpr uint8_t PCI_COMMAND = 0x04;
constexpr uint16_t PCI_COMMAND_IO = 0x0001;

uint32_t PciRead32(uint8_t Device, uint8_t Function, uint8_t Register);
void PciWrite32(uint8_t Device, uint8_t Function, uint8_t Register, uint32_t Value);

struct ChipsetState {
  uint32_t PmBase;      // LPC PMBASE as read back
  uint8_t AcpiControl;  // LPC ACPI_CNTL as read back
  bool TimerCounts;     // the PM timer advanced while polled
  uint16_t SmbusBar;    // SMBus base register as read back, flag bit included
  uint16_t SmbusBase;   // the I/O base the controller decodes
};

// Programs the ACPI block at 0x1800 and the SMBus controller at the platform's base, then
// reads both back. Returns false when the LPC bridge or the SMBus controller is missing.
bool PrepareChipset(ChipsetState *State);

// TCO watchdog of the LPC bridge, 16-bit I/O registers at PMBASE + 0x60. TCO_TMR holds the
// timeout in ticks of 0.6 s (10 bits; 0 and 1 are ignored); a write to TCO_RLD loads the counter
// from it and starts it unless TCO1_CNT's TMR_HLT holds it. The first expiry sets
// TCO1_STS.TIMEOUT and reloads; the second sets TCO2_STS.SECOND_TO and, unless NO_REBOOT in the
// chipset's GCS register (RCBA + 0x3410) is set, takes the watchdog action. On a board that is
// a reset; the QEMU run asks for an NMI instead (-action watchdog=inject-nmi, with
// ICH9-LPC.noreboot=false, the pin strap that would otherwise forbid any action), which the
// stand-in's interrupt table turns into a verdict naming the module that did not return.
constexpr uint16_t TCO_BASE = ACPI_PM_BASE + 0x60;
constexpr uint16_t TCO_RLD = TCO_BASE + 0x00;
constexpr uint16_t TCO2_STS = TCO_BASE + 0x06;
constexpr uint16_t TCO2_STS_SECOND_TO = 0x0002;
constexpr uint16_t TCO1_CNT = TCO_BASE + 0x08;
constexpr uint16_t TCO1_CNT_TMR_HLT = 0x0800;
constexpr uint16_t TCO_TMR = TCO_BASE + 0x12;
constexpr uint32_t TCO_TICK_MS = 600;

// Root complex base (LPC 0xF0): the chipset configuration registers, memory-mapped where the
// address in bits 31..14 says once bit 0 enables them. GCS bit 5: NO_REBOOT, set at reset.
constexpr uint8_t LPC_RCBA = 0xF0;
constexpr uint32_t RCBA_BASE = 0xFED1C000;
constexpr uint32_t RCBA_ENABLE = 0x1;
constexpr uint32_t RCBA_GCS = 0x3410;
constexpr uint32_t GCS_NO_REBOOT = 0x20;

// Ticks per expiry: a module is stopped two expiries, 3.6 s, after its start. The modules
// return within milliseconds, under QEMU's emulation and its tracing as well.
constexpr uint16_t WATCHDOG_TICKS = 3;
constexpr uint32_t WATCHDOG_BOUND_MS = 2 * WATCHDOG_TICKS * TCO_TICK_MS;

// Lets the watchdog act (NO_REBOOT cleared), sets its timeout and starts it. Returns false when
// GCS keeps NO_REBOOT: then nothing would stop a module that hangs.
bool StartWatchdog();
// Starts the bound afresh (before each module).
void PetWatchdog();
void StopWatchdog();
// The second expiry happened: an NMI now is the watchdog's.
bool WatchdogExpired();

enum class SmbusResult { Done, DeviceError, Timeout };

// One byte-data or word-data transaction on the controller at Base; Data carries the bytes
// written or receives the bytes read (1 or 2). Every wait is bounded.
SmbusResult SmbusTransaction(uint16_t Base, uint8_t Address7, uint8_t Command, bool Read, bool Word,
                             uint8_t *Data);

}  // namespace flashboot
