// PCI configuration access through mechanism #1 (address at 0xCF8, data at 0xCFC..0xCFF).
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"

uint32_t PciPackedAddress(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
  return (((static_cast<uint32_t>(Bus) * 32 + Device) * 8 + Function) * 4096) + Register;
}

namespace {

// Selects the dword of packed address Address and returns the data port of the access. Bits
// 31..28 and register bits 11..8 have no place in the configuration address and are dropped, as
// are register bits 1..0: the byte lane is chosen by the data port instead, the byte lane of the
// packed address for 8 bits (0xCFC..0xCFF), the word lane for 16 bits (0xCFC, 0xCFE), 0xCFC for
// 32 bits and for no width (which moves no data). Shifting by the width code's bits 7..6 drops
// one more low address bit per step.
uint16_t PciSelect(uint32_t Address, uint8_t Width) {
  CpuIoOut32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE |
                                          ((Address >> 4) & PCI_CONFIG_BUS_DEV_FUNC) |
                                          (Address & PCI_CONFIG_DWORD_REGISTER));
  return static_cast<uint16_t>(PCI_CONFIG_DATA_PORT + (Address & (3u << (Width >> 6)) & 3));
}

}  // namespace

uint32_t PciReadWidth(uint32_t Address, uint8_t Width) {
  return IoReadWidth(PciSelect(Address, Width), Width);
}

void PciWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width) {
  IoOutWidth(PciSelect(Address, Width), Value, Width);
  HwTraceWrite(Address, Value);
}
