// Width-coded port and memory access, and the MSR write.
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"

uint32_t IoReadWidth(uint32_t Port, uint8_t Width) {
  uint16_t IoPort = static_cast<uint16_t>(Port);
  switch (Width) {
    case WIDTH_8:
      return CpuIoIn8(IoPort);
    case WIDTH_16:
      return CpuIoIn16(IoPort);
    case WIDTH_32:
      return CpuIoIn32(IoPort);
    default:
      return 0;
  }
}

void IoOutWidth(uint16_t Port, uint32_t Value, uint8_t Width) {
  switch (Width) {
    case WIDTH_8:
      CpuIoOut8(Port, static_cast<uint8_t>(Value));
      break;
    case WIDTH_16:
      CpuIoOut16(Port, static_cast<uint16_t>(Value));
      break;
    case WIDTH_32:
      CpuIoOut32(Port, Value);
      break;
    default:
      break;
  }
}

void IoWriteWidth(uint32_t Port, uint32_t Value, uint8_t Width) {
  IoOutWidth(static_cast<uint16_t>(Port), Value, Width);
  HwTraceWrite(Port, Value);
}

namespace {

// The write trace with Digits hexadecimal digits of High:Low: 8 for every write but an MSR's
// (High 0, so the same text as "%08X" of Low), 16 for an MSR. HwTraceText.WriteLinesAreTheTable
// holds the one format to its two
// Trace texts of the write lines:
//   "Reg = %08X, Data = %08X  "   "Reg = %08X, Data = %016llX  "
void HwTraceWriteDigits(uint32_t Register, uint32_t Low, uint32_t High, uint32_t Digits) {
  DebugMessage(DEBUG_LEVEL_ALL, "Reg = %08X, Data = %0*llX  ", Register, Digits,
               static_cast<unsigned long long>(High) << 32 | Low);
}

}  // namespace

void HwTraceWrite(uint32_t Register, uint32_t Value) {
  HwTraceWriteDigits(Register, Value, 0, 8);
}

uint32_t MemReadWidth(uint32_t Address, uint8_t Width) {
  switch (Width) {
    case WIDTH_8:
      return CpuMemLoad8(Address);
    case WIDTH_16:
      return CpuMemLoad16(Address);
    case WIDTH_32:
      return CpuMemLoad32(Address);
    default:
      return 0;
  }
}

void MemWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width) {
  switch (Width) {
    case WIDTH_8:
      CpuMemStore8(Address, static_cast<uint8_t>(Value));
      break;
    case WIDTH_16:
      CpuMemStore16(Address, static_cast<uint16_t>(Value));
      break;
    case WIDTH_32:
      CpuMemStore32(Address, Value);
      break;
    default:
      break;
  }
  HwTraceWrite(Address, Value);
}

void MsrWrite64(uint32_t Index, uint32_t Low, uint32_t High) {
  CpuWriteMsr(Index, (static_cast<uint64_t>(High) << 32) | Low);
  HwTraceWriteDigits(Index, Low, High, 16);
}
