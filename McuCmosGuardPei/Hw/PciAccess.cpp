// PCI configuration access through mechanism #1 (address at 0xCF8, data at 0xCFC..0xCFF).
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"

uint32_t PciPackedAddress(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
  return ((((uint32_t)Bus * 32 + Device) * 8 + Function) * 4096) + Register;
}

// Selects the dword of packed address Address. Bits 31..28 and register bits 11..8 have no place
// in the configuration address and are dropped, as are register bits 1..0 (the byte lane is
// chosen by the data port instead).
static void PciSelect(uint32_t Address) {
  CpuIoOut32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE |
                                          ((Address >> 4) & PCI_CONFIG_BUS_DEV_FUNC) |
                                          (Address & PCI_CONFIG_DWORD_REGISTER));
}

uint32_t PciReadWidth(uint32_t Address, uint8_t Width) {
  PciSelect(Address);
  switch (Width) {
    case WIDTH_8:
      return CpuIoIn8((uint16_t)(PCI_CONFIG_DATA_PORT + (Address & 3)));
    case WIDTH_16:
      return CpuIoIn16((uint16_t)(PCI_CONFIG_DATA_PORT + (Address & 2)));
    case WIDTH_32:
      return CpuIoIn32(PCI_CONFIG_DATA_PORT);
    default:
      return 0;
  }
}

void PciWriteWidth(uint32_t Address, uint32_t Value, uint8_t Width) {
  PciSelect(Address);
  switch (Width) {
    case WIDTH_8:
      CpuIoOut8((uint16_t)(PCI_CONFIG_DATA_PORT + (Address & 3)), (uint8_t)Value);
      break;
    case WIDTH_16:
      CpuIoOut16((uint16_t)(PCI_CONFIG_DATA_PORT + (Address & 2)), (uint16_t)Value);
      break;
    case WIDTH_32:
      CpuIoOut32(PCI_CONFIG_DATA_PORT, Value);
      break;
    default:
      break;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "Reg = %08X, Data = %08X  ", Address, Value);
}
