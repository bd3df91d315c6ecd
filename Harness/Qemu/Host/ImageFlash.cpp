#include "Harness/Qemu/Host/ImageFlash.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "Harness/Qemu/ImageRecord.h"
#include "Harness/Qemu/PlatformRecord.h"
#include "McuSetupPei/McuSetupPei.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashDescriptor.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/VariableStore.h"

namespace qemuimage {

namespace {

using flash::FormatError;
using flashboot::IMAGE_RECORD;
using flashboot::IMAGE_RECORD_ADDRESS;
using flashboot::IMAGE_RECORD_REQUIRED_ONLY;
using flashboot::IMAGE_RECORD_SETUP_FOUND;
using flashboot::IMAGE_RECORD_SETUP_FROM_STORE;
using flashboot::IMAGE_RECORD_SETUP_MAX;
using flashboot::IMAGE_RECORD_SIGNATURE;

constexpr uint64_t kRegionUnit = 0x1000;  // the flash descriptor's region unit

// The bytes of the image that the processor sees below 4 GiB, and the address of the first.
struct MappedImage {
  std::span<const uint8_t> Bytes;
  uint64_t Base;
  uint64_t Offset;  // of Bytes in the image
};

MappedImage MapImage(std::span<const uint8_t> Image, std::optional<uint64_t> Base) {
  // Where the image lies is the flash tools' one rule (Tools/Flash/FlashAddress.h); with a flash
  // descriptor the processor sees the BIOS region alone.
  uint64_t First = 0;
  try {
    First = flash::RequireFlashBase(flash::PlaceInFlash(Image, Base), "the image");
  } catch (const cli::UsageError &Error) {
    throw FormatError(Error.what());
  }
  const std::optional<flash::FlashDescriptor> Descriptor = flash::ReadFlashDescriptor(Image);
  if (!Descriptor) {
    return {Image, First, 0};
  }
  const flash::FlashRegionEntry *Bios = Descriptor->Bios();
  if (Bios == nullptr) {
    throw FormatError("flash descriptor: the BIOS region is unused");
  }
  return {Image.subspan(Bios->Offset, Bios->Size), First + Bios->Offset, Bios->Offset};
}

// The live "Setup" of the image's variable stores, the copy the variable service would return,
// and the lines that say where it came from.
struct SetupChoice {
  bool Store = false;  // a variable store was read
  std::optional<flash::StoreVariable> Live;
  uint64_t Address = 0;  // of the live copy's header
};

SetupChoice ChooseSetup(const MappedImage &Mapped, std::vector<std::string> &Report) {
  SetupChoice Choice;
  const flash::Guid SetupGuid = flash::GuidBytes(SETUP_VARIABLE_GUID);
  const std::vector<flash::FoundStore> Stores = flash::FindVariableStores(Mapped.Bytes);
  const auto Live = flash::LiveVariableOfImage(Stores, u"Setup", SetupGuid);
  for (const flash::FoundStore &Each : Stores) {
    const auto &Variables = Each.Store.Variables;
    const size_t Copies =
        static_cast<size_t>(std::count_if(Variables.begin(), Variables.end(), [&](const auto &V) {
          return V.Name == u"Setup" && V.VendorGuid == SetupGuid;
        }));
    const uint64_t Offset = Mapped.Offset + Each.Offset;
    const flash::StoreVariable *Own = flash::LiveVariable(Each.Store, u"Setup", SetupGuid);
    Report.push_back(fmt::format(
        "variable store at 0x{:X} (flash 0x{:08X}): {} variables, {} copies of \"Setup\"{}{}{}",
        Offset, Mapped.Base + Each.Offset, Variables.size(), Copies,
        Own ? fmt::format(", the live one at 0x{:X} ({})", Offset + Own->Offset,
                          flash::VariableStateText(Own->State))
            : std::string(", none live"),
        Own && Live->Store != &Each ? ", not served: an earlier store holds one" : "",
        Each.Store.Stop ? "; the store stops making sense there: " + *Each.Store.Stop : ""));
  }
  Choice.Store = !Stores.empty();
  if (Live) {
    Choice.Live = *Live->Variable;
    Choice.Address = Mapped.Base + Live->Store->Offset + Live->Variable->Offset;
  }
  return Choice;
}

// Writes the image record into the stand-in's room of Flash, whose first byte lies at Base.
void WriteRecord(Bytes &Flash, uint64_t Base, uint64_t FlashBase, uint32_t Flags,
                 const SetupChoice &Setup) {
  IMAGE_RECORD Record{};
  std::memcpy(Record.Signature, IMAGE_RECORD_SIGNATURE, sizeof(Record.Signature));
  Record.FlashBase = static_cast<uint32_t>(FlashBase);
  Record.Flags = Flags;
  if (Setup.Store) {
    Record.Flags |= IMAGE_RECORD_SETUP_FROM_STORE;
  }
  if (Setup.Live) {
    Record.Flags |= IMAGE_RECORD_SETUP_FOUND;
    Record.SetupSize = static_cast<uint32_t>(Setup.Live->Data.size());
    Record.SetupAttributes = Setup.Live->Attributes;
    Record.SetupSource = static_cast<uint32_t>(Setup.Address);
  }
  const size_t At = IMAGE_RECORD_ADDRESS - Base;
  std::memcpy(&Flash[At], &Record, sizeof(Record));
  if (Setup.Live) {
    std::copy(Setup.Live->Data.begin(), Setup.Live->Data.end(),
              Flash.begin() + static_cast<std::ptrdiff_t>(At + sizeof(Record)));
  }
}

// The first byte in which the image's TE image differs from the built one rebased there.
std::optional<std::string> CompareWithBuilt(std::span<const uint8_t> Te, uint64_t Address,
                                            const BuiltModule &Built) {
  flash::RebasedTe Rebased;
  try {
    Rebased = flash::RebaseTe(Built.Te, flash::ParseTe(Built.Te).InPlaceImageBase(Address));
  } catch (const FormatError &Error) {
    return fmt::format("the built image cannot be rebased for 0x{:08X}: {}", Address, Error.what());
  }
  if (Te.size() != Rebased.Bytes.size()) {
    return fmt::format("{} bytes, the built image {}", Te.size(), Rebased.Bytes.size());
  }
  const auto Differ = std::mismatch(Te.begin(), Te.end(), Rebased.Bytes.begin());
  if (Differ.first == Te.end()) {
    return std::nullopt;
  }
  const size_t At = static_cast<size_t>(Differ.first - Te.begin());
  return fmt::format(
      "byte 0x{:X} of its TE image (flash 0x{:08X}) is 0x{:02X}, the built image "
      "rebased there has 0x{:02X}",
      At, Address + At, *Differ.first, *Differ.second);
}

}  // namespace

ImageFlash AssembleImageFlash(std::span<const uint8_t> Image, std::optional<uint64_t> Base,
                              std::span<const uint8_t> StandIn,
                              std::span<const BuiltModule> Modules) {
  const uint64_t StandInRoom = kFourGiB - kStandInStart;
  if (StandIn.size() < StandInRoom || StandIn.size() > kQemuFlashLimit) {
    throw FormatError(
        fmt::format("the built flash image holds {} bytes, not the stand-in's top "
                    "64 KiB",
                    StandIn.size()));
  }
  const MappedImage Mapped = MapImage(Image, Base);
  const flash::FlashImage Flash = flash::ReadFlashImage(Mapped.Bytes, Mapped.Base);

  ImageFlash Out;
  Out.FileBase = Mapped.Base - Mapped.Offset;
  if (Mapped.Offset != 0) {
    Out.Report.push_back(
        fmt::format("flash descriptor: BIOS region 0x{:X}..0x{:X}, flash "
                    "0x{:08X}..0xFFFFFFFF",
                    Mapped.Offset, Mapped.Offset + Mapped.Bytes.size() - 1, Mapped.Base));
  }
  // The volumes that hold a complete copy of one of our modules, by its file GUID.
  struct Kept {
    const flash::FlashVolume *Volume;
    std::vector<std::string> Names;
  };
  std::vector<Kept> Volumes;
  for (const flash::FlashVolume &Volume : Flash.Volumes) {
    if (!Volume.Parsed) {
      continue;
    }
    Kept Entry{&Volume, {}};
    for (const flash::VolumeFile &File : Volume.Parsed->Files) {
      const auto Built = std::find_if(Modules.begin(), Modules.end(), [&](const BuiltModule &M) {
        return M.File == File.File.Name;
      });
      if (Built == Modules.end() || flash::FileStateText(File.State) != "complete") {
        continue;
      }
      Entry.Names.push_back(Built->Name);
      const uint64_t VolumeOffset = Mapped.Offset + Volume.Offset;
      PlacedModule Placed{Built->Name,
                          File.Name.empty() ? flash::FormatGuid(File.File.Name) : File.Name,
                          VolumeOffset + File.Offset,
                          0,
                          0,
                          0,
                          std::nullopt};
      const auto Te = std::find_if(File.File.Sections.begin(), File.File.Sections.end(),
                                   [](const auto &Section) { return Section.Type == SECTION_TE; });
      if (!File.ImageOffset || Te == File.File.Sections.end()) {
        Placed.Mismatch = "no TE image in its file";
      } else {
        Placed.TeOffset = VolumeOffset + *File.ImageOffset;
        Placed.TeAddress = Mapped.Base + Volume.Offset + *File.ImageOffset;
        Placed.TeSize = Te->Size - static_cast<uint32_t>(flash::SECTION_HEADER_SIZE);
        Placed.Mismatch =
            CompareWithBuilt(Mapped.Bytes.subspan(Volume.Offset + *File.ImageOffset, Placed.TeSize),
                             Placed.TeAddress, *Built);
      }
      Out.Modules.push_back(std::move(Placed));
    }
    if (!Entry.Names.empty()) {
      Volumes.push_back(std::move(Entry));
    }
  }
  if (Volumes.empty()) {
    throw FormatError(fmt::format(
        "no volume holds a complete copy of {}: nothing of ours to boot",
        Modules.empty() ? std::string("our modules")
                        : fmt::format("{} or {}", Modules.front().Name, Modules.back().Name)));
  }
  uint64_t Lowest = kStandInStart;
  for (const Kept &Entry : Volumes) {
    const uint64_t Start = Mapped.Base + Entry.Volume->Offset;
    const uint64_t End = Start + Entry.Volume->Size;
    if (End > kStandInStart) {
      throw FormatError(fmt::format(
          "the volume at 0x{:X} (flash 0x{:08X}..0x{:08X}) holds {} and reaches into the "
          "stand-in's range 0x{:08X}..0xFFFFFFFF, where the boot's own code and reset vector "
          "must lie: it cannot keep its bytes in this boot",
          Mapped.Offset + Entry.Volume->Offset, Start, End - 1, fmt::join(Entry.Names, ", "),
          kStandInStart));
    }
    Lowest = std::min(Lowest, Start);
  }
  // The flash is the image's mapped size, or QEMU's largest below 4 GiB when that is more.
  uint64_t FlashBase = Mapped.Base / kRegionUnit * kRegionUnit;
  if (kFourGiB - FlashBase > kQemuFlashLimit) {
    FlashBase = kFourGiB - kQemuFlashLimit;
    if (Lowest < FlashBase) {
      throw FormatError(
          fmt::format("the volume at flash 0x{:08X} holding our modules lies below "
                      "0x{:08X}: QEMU's q35 maps at most {} MiB of flash",
                      Lowest, FlashBase, kQemuFlashLimit >> 20));
    }
    Out.Report.push_back(fmt::format("flash: the top {} MiB of the image, QEMU's q35 maps no more",
                                     kQemuFlashLimit >> 20));
  }
  Out.FlashBase = FlashBase;
  Out.Flash.assign(kFourGiB - FlashBase, 0xFF);
  const auto Place = [&](const flash::FlashVolume &Volume) {
    const auto Source = Mapped.Bytes.subspan(Volume.Offset, Volume.Size);
    std::copy(
        Source.begin(), Source.end(),
        Out.Flash.begin() + static_cast<std::ptrdiff_t>(Mapped.Base + Volume.Offset - FlashBase));
  };
  for (const Kept &Entry : Volumes) {
    Place(*Entry.Volume);
    Out.Report.push_back(fmt::format(
        "volume at 0x{:X} (flash 0x{:08X}..0x{:08X}) holding {}: "
        "placed byte for byte",
        Mapped.Offset + Entry.Volume->Offset, Mapped.Base + Entry.Volume->Offset,
        Mapped.Base + Entry.Volume->Offset + Entry.Volume->Size - 1, fmt::join(Entry.Names, ", ")));
  }
  // The variable stores go in too where they do not meet the stand-in, so its console shows
  // them passed over; the stand-in's variable PPI is handed the live "Setup" through the record.
  for (const flash::FlashVolume &Volume : Flash.Volumes) {
    const uint64_t Start = Mapped.Base + Volume.Offset;
    if (flash::IsVariableStoreVolume(Mapped.Bytes.subspan(Volume.Offset, Volume.Size)) &&
        Start >= FlashBase && Start + Volume.Size <= kStandInStart) {
      Place(Volume);
    }
  }
  const SetupChoice Setup = ChooseSetup(Mapped, Out.Report);
  if (Setup.Live && Setup.Live->Data.size() > IMAGE_RECORD_SETUP_MAX) {
    throw FormatError(
        fmt::format("the live \"Setup\" holds {} bytes, more than the {} the "
                    "stand-in's image record has room for",
                    Setup.Live->Data.size(), IMAGE_RECORD_SETUP_MAX));
  }
  if (!Setup.Store) {
    Out.Report.push_back("no variable store: the stand-in serves its built-in \"Setup\"");
  }
  if (Setup.Live && Setup.Live->Data.size() > SETUP_MCU_OPTION_OFFSET) {
    Out.SetupOption = Setup.Live->Data[SETUP_MCU_OPTION_OFFSET];
  }

  const auto Top = StandIn.subspan(StandIn.size() - StandInRoom);
  std::copy(Top.begin(), Top.end(), Out.Flash.end() - static_cast<std::ptrdiff_t>(StandInRoom));
  WriteRecord(Out.Flash, FlashBase, FlashBase, IMAGE_RECORD_REQUIRED_ONLY, Setup);
  Out.Reference.assign(StandIn.begin(), StandIn.end());
  const uint64_t ReferenceBase = kFourGiB - StandIn.size();
  WriteRecord(Out.Reference, ReferenceBase, ReferenceBase, 0, Setup);
  return Out;
}

}  // namespace qemuimage
