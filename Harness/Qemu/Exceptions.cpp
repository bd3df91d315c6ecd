#include "Harness/Qemu/Exceptions.h"

#include <stddef.h>

#include "Cpu/CpuAccess.h"

extern "C" const uint8_t ExceptionStubs[];

namespace flashboot {

namespace {

constexpr uint32_t kStubSize = 16;        // Exceptions.S: one aligned slot per vector
constexpr uint16_t kCodeSelector = 0x08;  // ResetVector.S's flat 32-bit code segment
constexpr uint8_t kInterruptGate = 0x8E;  // present, ring 0, 32-bit interrupt gate (IF cleared)

struct IDT_GATE {
  uint16_t OffsetLow;
  uint16_t Selector;
  uint8_t Zero;
  uint8_t Type;
  uint16_t OffsetHigh;
};
static_assert(sizeof(IDT_GATE) == 8);

struct [[gnu::packed]] IDT_POINTER {
  uint16_t Limit;
  uint32_t Base;
};
static_assert(sizeof(IDT_POINTER) == 6);

// The local APIC at its reset base. An NMI that reaches the processor through its LINT1 input (as
// QEMU delivers an injected one, and as a board wires the chipset's NMI) arrives only once LINT1
// is programmed for NMI delivery: at reset every LVT entry is masked, and stays masked while the
// APIC is software-disabled in the spurious-vector register.
constexpr uint32_t LAPIC_BASE = 0xFEE00000;
constexpr uint32_t LAPIC_SPURIOUS = LAPIC_BASE + 0x0F0;
constexpr uint32_t LAPIC_SPURIOUS_ENABLE = 0x100;
constexpr uint32_t LAPIC_SPURIOUS_VECTOR = 0xFF;
constexpr uint32_t LAPIC_LVT_LINT1 = LAPIC_BASE + 0x360;
constexpr uint32_t LAPIC_LVT_DELIVERY_NMI = 0x400;  // unmasked, vector ignored

// In RAM (.bss): the gates hold the stubs' flash addresses, which only the linker knows, split
// in halves that no relocation of the flash image can express.
constinit IDT_GATE gIdt[EXCEPTION_VECTORS]{};

}  // namespace

void RouteExceptionVector(uint32_t Vector, const void *Handler) {
  const uint32_t Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Handler));
  gIdt[Vector] = {static_cast<uint16_t>(Address), kCodeSelector, 0, kInterruptGate,
                  static_cast<uint16_t>(Address >> 16)};
}

void InstallExceptionTable() {
  for (uint32_t Vector = 0; Vector < EXCEPTION_VECTORS; Vector++) {
    RouteExceptionVector(Vector, ExceptionStubs + Vector * kStubSize);
  }
  const IDT_POINTER Pointer = {static_cast<uint16_t>(sizeof(gIdt) - 1),
                               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gIdt))};
  __asm__ __volatile__("lidt %0" : : "m"(Pointer) : "memory");
  // Interrupts stay disabled (IF clear): the APIC's own interrupts are never taken.
  CpuMemStore32(LAPIC_SPURIOUS, LAPIC_SPURIOUS_ENABLE | LAPIC_SPURIOUS_VECTOR);
  CpuMemStore32(LAPIC_LVT_LINT1, LAPIC_LVT_DELIVERY_NMI);
}

const char *ExceptionName(uint32_t Vector) {
  static constexpr const char *kNames[] = {
      "divide error",
      "debug",
      "NMI",
      "breakpoint",
      "overflow",
      "bound range exceeded",
      "invalid opcode",
      "device not available",
      "double fault",
      "coprocessor segment",
      "invalid TSS",
      "segment not present",
      "stack fault",
      "general protection",
      "page fault",
      "reserved",
      "x87 floating point",
      "alignment check",
      "machine check",
      "SIMD floating point",
      "virtualization",
      "control protection",
  };
  return Vector < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Vector] : "reserved";
}

}  // namespace flashboot
