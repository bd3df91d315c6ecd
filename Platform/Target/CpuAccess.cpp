// CPU access layer for the i386 images: each facility is one instruction.
#include "Cpu/CpuAccess.h"

extern "C" {

// Carries out port I/O, memory accesses and MSR accesses on the processor the code runs on. The
// assembly statements and the memory pointers are volatile, so the compiler keeps an access even
// when its result goes unused. There is no shared state and no set order of calls.
uint8_t CpuIoIn8(uint16_t Port) {
  uint8_t Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

uint16_t CpuIoIn16(uint16_t Port) {
  uint16_t Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

uint32_t CpuIoIn32(uint16_t Port) {
  uint32_t Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void CpuIoOut8(uint16_t Port, uint8_t Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

void CpuIoOut16(uint16_t Port, uint16_t Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

void CpuIoOut32(uint16_t Port, uint32_t Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

// Volatile accesses of the exact width: the compiler may neither merge nor split them.
uint8_t CpuMemLoad8(uint32_t Address) {
  return *reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(Address));
}

uint16_t CpuMemLoad16(uint32_t Address) {
  return *reinterpret_cast<volatile uint16_t *>(static_cast<uintptr_t>(Address));
}

uint32_t CpuMemLoad32(uint32_t Address) {
  return *reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(Address));
}

void CpuMemStore8(uint32_t Address, uint8_t Value) {
  *reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(Address)) = Value;
}

void CpuMemStore16(uint32_t Address, uint16_t Value) {
  *reinterpret_cast<volatile uint16_t *>(static_cast<uintptr_t>(Address)) = Value;
}

void CpuMemStore32(uint32_t Address, uint32_t Value) {
  *reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(Address)) = Value;
}

// RDMSR returns the value split over EDX and EAX. High is widened before the shift, because
// shifting a 32-bit value by 32 is undefined.
uint64_t CpuReadMsr(uint32_t Index) {
  uint32_t Low;
  uint32_t High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<uint64_t>(High) << 32) | Low;
}

// WRMSR takes the upper half in EDX and the lower half in EAX, hence the two casts.
void CpuWriteMsr(uint32_t Index, uint64_t Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<uint32_t>(Value)),
                         "d"(static_cast<uint32_t>(Value >> 32)));
}

void CpuPause(void) {
  // The memory clobber makes the compiler reload variables after the pause, so a polling loop sees
  // fresh values.
  __asm__ __volatile__("pause" ::: "memory");
}

void CpuDebugText(const char *, uint32_t) {}
}
