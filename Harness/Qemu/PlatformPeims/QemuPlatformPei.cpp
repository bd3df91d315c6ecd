// Stands in for a platform PEIM of the QEMU platform image: it has no dependency and publishes
// a PPI that another of the platform's PEIMs waits for.
#include "Harness/Qemu/PlatformPeims/QemuPlatformPpis.h"
#include "Pi/PeiServices.h"

namespace {

// The services table keeps InstallPpi untyped (the modules never call it); this is its type.
typedef EFI_STATUS(EFIAPI *INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                        const EFI_PEI_PPI_DESCRIPTOR *List);

constexpr EFI_GUID kReadyPpi = MCU_QEMU_PLATFORM_READY_PPI_GUID;
constexpr UINT32 kReadyInterface = 0x59444552;  // "REDY": the PPI carries no functions
const EFI_PEI_PPI_DESCRIPTOR kReady = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kReadyPpi), const_cast<UINT32 *>(&kReadyInterface)};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  const auto Install = reinterpret_cast<INSTALL_PPI>((*PeiServices)->InstallPpi);
  return Install(PeiServices, &kReady);
}
