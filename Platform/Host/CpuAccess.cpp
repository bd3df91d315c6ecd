// CPU access layer for the host build: every facility is forwarded to the simulated machine.
#include "Cpu/CpuAccess.h"

#include "Sim/CpuPort.h"

extern "C" {

// Forwards port I/O, memory accesses, MSR accesses, pause and debug text to the matching sim
// functions, and holds no state of its own. The access width travels as an argument in bits, so
// one simulator entry point serves the 8, 16 and 32-bit forms of each operation. The simulator's
// result is 32 bits wide, so the narrow reads cut it down to its low 8 or 16 bits before returning
// it.
uint8_t CpuIoIn8(uint16_t Port) {
  return static_cast<uint8_t>(sim::CpuIn(Port, 8));
}
uint16_t CpuIoIn16(uint16_t Port) {
  return static_cast<uint16_t>(sim::CpuIn(Port, 16));
}
uint32_t CpuIoIn32(uint16_t Port) {
  return sim::CpuIn(Port, 32);
}
void CpuIoOut8(uint16_t Port, uint8_t Value) {
  sim::CpuOut(Port, Value, 8);
}
void CpuIoOut16(uint16_t Port, uint16_t Value) {
  sim::CpuOut(Port, Value, 16);
}
void CpuIoOut32(uint16_t Port, uint32_t Value) {
  sim::CpuOut(Port, Value, 32);
}

uint8_t CpuMemLoad8(uint32_t Address) {
  return static_cast<uint8_t>(sim::CpuLoad(Address, 8));
}
uint16_t CpuMemLoad16(uint32_t Address) {
  return static_cast<uint16_t>(sim::CpuLoad(Address, 16));
}
uint32_t CpuMemLoad32(uint32_t Address) {
  return sim::CpuLoad(Address, 32);
}
void CpuMemStore8(uint32_t Address, uint8_t Value) {
  sim::CpuStore(Address, Value, 8);
}
void CpuMemStore16(uint32_t Address, uint16_t Value) {
  sim::CpuStore(Address, Value, 16);
}
void CpuMemStore32(uint32_t Address, uint32_t Value) {
  sim::CpuStore(Address, Value, 32);
}

uint64_t CpuReadMsr(uint32_t Index) {
  return sim::CpuReadMsr(Index);
}
void CpuWriteMsr(uint32_t Index, uint64_t Value) {
  sim::CpuWriteMsr(Index, Value);
}
void CpuPause(void) {
  sim::CpuPause();
}
void CpuDebugText(const char *Text, uint32_t Length) {
  sim::CpuDebugText(Text, Length);
}
}
