// Sim/CpuPort.h for the machine made current by ScopedMachine. One definition of the current
// machine lives in this shared library, so the module images and the executables that load
// them all reach the same machine.
#include "Sim/CpuPort.h"

#include <cstdlib>

#include <fmt/format.h>

#include "Sim/Machine.h"

namespace sim {

namespace {

thread_local Machine *Current = nullptr;

Machine &Require() {
  if (Current == nullptr) {
    fmt::print(stderr,
               "sim: a CPU access with no current machine (make one current with "
               "sim::ScopedMachine)\n");
    std::abort();
  }
  return *Current;
}

}  // namespace

ScopedMachine::ScopedMachine(Machine &Machine) : Previous_(Current) {
  Current = &Machine;
}
ScopedMachine::~ScopedMachine() {
  Current = Previous_;
}
Machine *CurrentMachine() {
  return Current;
}

uint32_t CpuIn(uint16_t Port, unsigned Width) {
  return Require().In(Port, Width);
}
void CpuOut(uint16_t Port, uint32_t Value, unsigned Width) {
  Require().Out(Port, Value, Width);
}
uint32_t CpuLoad(uint32_t Address, unsigned Width) {
  return Require().Load(Address, Width);
}
void CpuStore(uint32_t Address, uint32_t Value, unsigned Width) {
  Require().Store(Address, Value, Width);
}
uint64_t CpuReadMsr(uint32_t Index) {
  return Require().ReadMsr(Index);
}
void CpuWriteMsr(uint32_t Index, uint64_t Value) {
  Require().WriteMsr(Index, Value);
}
void CpuPause() {
  Require().Pause();
}
void CpuDebugText(const char *Text, size_t Length) {
  Require().DebugText({Text, Length});
}

}  // namespace sim
