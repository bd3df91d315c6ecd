// The simulated machine's processor-side port: what the host CPU access layer forwards to.
// Every call goes to the machine made current by sim::ScopedMachine (Sim/Machine.h); a call
// with no current machine is a host programming error and aborts with a message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Width in bits: 8, 16, 32 (64 for MSRs).
uint32_t CpuIn(uint16_t Port, unsigned Width);
void CpuOut(uint16_t Port, uint32_t Value, unsigned Width);
uint32_t CpuLoad(uint32_t Address, unsigned Width);
void CpuStore(uint32_t Address, uint32_t Value, unsigned Width);
uint64_t CpuReadMsr(uint32_t Index);
void CpuWriteMsr(uint32_t Index, uint64_t Value);
void CpuPause();
void CpuDebugText(const char *Text, size_t Length);

}  // namespace sim
