/*
 * Decodes the variable store of an NV volume from raw bytes and finds the copy of a variable that
 * is in force. FindVariableStores scans an image for such volumes and passes the bytes of each to
 * ReadVariableStore, which walks the headers and copies names and data out. LiveVariable then
 * searches one store, and LiveVariableOfImage searches several in flash order. Damaged contents do
 * not throw: the walk ends and its reason stays in Stop beside the variables read so far. The
 * lookups return pointers into the stores passed in, so those must outlive the result and stay
 * unmodified.
 */
#include "Tools/Flash/VariableStore.h"

#include <fmt/format.h>

#include <algorithm>

#include "Pi/FirmwareVolume.h"
#include "Pi/VariableStore.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Utf8.h"

namespace flash {

namespace {

constexpr Guid kNvFileSystem = GuidBytes(NV_STORE_FILE_SYSTEM_GUID);
constexpr Guid kPlainStore = GuidBytes(VARIABLE_STORE_GUID);
constexpr Guid kAuthenticatedStore = GuidBytes(AUTHENTICATED_VARIABLE_STORE_GUID);
constexpr uint8_t kErased = 0xFF;

// Does no bounds check: the caller must have shown that 16 bytes lie at At.
Guid GuidAt(std::span<const uint8_t> Bytes, size_t At) {
  Guid Value{};
  std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(At), Value.size(), Value.begin());
  return Value;
}

// Rounds up the distance from the store header, not the offset in the volume, so the result holds
// even where the store itself starts off the boundary. If the alignment were 4, a store at 0x48
// and a variable ending at 0x99 would give 0x51 rounded to 0x54, so 0x9C. At must not lie below
// StoreOffset, or the subtraction wraps.
uint64_t AlignFromStore(uint64_t At, uint64_t StoreOffset) {
  const uint64_t Into = At - StoreOffset;
  return StoreOffset + (Into + VARIABLE_ALIGNMENT - 1) / VARIABLE_ALIGNMENT * VARIABLE_ALIGNMENT;
}

// State bits are programmed from 1 to 0, so a variable's progress shows as cleared bits. The exact
// patterns are matched first; the deleted test below ignores the two low bits and relies on 0x3E
// having been taken already.
VariableState StateOf(uint8_t State) {
  switch (State) {
    case VAR_ADDED:
      return VariableState::Added;
    case VAR_IN_DELETED_TRANSITION:
      return VariableState::InDeletedTransition;
    case VAR_HEADER_VALID_ONLY:
      return VariableState::HeaderOnly;
    default:
      break;
  }
  // A copy that reached "added" and then lost bit 1: 0x3D, or 0x3C after a transition.
  if ((State & ~uint8_t{0x03}) == (VAR_ADDED & ~uint8_t{0x03}) && !(State & VAR_DELETED_BIT)) {
    // For 0x3D both sides mask to 0x3C and bit 1 is clear, so the copy counts as deleted.
    return VariableState::Deleted;
  }
  // A header that lost bit 1 before its data was complete ends here: 0x7D masks to 0x7C, not 0x3C.
  return VariableState::Unknown;
}

// The name's UTF-16 units up to the first 0; Terminated when that 0 is the last unit.
std::u16string NameUnits(std::span<const uint8_t> Bytes, bool &Terminated) {
  std::u16string Name;
  Terminated = false;
  // Steps by whole units, so an odd last byte is not read. An empty name, or one with no 0 in it,
  // leaves Terminated false.
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) {
    const char16_t Unit = static_cast<char16_t>(Get16(&Bytes[At]));
    if (Unit == 0) {
      // The bytes 41 00 00 00 give "A" and true, since the 0 at offset 2 fills the last two of 4
      // bytes. Anything after the first 0 makes it false.
      Terminated = At + 2 == Bytes.size();
      return Name;
    }
    Name += Unit;
  }
  return Name;
}

}  // namespace

