// Basic UEFI/PI data types, written for this project. IA32 is the only firmware target;
// the host build uses the same definitions on both sides of every service call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Cpu/CallingConvention.h"  // EFIAPI

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;  // pointer-sized: 32 bits on IA32
typedef intptr_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;  // UCS-2; wchar_t is 32-bit on Linux hosts
typedef void VOID;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Status values are 32 bits with the error flag in bit 31 (IA32), also on the host.
typedef uint32_t EFI_STATUS;

constexpr EFI_STATUS EFI_ERROR_BIT = 0x80000000u;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFI_ERROR_BIT | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_NOT_READY = EFI_ERROR_BIT | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr EFI_STATUS EFI_TIMEOUT = EFI_ERROR_BIT | 18;

constexpr bool EfiError(EFI_STATUS Status) {
  return (Status & EFI_ERROR_BIT) != 0;
}

// 16 bytes, 4-byte aligned. Text form: Data1-Data2-Data3-Data4[0..1]-Data4[2..7].
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(alignof(EFI_GUID) == 4);
static_assert(offsetof(EFI_GUID, Data4) == 8);

constexpr bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (int Index = 0; Index < 8; Index++) {
    if (A.Data4[Index] != B.Data4[Index]) {
      return false;
    }
  }
  return true;
}

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Nanosecond) == 8);
static_assert(offsetof(EFI_TIME, TimeZone) == 12);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
