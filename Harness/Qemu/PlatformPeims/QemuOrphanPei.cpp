// Stands in for a platform PEIM whose dependency is never met: its PEI_DEPEX names a PPI that
// nothing on this platform installs, so a foundation never starts it. Were it started, it would
// return an error, which the boot's verdict would show.
#include "Pi/PeiServices.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  return EFI_UNSUPPORTED;
}
