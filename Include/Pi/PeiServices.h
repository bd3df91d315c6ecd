// The PEI services table and the PPI descriptor, as a PEI foundation hands them to a module.
#pragma once

#include "Pi/Types.h"

typedef VOID *EFI_PEI_FILE_HANDLE;

struct EFI_PEI_SERVICES;

// Flags of a PPI descriptor: the last entry of a list carries the terminate bit.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
};

// "PEI SERV" in little-endian bytes.
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;

typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);

// Services this system never calls are kept as untyped entries: their position in the table
// is all that matters to a module. A foundation fills each with a function that refuses.
typedef EFI_STATUS(EFIAPI *EFI_PEI_UNUSED_SERVICE)(const EFI_PEI_SERVICES **PeiServices, ...);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_UNUSED_SERVICE InstallPpi;
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_UNUSED_SERVICE NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_UNUSED_SERVICE GetHobList;
  EFI_PEI_UNUSED_SERVICE CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_UNUSED_SERVICE AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// The IA32 layout: one 4-byte slot per entry after the 24-byte header.
constexpr bool PI_TARGET_IA32 = sizeof(void *) == 4;
static_assert(!PI_TARGET_IA32 || offsetof(EFI_PEI_SERVICES, LocatePpi) == 32);
static_assert(!PI_TARGET_IA32 || offsetof(EFI_PEI_SERVICES, CpuIo) == 24 + 18 * 4);
static_assert(!PI_TARGET_IA32 || offsetof(EFI_PEI_SERVICES, FreePages) == 24 + 27 * 4);
static_assert(!PI_TARGET_IA32 || sizeof(EFI_PEI_SERVICES) == 24 + 28 * 4);
static_assert(!PI_TARGET_IA32 || sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 24 + 2 * sizeof(void *));

typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT)(EFI_PEI_FILE_HANDLE FileHandle,
                                                 const EFI_PEI_SERVICES **PeiServices);
