// Builds variable-store volumes in memory as a platform's flash holds them: the volume header of
// the system NV file system, the store header right after it, then each variable's header, name
// and data on 4-byte boundaries from the store's start, and erased space to the end. Each
// variable carries the state byte a test gives it, so a store can hold deleted copies, copies in
// transition and headers never completed beside the live one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Pi/FirmwareVolume.h"
#include "Pi/VariableStore.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Guid.h"

namespace storetest {

using Bytes = std::vector<uint8_t>;

struct Variable {
  std::u16string Name;
  EFI_GUID VendorGuid;
  uint8_t State = VAR_ADDED;
  uint32_t Attributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Bytes Data;
};

constexpr uint32_t kVolumeHeaderLength = 72;  // fixed part, one block-map entry, terminator

inline void AppendGuid(Bytes &Out, const EFI_GUID &Value) {
  const flash::Guid Stored = flash::GuidBytes(Value);
  Out.insert(Out.end(), Stored.begin(), Stored.end());
}

// The variable's header (plain or authenticated form), name with terminator and data.
inline Bytes VariableBytes(const Variable &Each, bool Authenticated) {
  Bytes Out(Authenticated ? sizeof(AUTHENTICATED_VARIABLE_HEADER) : sizeof(VARIABLE_HEADER), 0);
  flash::PutLe(&Out[offsetof(VARIABLE_HEADER, StartId)], VARIABLE_START_ID, 2);
  Out[offsetof(VARIABLE_HEADER, State)] = Each.State;
  flash::PutLe(&Out[offsetof(VARIABLE_HEADER, Attributes)], Each.Attributes, 4);
  const uint32_t NameSize = static_cast<uint32_t>((Each.Name.size() + 1) * 2);
  const size_t NameAt = Authenticated ? offsetof(AUTHENTICATED_VARIABLE_HEADER, NameSize)
                                      : offsetof(VARIABLE_HEADER, NameSize);
  const size_t DataAt = Authenticated ? offsetof(AUTHENTICATED_VARIABLE_HEADER, DataSize)
                                      : offsetof(VARIABLE_HEADER, DataSize);
  const size_t GuidAt = Authenticated ? offsetof(AUTHENTICATED_VARIABLE_HEADER, VendorGuid)
                                      : offsetof(VARIABLE_HEADER, VendorGuid);
  flash::PutLe(&Out[NameAt], NameSize, 4);
  flash::PutLe(&Out[DataAt], Each.Data.size(), 4);
  const flash::Guid Vendor = flash::GuidBytes(Each.VendorGuid);
  std::copy(Vendor.begin(), Vendor.end(), Out.begin() + static_cast<std::ptrdiff_t>(GuidAt));
  for (char16_t Unit : Each.Name + u'\0') {
    Out.push_back(static_cast<uint8_t>(Unit));
    Out.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Out.insert(Out.end(), Each.Data.begin(), Each.Data.end());
  return Out;
}

// A store volume of Size bytes (a multiple of 4 KiB) holding Variables in order.
inline Bytes StoreVolume(const std::vector<Variable> &Variables, uint32_t Size = 0x10000,
                         bool Authenticated = false) {
  Bytes Out;
  Out.insert(Out.end(), 16, 0);
  AppendGuid(Out, NV_STORE_FILE_SYSTEM_GUID);
  Out.resize(kVolumeHeaderLength, 0);
  flash::PutLe(&Out[offsetof(FV_HEADER, FvLength)], Size, 8);
  flash::PutLe(&Out[offsetof(FV_HEADER, Signature)], FV_SIGNATURE, 4);
  flash::PutLe(&Out[offsetof(FV_HEADER, Attributes)], 0x0004FEFF, 4);  // polarity 1 and more
  flash::PutLe(&Out[offsetof(FV_HEADER, HeaderLength)], kVolumeHeaderLength, 2);
  Out[offsetof(FV_HEADER, Revision)] = FV_REVISION;
  flash::PutLe(&Out[sizeof(FV_HEADER)], Size / 0x1000, 4);
  flash::PutLe(&Out[sizeof(FV_HEADER) + 4], 0x1000, 4);
  uint16_t Sum = 0;
  for (size_t At = 0; At < kVolumeHeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + flash::Get16(&Out[At]));
  }
  flash::PutLe(&Out[offsetof(FV_HEADER, Checksum)], static_cast<uint16_t>(-Sum), 2);

  const size_t Store = Out.size();
  AppendGuid(Out, Authenticated ? AUTHENTICATED_VARIABLE_STORE_GUID : VARIABLE_STORE_GUID);
  Out.resize(Store + sizeof(VARIABLE_STORE_HEADER), 0);
  flash::PutLe(&Out[Store + offsetof(VARIABLE_STORE_HEADER, Size)], Size - Store, 4);
  Out[Store + offsetof(VARIABLE_STORE_HEADER, Format)] = VARIABLE_STORE_FORMATTED;
  Out[Store + offsetof(VARIABLE_STORE_HEADER, State)] = VARIABLE_STORE_HEALTHY;
  for (const Variable &Each : Variables) {
    Out.resize(Store + (Out.size() - Store + 3) / 4 * 4, 0xFF);
    const Bytes Written = VariableBytes(Each, Authenticated);
    Out.insert(Out.end(), Written.begin(), Written.end());
  }
  Out.resize(Size, 0xFF);
  return Out;
}

// "Setup" of the MCU modules' vendor GUID, DataSize bytes of 0 but Option at 0xD3F.
inline Variable SetupVariable(uint8_t Option, uint8_t State = VAR_ADDED) {
  Variable Setup{
      u"Setup",
      {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
      State,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      Bytes(0xD89, 0)};
  Setup.Data[0xD3F] = Option;
  return Setup;
}

}  // namespace storetest
