// A module that never returns: it waits for the ACPI timer to read a value a 24-bit counter
// cannot hold. Built like the real modules (firmware settings, the host CPU access layer), so
// that stopping it unwinds through the same kind of frames.
#include "Cpu/CpuAccess.h"
#include "Pi/PeiServices.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  while (CpuIoIn32(0x1808) != 0xFFFFFFFFu) {
  }
  return EFI_SUCCESS;
}
