// EFI_PEI_READ_ONLY_VARIABLE2_PPI: read access to UEFI variables during PEI.
#pragma once

#include "Pi/Types.h"

constexpr EFI_GUID EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// On entry *DataSize is the buffer size. EFI_SUCCESS copies the data and sets *DataSize to
// the variable's size; EFI_BUFFER_TOO_SMALL copies nothing and sets *DataSize to the size
// needed; EFI_NOT_FOUND, EFI_INVALID_PARAMETER and EFI_DEVICE_ERROR copy nothing.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  const CHAR16 *VariableName,
                                                  const EFI_GUID *VariableGuid, UINT32 *Attributes,
                                                  UINTN *DataSize, VOID *Data);

typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(
    const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize, CHAR16 *VariableName,
    EFI_GUID *VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 2 * sizeof(void *));
