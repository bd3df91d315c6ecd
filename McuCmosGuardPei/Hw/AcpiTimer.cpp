// Busy-wait delays on the ACPI power-management timer.
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"

// A chunk's length is at most 2^22 ticks, so the distance Target - counter stays below 2^23
// until the counter passes Target; bit 23 of that distance then turns on, and would only turn
// off again 2^23 ticks (about 2.34 s) later. Taking bits 23..0 of a 32-bit difference serves a
// 24-bit and a 32-bit counter alike and holds across the counter's wrap.
constexpr uint32_t ACPI_TIMER_CHUNK_SHIFT = 22;
constexpr uint32_t ACPI_TIMER_CHUNK_TICKS = 1u << ACPI_TIMER_CHUNK_SHIFT;
constexpr uint32_t ACPI_TIMER_PASSED = 0x00800000;  // bit 23 of Target - counter

// Out of line: 36 bytes less in the image than folded into its callers (`make figures`).
[[gnu::noinline]] void AcpiTimerDelay(uint32_t Ticks) {
  uint32_t ChunksLeft = Ticks >> ACPI_TIMER_CHUNK_SHIFT;
  uint32_t Length = Ticks & (ACPI_TIMER_CHUNK_TICKS - 1);  // the remainder goes first
  uint32_t SameReadings = 0;  // consecutive polls that read what the read before them did
  for (;;) {
    uint32_t Reading = CpuIoIn32(ACPI_TIMER_PORT);
    uint32_t Target = (Reading & ACPI_TIMER_COUNT_MASK) + Length;
    for (;;) {
      uint32_t Previous = Reading;
      Reading = CpuIoIn32(ACPI_TIMER_PORT);
      if (((Target - Reading) & ACPI_TIMER_PASSED) != 0) {
        break;
      }
      // A stopped or undecoded timer (all ones) would hold this loop forever: give the whole
      // wait up once the counter has stood still for longer than a counting one can.
      SameReadings = Reading == Previous ? SameReadings + 1 : 0;
      if (SameReadings == ACPI_TIMER_STOPPED_POLLS) {
        return;
      }
      CpuPause();
    }
    if (ChunksLeft == 0) {
      return;
    }
    ChunksLeft--;
    Length = ACPI_TIMER_CHUNK_TICKS;
  }
}

// The i386 image has no 64-bit division helper, and the compiler calls one even for a constant
// divisor, so the product / 1,000,000 divides by 2^6 with a shift and by 15,625 as a long division
// in base 2^16, whose every step fits 32 bits. The product is below 2^54, so the shifted value has
// three base-2^16 digits; the top quotient digit lies above bit 31 and is not needed.
uint32_t MicrosecondsToAcpiTicks(uint32_t Microseconds) {
  constexpr uint32_t DIVISOR = 15625;  // 1,000,000 = 2^6 x 15,625
  uint64_t Shifted = (static_cast<uint64_t>(Microseconds) * ACPI_TIMER_FREQUENCY) >> 6;
  uint32_t Remainder = static_cast<uint32_t>(Shifted >> 32) % DIVISOR;
  uint32_t Partial = (Remainder << 16) | (static_cast<uint32_t>(Shifted >> 16) & 0xFFFF);
  uint32_t QuotientHigh = Partial / DIVISOR;
  Partial = ((Partial % DIVISOR) << 16) | (static_cast<uint32_t>(Shifted) & 0xFFFF);
  return (QuotientHigh << 16) + Partial / DIVISOR;
}

uint32_t DelayMicroseconds(uint32_t Microseconds) {
  AcpiTimerDelay(MicrosecondsToAcpiTicks(Microseconds));
  return Microseconds;
}
