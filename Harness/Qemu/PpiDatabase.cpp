/*
 * Keeps installed descriptors in a fixed array in the order of their installation and searches it
 * linearly by GUID.
 */
#include "Harness/Qemu/PpiDatabase.h"

namespace flashboot {

EFI_STATUS InstallPpiList(PpiDatabase *Database, const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked in full first, so that a bad list leaves the database as it was.
  uint32_t Count = 0;
  for (;;) {
    const EFI_PEI_PPI_DESCRIPTOR &Entry = List[Count];
    if ((Entry.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Entry.Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Count++;
    // With 31 entries present, a list of two fails at its second: 31 + 2 exceeds 32. This also
    // bounds the walk over a list that lacks a terminate flag.
    if (Database->Count + Count > kMaxPpis) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Entry.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  for (uint32_t Index = 0; Index < Count; Index++) {
    Database->Entries[Database->Count++] = &List[Index];
  }
  return EFI_SUCCESS;
}

const EFI_PEI_PPI_DESCRIPTOR *FindPpi(const PpiDatabase &Database, const EFI_GUID &Guid,
                                      uint32_t Instance) {
  for (uint32_t Index = 0; Index < Database.Count; Index++) {
    // Instance counts down only on a GUID match, so 1 skips the first match and returns the
    // second.
    if (GuidEqual(*Database.Entries[Index]->Guid, Guid) && Instance-- == 0) {
      return Database.Entries[Index];
    }
  }
  return nullptr;
}

}  // namespace flashboot
