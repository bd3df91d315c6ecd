// A recording stand-in for the hardware primitives, the SMBus host and DebugMessage, so that
// engine tests see exactly which accesses and trace pieces each record produces. Each test
// owns its own FakeHardware; ScopedFake makes it the one the stand-ins use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rtbl_test {

// One call into the hardware layer, as the engine made it.
struct Access {
  std::string Space;  // "io", "mem", "pci", "msr", "smbus"
  char Op;            // 'r' or 'w'
  uint8_t Width;      // the width code passed (0x00, 0x40, 0x80 or anything else)
  uint64_t Address;   // port, address, packed PCI address, MSR index or (slave << 16 | command)
  uint64_t Value;     // value written or returned
  bool operator==(const Access &) const = default;
};

struct FakeHardware {
  // Register contents; reads of anything absent give 0. Writes of a valid width store their
  // low 8, 16 or 32 bits, as the hardware would.
  std::map<uint32_t, uint32_t> Io, Mem, Pci;
  std::map<uint32_t, uint64_t> Msr;
  std::map<std::pair<uint8_t, uint16_t>, uint16_t> Smbus;  // (slave, command) -> register
  bool SmbusFails = false;  // every SMBus transaction fails: reads give 0, writes are lost

  std::vector<Access> Log;
  std::vector<std::string> Trace;           // each DebugMessage call's text, in order
  std::map<uint32_t, uint64_t> DelayCalls;  // DelayMicroseconds argument -> number of calls
};

FakeHardware &CurrentFake();

class ScopedFake {
 public:
  explicit ScopedFake(FakeHardware &Fake);
  ~ScopedFake();
  ScopedFake(const ScopedFake &) = delete;
  ScopedFake &operator=(const ScopedFake &) = delete;

 private:
  FakeHardware *Previous_;
};

}  // namespace rtbl_test
