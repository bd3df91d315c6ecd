// Stands in for a platform PEIM that depends on a PPI of the platform (its PEI_DEPEX names the
// one QemuPlatformPei installs): it lies before that PEIM in flash, so a foundation dispatching
// by dependency starts it only in a later pass. It locates the PPI to show it is there.
#include "Harness/Qemu/PlatformPeims/QemuPlatformPpis.h"
#include "Pi/PeiServices.h"

namespace {

constexpr EFI_GUID kReadyPpi = MCU_QEMU_PLATFORM_READY_PPI_GUID;

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  VOID *Interface = nullptr;
  return (*PeiServices)->LocatePpi(PeiServices, &kReadyPpi, 0, nullptr, &Interface);
}
