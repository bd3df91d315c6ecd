// The host PEI foundation: the PEI services table and the PPIs installed for a board, and the
// start of one module image on a simulated machine.
#pragma once

#include <string>

#include "HostPei/ModuleImage.h"
#include "HostPei/SmbusPpi.h"
#include "HostPei/VariablePpi.h"
#include "Pi/PeiServices.h"
#include "Sim/Machine.h"

namespace hostpei {

class PeiFoundation;

// What a module's PeiServices argument points at: the table pointer first, so that a service
// can cast PeiServices back to the foundation that handed it out.
struct HostServices {
  const EFI_PEI_SERVICES *Table;
  PeiFoundation *Foundation;
};

// Installs the board's PPIs as its PEI switches say (SMBus PPI, read-only variable PPI) and
// serves LocatePpi over them. Every other service is refused with EFI_UNSUPPORTED. Each
// service call is logged as a "pei" entry on the machine's I/O log.
class PeiFoundation {
 public:
  explicit PeiFoundation(sim::Machine &Machine);
  PeiFoundation(const PeiFoundation &) = delete;
  PeiFoundation &operator=(const PeiFoundation &) = delete;

  // Calls the image's _ModuleEntryPoint with the machine made current, between a "pei" entry
  // for the start and one for the returned status.
  EFI_STATUS Start(const ModuleImage &Image);

  // The argument a module receives; usable directly by tests that play the module.
  const EFI_PEI_SERVICES **Services() { return &Host_.Table; }
  sim::Machine &Machine() { return Machine_; }

  // Logs a refused service and returns EFI_UNSUPPORTED.
  EFI_STATUS Unsupported(const char *Service);

 private:
  static EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                     UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                     VOID **Ppi);
  EFI_STATUS Locate(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                    VOID **Ppi);

  sim::Machine &Machine_;
  EFI_PEI_SERVICES Table_;
  HostServices Host_;
  SmbusPpi Smbus_;
  VariablePpi Variable_;
  EFI_GUID SmbusGuid_;
  EFI_GUID VariableGuid_;
  EFI_PEI_PPI_DESCRIPTOR SmbusDescriptor_;
  EFI_PEI_PPI_DESCRIPTOR VariableDescriptor_;
};

}  // namespace hostpei
