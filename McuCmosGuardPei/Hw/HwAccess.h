// Width-coded access to I/O ports, PCI configuration space, memory and MSRs, and the timed
// delays on the ACPI power-management timer.
#pragma once

#include <stdint.h>

// Width code: bits 7..6 of an RTBL record's Flags and the width argument of every access
// primitive and SMBus transaction. Compared as a whole byte: any other value (0xC0 can arrive
// from a record) is no width, and the access then moves no data.
constexpr uint8_t WIDTH_8 = 0x00;
constexpr uint8_t WIDTH_16 = 0x40;
constexpr uint8_t WIDTH_32 = 0x80;
constexpr uint8_t WIDTH_MASK = 0xC0;

uint32_t IoReadWidth(uint32_t Port, uint8_t Width);
void IoWriteWidth(uint32_t Port, uint32_t Value, uint8_t Width);
uint32_t PciReadWidth(uint32_t Address, uint8_t Width);
void PciWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width);
uint32_t MemReadWidth(uint32_t Address, uint8_t Width);
void MemWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width);
void MsrWrite64(uint32_t Index, uint32_t Low, uint32_t High);
void AcpiTimerDelay(uint32_t Ticks);
uint32_t DelayMicroseconds(uint32_t Microseconds);
uint32_t PciPackedAddress(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register);
