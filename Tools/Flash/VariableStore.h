// The variable store of a platform's flash (Include/Pi/VariableStore.h), read as the variable
// service reads it: the store header, then every variable header with its name and data up to
// the erased space. A store that stops making sense part of the way (a header cut short, a size
// beyond the store, a start id that is neither a variable nor erased) is read up to there and
// the reason kept: nothing in it is refused, since what comes before the fault is what a board
// boots with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tools/Flash/Guid.h"

namespace flash {

enum class VariableState : uint8_t {
  Added,                // 0x3F: live
  InDeletedTransition,  // 0x3E: live while no added copy of its name and GUID exists
  Deleted,              // bit 1 clear
  HeaderOnly,           // 0x7F: the name and data were never completed
  Unknown,              // any other pattern
};
std::string VariableStateText(VariableState State);

struct StoreVariable {
  uint32_t Offset;  // of the variable header, from the volume's start
  uint8_t StateByte;
  VariableState State;
  uint32_t Attributes;
  Guid VendorGuid;
  std::u16string Name;  // up to its terminator
  bool NameTerminated;  // the name's last UTF-16 unit is 0 and no other is
  uint32_t NameSize;    // as the header gives it
  uint32_t DataOffset;  // from the volume's start
  std::vector<uint8_t> Data;
};

struct VariableStore {
  bool Authenticated = false;  // the store's signature: 60-byte headers instead of 32
  uint32_t StoreOffset = 0;    // of the store header, from the volume's start
  uint32_t StoreSize = 0;
  uint8_t Format = 0;
  uint8_t State = 0;
  std::vector<StoreVariable> Variables;
  uint32_t End = 0;  // where the walk stopped, from the volume's start
  // Why the walk stopped at End when that was not at erased space or the store's end; none
  // for a store read to its end.
  std::optional<std::string> Stop;
};

// True when the volume header at the start of Volume names the system NV file system.
bool IsVariableStoreVolume(std::span<const uint8_t> Volume);

// Reads the store of a variable-store volume (the whole volume's bytes). Never throws: a
// volume header or store header it cannot use gives a store with no variables and the reason
// in Stop.
VariableStore ReadVariableStore(std::span<const uint8_t> Volume);

// The copy of Name/VendorGuid that the variable service would return: the first added copy,
// else the first in deleted transition; none when neither exists.
const StoreVariable *LiveVariable(const VariableStore &Store, std::u16string_view Name,
                                  const Guid &VendorGuid);

// A variable-store volume found in a flash image, its store read.
struct FoundStore {
  uint32_t Offset;  // of the volume header, in the image
  uint32_t Size;    // FvLength
  VariableStore Store;
};

// Every variable-store volume of Image (a flash image, or one volume), in flash order: a volume
// header of the system NV file system on an 8-byte boundary whose FvLength lies inside Image.
// Nothing else of the image is read, so a store is found whatever the volumes beside it hold.
std::vector<FoundStore> FindVariableStores(std::span<const uint8_t> Image);

// The copy of Name/VendorGuid a board booting Image gets: the live copy of the first store that
// holds one (LiveVariable), with that store; none when no store holds a live copy.
struct FoundVariable {
  const FoundStore *Store;
  const StoreVariable *Variable;
};
std::optional<FoundVariable> LiveVariableOfImage(const std::vector<FoundStore> &Stores,
                                                 std::u16string_view Name, const Guid &VendorGuid);

// The attribute bits by name ("non-volatile, boot service, runtime"), unknown bits in hex.
std::string VariableAttributesText(uint32_t Attributes);

// The name as UTF-8 (unpaired surrogates as U+FFFD), not quoted.
std::string VariableNameText(std::u16string_view Name);

}  // namespace flash
