// The stand-ins themselves, with the signatures of Hw/HwAccess.h, Hw/SmbusHost.h,
// Debug/DebugMessage.h and Cpu/CpuAccess.h (RDMSR only).
#include "Tests/Rtbl/RtblFake.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"

namespace rtbl_test {
namespace {

FakeHardware *Current = nullptr;

// The bits a width code moves, or 0 for a code that is no width.
uint32_t WidthBits(uint8_t Width) {
  switch (Width) {
    case WIDTH_8:
      return 0xFF;
    case WIDTH_16:
      return 0xFFFF;
    case WIDTH_32:
      return 0xFFFFFFFF;
    default:
      return 0;
  }
}

// A register that was never set reads as 0, and find is used so that the read leaves no entry
// behind in the map. With 0x12345678 stored, a WIDTH_16 read returns and logs 0x5678. A code that
// is no width yields 0 but is still logged.
uint32_t Read(const char *Space, std::map<uint32_t, uint32_t> &Registers, uint32_t Address,
              uint8_t Width) {
  auto Found = Registers.find(Address);
  uint32_t Value = (Found == Registers.end() ? 0 : Found->second) & WidthBits(Width);
  CurrentFake().Log.push_back({Space, 'r', Width, Address, Value});
  return Value;
}

// The write primitives trace their line whatever the width, and store only what it moves.
void Write(const char *Space, std::map<uint32_t, uint32_t> &Registers, uint32_t Address,
           uint32_t Value, uint8_t Width) {
  CurrentFake().Log.push_back({Space, 'w', Width, Address, Value});
  DebugMessage(DEBUG_LEVEL_ALL, "Reg = %08X, Data = %08X  ", Address, Value);
  if (WidthBits(Width) != 0) {
    // The whole entry is replaced, not merged: a WIDTH_8 write of 0x12 over 0x12345678 leaves
    // 0x12.
    Registers[Address] = Value & WidthBits(Width);
  }
}

}  // namespace

FakeHardware &CurrentFake() {
  if (Current == nullptr) {
    std::fprintf(stderr, "RTBL test: hardware touched with no FakeHardware in scope\n");
    std::abort();
  }
  return *Current;
}

// Previous_ takes the old pointer before the body overwrites it, so scopes can nest, provided they
// end in reverse order of their creation.
ScopedFake::ScopedFake(FakeHardware &Fake) : Previous_(Current) {
  Current = &Fake;
}
ScopedFake::~ScopedFake() {
  Current = Previous_;
}

}  // namespace rtbl_test

using rtbl_test::CurrentFake;

// The module's formatter takes "%a" for an ASCII string, where vsnprintf takes "%s".
BOOLEAN DebugMessage(uint32_t, const char *Format, ...) {
  std::string Printf = Format;
  for (size_t At = Printf.find("%a"); At != std::string::npos; At = Printf.find("%a", At + 2)) {
    Printf[At + 1] = 's';
  }
  // Text beyond 511 characters is cut off by vsnprintf, which still terminates the buffer.
  char Text[512];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof(Text), Printf.c_str(), Args);
  va_end(Args);
  // One entry per call, so a line the engine prints in pieces shows up as several entries.
  CurrentFake().Trace.emplace_back(Text);
  return TRUE;
}

uint32_t IoReadWidth(uint32_t Port, uint8_t Width) {
  return rtbl_test::Read("io", CurrentFake().Io, Port, Width);
}
void IoWriteWidth(uint32_t Port, uint32_t Value, uint8_t Width) {
  rtbl_test::Write("io", CurrentFake().Io, Port, Value, Width);
}
uint32_t MemReadWidth(uint32_t Address, uint8_t Width) {
  return rtbl_test::Read("mem", CurrentFake().Mem, Address, Width);
}
void MemWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width) {
  rtbl_test::Write("mem", CurrentFake().Mem, Address, Value, Width);
}
uint32_t PciReadWidth(uint32_t Address, uint8_t Width) {
  return rtbl_test::Read("pci", CurrentFake().Pci, Address, Width);
}
void PciWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width) {
  rtbl_test::Write("pci", CurrentFake().Pci, Address, Value, Width);
}

// Bus 0, device 0x1F, function 3, register 0x20 gives 0xFB * 4096 + 0x20 = 0xFB020. Register must
// stay below 4096, or it carries into the function number.
uint32_t PciPackedAddress(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
  return (((uint32_t)Bus * 32 + Device) * 8 + Function) * 4096 + Register;
}

extern "C" uint64_t CpuReadMsr(uint32_t Index) {
  uint64_t Value = CurrentFake().Msr[Index];
  CurrentFake().Log.push_back({"msr", 'r', 0, Index, Value});
  return Value;
}

void MsrWrite64(uint32_t Index, uint32_t Low, uint32_t High) {
  // High is widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
  // Low 0 give 0x100000000.
  uint64_t Value = ((uint64_t)High << 32) | Low;
  CurrentFake().Log.push_back({"msr", 'w', 0, Index, Value});
  DebugMessage(DEBUG_LEVEL_ALL, "Reg = %08X, Data = %016llX  ", Index, (unsigned long long)Value);
  CurrentFake().Msr[Index] = Value;
}

uint32_t DelayMicroseconds(uint32_t Microseconds) {
  // No time passes; calls are counted by length, so two waits of 20 leave DelayCalls[20] two
  // higher.
  CurrentFake().DelayCalls[Microseconds]++;
  return 0;
}

// WIDTH_8 is byte data, WIDTH_16 word data; any other width starts no transaction.
uint16_t SmbusReadData(uint8_t SlaveAddress, uint16_t Command, uint8_t Width) {
  auto &Fake = CurrentFake();
  uint32_t Bits = Width == WIDTH_8 ? 0xFF : Width == WIDTH_16 ? 0xFFFF : 0;
  uint16_t Value = Fake.SmbusFails ? 0 : (uint16_t)(Fake.Smbus[{SlaveAddress, Command}] & Bits);
  // The log packs both numbers into one address: slave 0xBA, command 2 becomes 0xBA0002. A failing
  // read is logged too, with value 0.
  Fake.Log.push_back({"smbus", 'r', Width, (uint64_t)SlaveAddress << 16 | Command, Value});
  return Value;
}

void SmbusWriteData(uint8_t SlaveAddress, uint16_t Command, uint32_t Value, uint8_t Width) {
  auto &Fake = CurrentFake();
  // Logged and traced before the failure check, with the unmasked value, so a test sees the
  // attempt even when nothing is stored.
  Fake.Log.push_back({"smbus", 'w', Width, (uint64_t)SlaveAddress << 16 | Command, Value});
  DebugMessage(DEBUG_LEVEL_ALL, "Reg = %08X, Data = %08X  ", Command, Value);
  uint32_t Bits = Width == WIDTH_8 ? 0xFF : Width == WIDTH_16 ? 0xFFFF : 0;
  if (!Fake.SmbusFails && Bits != 0) {
    Fake.Smbus[{SlaveAddress, Command}] = (uint16_t)(Value & Bits);
  }
}
