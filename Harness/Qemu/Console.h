// Output of the stand-in: QEMU's debug console (isa-debugcon at port 0xE9, one byte per
// write), POST codes at port 0x80 that mark phases in QEMU's trace of I/O accesses, and the
// exit through isa-debug-exit.
#pragma once

#include <stdint.h>

#include "Pi/Types.h"

namespace flashboot {

constexpr uint16_t DEBUG_CONSOLE_PORT = 0xE9;

// isa-debug-exit at iobase 0xF4: writing V ends QEMU with exit status (V << 1) | 1.
constexpr uint16_t DEBUG_EXIT_PORT = 0xF4;

// POST codes, written to port 0x80 (QEMU's "ioport80", which ignores them) so that a trace of
// I/O accesses shows where each phase starts and ends.
constexpr uint16_t POST_CODE_PORT = 0x80;
constexpr uint8_t POST_CHIPSET_READY = 0x01;
constexpr uint8_t POST_MODULE_START = 0x10;   // + the PEIM's index in the volume
constexpr uint8_t POST_MODULE_END = 0x20;     // + the PEIM's index in the volume
constexpr uint8_t POST_SERVICE_START = 0x30;  // a PEI service that touches hardware
constexpr uint8_t POST_SERVICE_END = 0x31;

void PostCode(uint8_t Code);

void Put(const char *Text);
void PutHex(uint32_t Value, unsigned Digits);  // "0x" and Digits upper-case digits
void PutDecimal(uint32_t Value);
void PutGuid(const EFI_GUID &Guid);  // 8-4-4-4-12, upper case
// A UCS-2 name of at most Size bytes, up to its terminator; characters outside ASCII as '?'.
void PutName(const uint8_t *Name, uint32_t Size);

[[noreturn]] void ExitQemu(uint8_t Value);

}  // namespace flashboot