std::string VariableStateText(VariableState State) {
  switch (State) {
    case VariableState::Added:
      return "added";
    case VariableState::InDeletedTransition:
      return "in deleted transition";
    case VariableState::Deleted:
      return "deleted";
    case VariableState::HeaderOnly:
      return "header only (never completed)";
    case VariableState::Unknown:
      break;
  }
  return "unknown state";
}

// The size test comes first because the two reads after it are unchecked. Signature and file
// system GUID decide; the checksum and FvLength are not looked at here.
bool IsVariableStoreVolume(std::span<const uint8_t> Volume) {
  return Volume.size() >= sizeof(FV_HEADER) &&
         Get32(&Volume[offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE &&
         GuidAt(Volume, offsetof(FV_HEADER, FileSystemGuid)) == kNvFileSystem;
}

VariableStore ReadVariableStore(std::span<const uint8_t> Volume) {
  VariableStore Store;
  if (!IsVariableStoreVolume(Volume)) {
    Store.Stop = "not a variable-store volume (no volume header of the system NV file system)";
    return Store;
  }
  // The store header directly follows the volume header, so HeaderLength is its offset. Being 16
  // bits wide, it cannot make the 64-bit sum below wrap.
  const uint64_t StoreOffset = Get16(&Volume[offsetof(FV_HEADER, HeaderLength)]);
  Store.StoreOffset = static_cast<uint32_t>(StoreOffset);
  // An early return from the store header checks leaves End here, at the header that could not be
  // used.
  Store.End = Store.StoreOffset;
  if (Volume.size() < StoreOffset + sizeof(VARIABLE_STORE_HEADER)) {
    Store.Stop = fmt::format("store header at 0x{:X}: cut short by the volume's end", StoreOffset);
    return Store;
  }
  const Guid Signature = GuidAt(Volume, StoreOffset);
  if (Signature != kPlainStore && Signature != kAuthenticatedStore) {
    Store.Stop = fmt::format("store header at 0x{:X}: signature {} is no variable store's",
                             StoreOffset, FormatGuid(Signature));
    return Store;
  }
  Store.Authenticated = Signature == kAuthenticatedStore;
  Store.StoreSize = Get32(&Volume[StoreOffset + offsetof(VARIABLE_STORE_HEADER, Size)]);
  Store.Format = Volume[StoreOffset + offsetof(VARIABLE_STORE_HEADER, Format)];
  Store.State = Volume[StoreOffset + offsetof(VARIABLE_STORE_HEADER, State)];
  // The subtraction cannot wrap: the check above showed that the volume reaches past the store
  // header. From here on StoreEnd lies within Volume, which the unchecked reads in the walk depend
  // on.
  if (Store.StoreSize < sizeof(VARIABLE_STORE_HEADER) ||
      Store.StoreSize > Volume.size() - StoreOffset) {
    Store.Stop = fmt::format(
        "store header at 0x{:X}: size {} does not fit the volume ({} bytes "
        "from the store header to its end)",
        StoreOffset, Store.StoreSize, Volume.size() - StoreOffset);
    return Store;
  }
  const uint64_t StoreEnd = StoreOffset + Store.StoreSize;
  // The two store kinds differ in header size and in where these three fields lie, so one walk
  // serves both by using the offsets chosen here.
  const uint64_t HeaderSize =
      Store.Authenticated ? sizeof(AUTHENTICATED_VARIABLE_HEADER) : sizeof(VARIABLE_HEADER);
  const size_t NameSizeAt = Store.Authenticated ? offsetof(AUTHENTICATED_VARIABLE_HEADER, NameSize)
                                                : offsetof(VARIABLE_HEADER, NameSize);
  const size_t DataSizeAt = Store.Authenticated ? offsetof(AUTHENTICATED_VARIABLE_HEADER, DataSize)
                                                : offsetof(VARIABLE_HEADER, DataSize);
  const size_t GuidOffset = Store.Authenticated
                                ? offsetof(AUTHENTICATED_VARIABLE_HEADER, VendorGuid)
                                : offsetof(VARIABLE_HEADER, VendorGuid);

  uint64_t At = AlignFromStore(StoreOffset + sizeof(VARIABLE_STORE_HEADER), StoreOffset);
  while (At < StoreEnd) {
    // Set before any check of this header, so a return from inside the loop leaves End at the
    // header that ended the walk.
    Store.End = static_cast<uint32_t>(At);
    const uint64_t Left = StoreEnd - At;
    // With a single byte left, a two-byte read would cross the store's end.
    const uint16_t StartId = Left >= 2 ? Get16(&Volume[At]) : uint16_t{Volume[At]};
    if (StartId != VARIABLE_START_ID) {
      // The variables end at the first header that is not one. Erased space follows the last
      // variable; anything else there is a header that was never completed or a stray write.
      const auto Rest = Volume.subspan(At, Left);
      const auto Unerased =
          std::find_if(Rest.begin(), Rest.end(), [](uint8_t Byte) { return Byte != kErased; });
      if (Unerased != Rest.end()) {
        const uint64_t Where = At + static_cast<uint64_t>(Unerased - Rest.begin());
        // The wording depends on the first byte. If that is 0xFF and a later one is not, the space
        // is reported as free but not erased, with the first offending byte's offset.
        Store.Stop = Unerased == Rest.begin()
                         ? fmt::format(
                               "at 0x{:X}: start id 0x{:04X} is neither a variable's (0x{:04X}) "
                               "nor erased space",
                               At, StartId, VARIABLE_START_ID)
                         : fmt::format("free space from 0x{:X} is not erased: 0x{:02X} at 0x{:X}",
                                       At, *Unerased, Where);
      }
      return Store;
    }
    if (Left < HeaderSize) {
      Store.Stop = fmt::format(
          "variable header at 0x{:X}: cut short by the store's end "
          "({} of {} bytes)",
          At, Left, HeaderSize);
      return Store;
    }
    // Widened to 64 bits so that the sum cannot wrap: 0xFFFFFFF0 and 0x20 would add up to 0x10 in
    // 32 bits and pass the check.
    const uint64_t NameSize = Get32(&Volume[At + NameSizeAt]);
    const uint64_t DataSize = Get32(&Volume[At + DataSizeAt]);
    if (NameSize + DataSize > Left - HeaderSize) {
      Store.Stop = fmt::format(
          "variable at 0x{:X}: a name of {} and data of {} bytes reach past "
          "the store's end ({} bytes after the header)",
          At, NameSize, DataSize, Left - HeaderSize);
      return Store;
    }
    // Copies in any state are kept, deleted ones included; choosing among them is left to
    // LiveVariable.
    StoreVariable Variable{};
    Variable.Offset = static_cast<uint32_t>(At);
    // State and Attributes are read at the plain header's offsets for both kinds, which relies on
    // the two layouts agreeing up to there.
    Variable.StateByte = Volume[At + offsetof(VARIABLE_HEADER, State)];
    Variable.State = StateOf(Variable.StateByte);
    Variable.Attributes = Get32(&Volume[At + offsetof(VARIABLE_HEADER, Attributes)]);
    Variable.VendorGuid = GuidAt(Volume, At + GuidOffset);
    Variable.NameSize = static_cast<uint32_t>(NameSize);
    Variable.Name = NameUnits(Volume.subspan(At + HeaderSize, NameSize), Variable.NameTerminated);
    Variable.DataOffset = static_cast<uint32_t>(At + HeaderSize + NameSize);
    const auto Data = Volume.subspan(Variable.DataOffset, DataSize);
    Variable.Data.assign(Data.begin(), Data.end());
    Store.Variables.push_back(std::move(Variable));
    // The name and data follow the header without gaps; only the next header is aligned. At grows
    // by at least a header each time, so the loop ends even when both sizes are 0.
    At = AlignFromStore(At + HeaderSize + NameSize + DataSize, StoreOffset);
  }
  // Aligning after the last variable can carry At past the store's end, hence the limit.
  Store.End = static_cast<uint32_t>(std::min(At, StoreEnd));
  return Store;
}

// An added copy wins even when a copy in transition comes before it: states 0x3E then 0x3F return
// the second, while 0x3E then 0x7F return the first, because the replacement was never completed.
const StoreVariable *LiveVariable(const VariableStore &Store, std::u16string_view Name,
                                  const Guid &VendorGuid) {
  const StoreVariable *InTransition = nullptr;
  for (const StoreVariable &Variable : Store.Variables) {
    if (!Variable.NameTerminated || Variable.Name != Name || Variable.VendorGuid != VendorGuid) {
      continue;
    }
    if (Variable.State == VariableState::Added) {
      return &Variable;
    }
    if (Variable.State == VariableState::InDeletedTransition && InTransition == nullptr) {
      InTransition = &Variable;
    }
  }
  return InTransition;
}

std::vector<FoundStore> FindVariableStores(std::span<const uint8_t> Image) {
  std::vector<FoundStore> Found;
  for (size_t At = 0; At + sizeof(FV_HEADER) <= Image.size(); At += FFS_FILE_ALIGNMENT) {
    const auto Rest = Image.subspan(At);
    // A volume header starts with 16 zero bytes. IsVariableStoreVolume runs first and so
    // guarantees that they can be read.
    if (!IsVariableStoreVolume(Rest) ||
        !std::all_of(Rest.begin(), Rest.begin() + 16, [](uint8_t Byte) { return Byte == 0; })) {
      continue;
    }
    const uint64_t Length = Get64(&Rest[offsetof(FV_HEADER, FvLength)]);
    if (Length < sizeof(FV_HEADER) || Length > Rest.size()) {
      // A length that cannot be right moves the scan on by one alignment step, not past the
      // claimed volume.
      continue;
    }
    Found.push_back({static_cast<uint32_t>(At), static_cast<uint32_t>(Length),
                     ReadVariableStore(Rest.subspan(0, Length))});
    // Skips the volume just read; the loop's own step supplies the 8 bytes taken off here. At
    // 0x1000 with a length of 0x2000, At becomes 0x2FF8 and then 0x3000.
    At += (Length + FFS_FILE_ALIGNMENT - 1) / FFS_FILE_ALIGNMENT * FFS_FILE_ALIGNMENT -
          FFS_FILE_ALIGNMENT;
  }
  return Found;
}

// Store order outranks state: a copy in transition in the first store is returned even if a later
// store has an added one.
std::optional<FoundVariable> LiveVariableOfImage(const std::vector<FoundStore> &Stores,
                                                 std::u16string_view Name, const Guid &VendorGuid) {
  for (const FoundStore &Each : Stores) {
    if (const StoreVariable *Live = LiveVariable(Each.Store, Name, VendorGuid)) {
      return FoundVariable{&Each, Live};
    }
  }
  return std::nullopt;
}

std::string VariableAttributesText(uint32_t Attributes) {
  const std::pair<uint32_t, const char *> kNames[] = {
      {EFI_VARIABLE_NON_VOLATILE, "non-volatile"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "boot service"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "runtime"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "time-based authenticated"},
  };
  std::vector<std::string> Names;
  uint32_t Known = 0;
  for (const auto &[Bit, Text] : kNames) {
    if (Attributes & Bit) {
      Names.emplace_back(Text);
    }
    // Collected whether or not the bit is set, so that what remains outside Known is unnamed. 0xF
    // gives "non-volatile, boot service, runtime, 0x8".
    Known |= Bit;
  }
  if (Attributes & ~Known) {
    Names.push_back(fmt::format("0x{:X}", Attributes & ~Known));
  }
  return Names.empty() ? "none" : fmt::format("{}", fmt::join(Names, ", "));
}

std::string VariableNameText(std::u16string_view Name) {
  return Utf16ToUtf8(Name, UnpairedSurrogate::Replace);
}

}  // namespace flash
