// A module that writes MCU register 0x00 (the identification byte, which no module of this
// system touches) through the platform's SMBus PPI, for the boot report to catch.
#include "Pi/PeiServices.h"
#include "Pi/Smbus2.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  EFI_PEI_SMBUS2_PPI *Smbus = nullptr;
  EFI_STATUS Status = (*PeiServices)
                          ->LocatePpi(PeiServices, &EFI_PEI_SMBUS2_PPI_GUID, 0, nullptr,
                                      reinterpret_cast<VOID **>(&Smbus));
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  EFI_SMBUS_DEVICE_ADDRESS Mcu = {};
  Mcu.SmbusDeviceAddress = 0x5D;
  UINT8 Byte = 0x00;
  UINTN Length = 1;
  return Smbus->Execute(Smbus, Mcu, 0x00, EfiSmbusWriteByte, FALSE, &Length, &Byte);
}
