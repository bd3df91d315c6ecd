// EFI_PEI_SMBUS2_PPI: the platform's SMBus host service during PEI.
#pragma once

#include "Pi/Types.h"

constexpr EFI_GUID EFI_PEI_SMBUS2_PPI_GUID = {
    0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}};

// Bits 6..0 hold the 7-bit device address; passed by value in one UINTN slot.
struct EFI_SMBUS_DEVICE_ADDRESS {
  UINTN SmbusDeviceAddress : 7;
  UINTN Reserved : sizeof(UINTN) * 8 - 7;
};
static_assert(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == sizeof(UINTN));

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

enum EFI_SMBUS_OPERATION {
  EfiSmbusQuickRead = 0,
  EfiSmbusQuickWrite = 1,
  EfiSmbusReceiveByte = 2,
  EfiSmbusSendByte = 3,
  EfiSmbusReadByte = 4,
  EfiSmbusWriteByte = 5,
  EfiSmbusReadWord = 6,
  EfiSmbusWriteWord = 7,
  EfiSmbusReadBlock = 8,
  EfiSmbusWriteBlock = 9,
  EfiSmbusProcessCall = 10,
  EfiSmbusBWBRProcessCall = 11,
};
static_assert(sizeof(EFI_SMBUS_OPERATION) == 4);

struct EFI_PEI_SMBUS2_PPI;

// WriteByte: *Length must be 1 and Buffer holds the byte. Errors: EFI_DEVICE_ERROR (no
// acknowledge or bus error), EFI_TIMEOUT, EFI_INVALID_PARAMETER (bad length or buffer).
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION)(
    const EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
    EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
    UINTN *Length, VOID *Buffer);

// Address resolution and notification are not used by this system.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_UNUSED)(const EFI_PEI_SMBUS2_PPI *This, ...);

struct EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
  EFI_PEI_SMBUS2_PPI_UNUSED ArpDevice;
  EFI_PEI_SMBUS2_PPI_UNUSED GetArpMap;
  EFI_PEI_SMBUS2_PPI_UNUSED Notify;
  EFI_GUID Identifier;
};
static_assert(offsetof(EFI_PEI_SMBUS2_PPI, Identifier) == 4 * sizeof(void *));
static_assert(sizeof(void *) != 4 || sizeof(EFI_PEI_SMBUS2_PPI) == 32);
