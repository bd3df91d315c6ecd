// Width-coded access to I/O ports, PCI configuration space, memory and MSRs, and the timed
// delays on the ACPI power-management timer.
#pragma once

#include <stdint.h>

// Width code: bits 7..6 of an RTBL record's Flags and the width argument of every access
// primitive and SMBus transaction. Compared as a whole byte: any other value is no width, and
// the access then moves no data. WIDTH_NONE is the one such value that a record's width bits
// can hold.
constexpr uint8_t WIDTH_8 = 0x00;
constexpr uint8_t WIDTH_16 = 0x40;
constexpr uint8_t WIDTH_32 = 0x80;
constexpr uint8_t WIDTH_NONE = 0xC0;

// PCI configuration mechanism #1: a 32-bit write of the configuration address to 0xCF8 selects
// one dword of one function; the dword is then read or written at 0xCFC..0xCFF, each byte lane
// at its own port. The address holds register bits 7..2 only, so this reaches the first 256
// bytes of a function's space, and the selection lasts only until the next write to 0xCF8.
constexpr uint16_t PCI_CONFIG_ADDRESS_PORT = 0xCF8;
constexpr uint32_t PCI_CONFIG_ENABLE = 0x80000000;  // bit 31: decode as configuration cycle
constexpr uint32_t PCI_CONFIG_BUS_DEV_FUNC =
    0x00FFFF00;  // bus 23..16, device 15..11, function 10..8
constexpr uint32_t PCI_CONFIG_DWORD_REGISTER = 0x000000FC;  // register bits 7..2
constexpr uint16_t PCI_CONFIG_DATA_PORT = 0xCFC;

// ACPI power-management timer, a free-running up-counter at a fixed I/O port on this chipset.
// Read as 32 bits; only the low 24 bits count, so it wraps every 2^24 ticks (about 4.69 s).
constexpr uint16_t ACPI_TIMER_PORT = 0x1808;
constexpr uint32_t ACPI_TIMER_FREQUENCY = 3579545;  // ticks per second, about 279.4 ns a tick
constexpr uint32_t ACPI_TIMER_COUNT_MASK = 0x00FFFFFF;

// Polls in a row that read an unchanged counter before a delay takes the timer for stopped
// (turned off by the chipset) or not decoded (the port floats: all ones) and ends. A counting
// timer ticks every 279.4 ns; even if a poll took 1 ns, some 1,000 times faster than a
// chipset's port read (about 1 us), one value could be read at most 280 times in a row, 279
// of them unchanged. 1,024 stays clear of that by more than three times, and costs a dead
// timer about 1 ms of 1 us reads per delay.
constexpr uint32_t ACPI_TIMER_STOPPED_POLLS = 1024;

// Port, PCI and memory primitives: one access of exactly the given width, performed once.
// Reads return the value zero-extended; writes send the low 8, 16 or 32 bits of Value and then
// trace "Reg = %08X, Data = %08X  " with the address and Value as passed (the caller ends the
// line). A width other than the three codes moves no data and reads give 0, but the PCI
// primitives still write the configuration address and the writes still trace.
uint32_t IoReadWidth(uint32_t Port, uint8_t Width);
void IoWriteWidth(uint32_t Port, uint32_t Value, uint8_t Width);
uint32_t PciReadWidth(uint32_t Address, uint8_t Width);
void PciWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width);
uint32_t MemReadWidth(uint32_t Address, uint8_t Width);
void MemWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width);

// The data movement of IoWriteWidth alone: no trace (the PCI primitives trace the packed
// address instead of the port).
void IoOutWidth(uint16_t Port, uint32_t Value, uint8_t Width);

// The trace of every write primitive and of an SMBus write: "Reg = %08X, Data = %08X  ".
void HwTraceWrite(uint32_t Register, uint32_t Value);

// WRMSR of High:Low into MSR Index, unguarded, then traces "Reg = %08X, Data = %016llX  ".
void MsrWrite64(uint32_t Index, uint32_t Low, uint32_t High);

// Busy-waits Ticks ACPI timer ticks, in chunks of at most 2^22 ticks so that a chunk's end is
// always seen well before the 24-bit counter could make the comparison ambiguous. On a timer
// that does not count, the whole wait ends at the ACPI_TIMER_STOPPED_POLLS-th poll in a row
// that reads the value before it.
void AcpiTimerDelay(uint32_t Ticks);

// Busy-waits Microseconds x 3,579,545 / 1,000,000 ticks (rounded down; the low 32 bits of the
// quotient, which is exact below 1,199,864,032 us). Returns Microseconds.
uint32_t DelayMicroseconds(uint32_t Microseconds);

// The tick count DelayMicroseconds waits: the low 32 bits of Microseconds x 3,579,545 /
// 1,000,000, rounded down (1 us: 3 ticks, 10 us: 35, 1,000 us: 3,579).
uint32_t MicrosecondsToAcpiTicks(uint32_t Microseconds);

// The packed PCI address ((Bus x 32 + Device) x 8 + Function) x 4096 + Register: bus 27..20,
// device 19..15, function 14..12, register 11..0. Nothing is range-checked: an oversized field
// carries into the one above it (device 32 of bus 0 is device 0 of bus 1).
uint32_t PciPackedAddress(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register);
