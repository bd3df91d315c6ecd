// The non-volatile variable store as flash holds it: a firmware volume of the system NV file
// system (not FFS) whose header is followed by the store header and then the variables, each a
// header, its UTF-16LE name and its data, on 4-byte boundaries from the store's start. A
// variable service never rewrites a variable in place: it appends the new copy and clears
// state bits of the old one, so a store normally holds deleted copies beside the live one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/FirmwareVolume.h"
#include "Pi/Types.h"

// The volume's FileSystemGuid is NV_STORE_FILE_SYSTEM_GUID (Pi/FirmwareVolume.h).
// The store header's signature: plain variable headers, or the authenticated form.
// DDCF3616-3275-4164-98B6-FE85707FFE7D
constexpr EFI_GUID VARIABLE_STORE_GUID = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
// AAF32C78-947B-439A-A180-2E144EC37792
constexpr EFI_GUID AUTHENTICATED_VARIABLE_STORE_GUID = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};

#pragma pack(push, 1)
struct VARIABLE_STORE_HEADER {
  EFI_GUID Signature;
  UINT32 Size;   // the whole store, this header included
  UINT8 Format;  // VARIABLE_STORE_FORMATTED
  UINT8 State;   // VARIABLE_STORE_HEALTHY
  UINT16 Reserved;
  UINT32 Reserved1;
};

struct VARIABLE_HEADER {
  UINT16 StartId;  // VARIABLE_START_ID; erased space reads 0xFFFF
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT32 NameSize;  // bytes, the terminator included
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};

struct AUTHENTICATED_VARIABLE_HEADER {
  UINT16 StartId;
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT64 MonotonicCount;
  UINT8 TimeStamp[16];  // EFI_TIME
  UINT32 PubKeyIndex;
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
#pragma pack(pop)
static_assert(sizeof(VARIABLE_STORE_HEADER) == 28);
static_assert(offsetof(VARIABLE_STORE_HEADER, Size) == 16);
static_assert(offsetof(VARIABLE_STORE_HEADER, Format) == 20);
static_assert(offsetof(VARIABLE_STORE_HEADER, State) == 21);
static_assert(sizeof(VARIABLE_HEADER) == 32);
static_assert(offsetof(VARIABLE_HEADER, State) == 2);
static_assert(offsetof(VARIABLE_HEADER, Attributes) == 4);
static_assert(offsetof(VARIABLE_HEADER, NameSize) == 8);
static_assert(offsetof(VARIABLE_HEADER, DataSize) == 12);
static_assert(offsetof(VARIABLE_HEADER, VendorGuid) == 16);
static_assert(sizeof(AUTHENTICATED_VARIABLE_HEADER) == 60);
static_assert(offsetof(AUTHENTICATED_VARIABLE_HEADER, MonotonicCount) == 8);
static_assert(offsetof(AUTHENTICATED_VARIABLE_HEADER, TimeStamp) == 16);
static_assert(offsetof(AUTHENTICATED_VARIABLE_HEADER, PubKeyIndex) == 32);
static_assert(offsetof(AUTHENTICATED_VARIABLE_HEADER, NameSize) == 36);
static_assert(offsetof(AUTHENTICATED_VARIABLE_HEADER, DataSize) == 40);
static_assert(offsetof(AUTHENTICATED_VARIABLE_HEADER, VendorGuid) == 44);

constexpr UINT8 VARIABLE_STORE_FORMATTED = 0x5A;
constexpr UINT8 VARIABLE_STORE_HEALTHY = 0xFE;
constexpr UINT16 VARIABLE_START_ID = 0x55AA;
constexpr UINT32 VARIABLE_ALIGNMENT = 4;  // from the store's start

// State: flash bits only go from 1 to 0, so each step clears bits. A copy is written with its
// header first (0x7F), then its name and data (0x3F, added: live). An update marks the old copy
// in deleted transition (0x3E) before it writes the new one and deletes the old one (bit 1
// cleared) after: a 0x3E copy is live only while no 0x3F copy of its name and GUID exists.
constexpr UINT8 VAR_HEADER_VALID_ONLY = 0x7F;
constexpr UINT8 VAR_ADDED = 0x3F;
constexpr UINT8 VAR_IN_DELETED_TRANSITION = 0x3E;
constexpr UINT8 VAR_DELETED_BIT = 0x02;  // clear: deleted (0x3D, or 0x3C after a transition)

constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x01;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x02;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x04;
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;
