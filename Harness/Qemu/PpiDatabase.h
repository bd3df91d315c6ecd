// The PPIs installed so far: what a dependency expression is evaluated against and what
// LocatePpi searches. Entries are the descriptors their installers handed over; the database
// keeps pointers, as a foundation does, so a descriptor must outlive the boot.
#pragma once

#include <stdint.h>

#include "Pi/PeiServices.h"

namespace flashboot {

constexpr uint32_t kMaxPpis = 32;

struct PpiDatabase {
  const EFI_PEI_PPI_DESCRIPTOR *Entries[kMaxPpis];
  uint32_t Count;
};

// Installs every descriptor of a list up to the one with the terminate flag (at most
// kMaxPpis in all). EFI_INVALID_PARAMETER for a descriptor without the PPI flag or a null
// GUID, EFI_OUT_OF_RESOURCES when the database is full; nothing of the list is installed then.
EFI_STATUS InstallPpiList(PpiDatabase *Database, const EFI_PEI_PPI_DESCRIPTOR *List);

// The Instance-th (from 0) descriptor installed for Guid, or null.
const EFI_PEI_PPI_DESCRIPTOR *FindPpi(const PpiDatabase &Database, const EFI_GUID &Guid,
                                      uint32_t Instance);

constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;

}  // namespace flashboot
