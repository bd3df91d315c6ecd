#include "Tools/Mcufw/Progress/ModuleFiles.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Commands.h"

namespace mcufw {
namespace {

// An FFS file, a volume or a whole flash image, read to the cap of a flash image.
constexpr uint64_t kMaxModuleFileBytes = flash::kMaxFlashImageBytes;

// Where a volume header keeps its length and signature.
constexpr size_t kFvLengthOffset = 32;
constexpr size_t kFvSignatureOffset = 40;

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

KnownModule ModuleOfFfs(std::span<const uint8_t> File, const std::string &Fallback) {
  const flash::ParsedFile Parsed = flash::ParseFile(File);
  KnownModule Module{Fallback, flash::FormatGuid(Parsed.Name)};
  for (const flash::ParsedSection &Section : Parsed.Sections) {
    if (Section.Type == SECTION_USER_INTERFACE) {
      const std::optional<std::string> Name =
          flash::UserInterfaceText(File.subspan(Section.BodyOffset(), Section.BodySize()));
      if (Name && !Name->empty()) {
        Module.Name = *Name;
      }
      break;
    }
  }
  return Module;
}

// A volume starts where its signature lies 40 bytes on and its length fits what is left.
bool VolumeAt(std::span<const uint8_t> Bytes, size_t Offset, uint64_t &Length) {
  if (Bytes.size() - Offset < flash::FV_HEADER_FIXED_SIZE ||
      flash::Get32(&Bytes[Offset + kFvSignatureOffset]) != FV_SIGNATURE) {
    return false;
  }
  Length = flash::Get64(&Bytes[Offset + kFvLengthOffset]);
  return Length >= flash::FV_HEADER_FIXED_SIZE && Length <= Bytes.size() - Offset;
}

void AddVolumeFiles(std::span<const uint8_t> Volume, const std::string &File, size_t VolumeOffset,
                    const std::function<void(KnownModule)> &Each) {
  flash::ParsedVolume Parsed;
  try {
    Parsed = flash::ParseVolume(Volume);
  } catch (const flash::FormatError &Error) {
    throw std::runtime_error(
        fmt::format("{}: volume at 0x{:X}: {}", File, VolumeOffset, Error.what()));
  }
  for (const flash::VolumeFile &Entry : Parsed.Files) {
    if (Entry.File.Type == FV_FILETYPE_PAD || (Entry.State & FFS_STATE_DELETED) != 0) {
      continue;
    }
    Each({Entry.Name.empty() ? "(no name)" : Entry.Name, flash::FormatGuid(Entry.File.Name)});
  }
}

}  // namespace

void ReadModuleFile(const std::string &File, const std::function<void(KnownModule)> &Each) {
  const std::vector<uint8_t> Bytes = cli::ReadInputFile(File, kMaxModuleFileBytes, "module file");
  const std::span<const uint8_t> All(Bytes);
  if (Bytes.size() >= 2 &&
      ((Bytes[0] == 'M' && Bytes[1] == 'Z') || (Bytes[0] == 'V' && Bytes[1] == 'Z'))) {
    throw std::runtime_error(
        fmt::format("{}: a {} image carries no module GUID; give its FFS file or --guid NAME=GUID",
                    File, Bytes[0] == 'M' ? "PE32" : "TE"));
  }
  bool Volumes = false;
  for (size_t Offset = 0; Offset + flash::FV_HEADER_FIXED_SIZE <= Bytes.size();
       Offset += FFS_FILE_ALIGNMENT) {
    uint64_t Length = 0;
    if (VolumeAt(All, Offset, Length)) {
      AddVolumeFiles(All.subspan(Offset, Length), File, Offset, Each);
      Volumes = true;
      Offset += AlignUp(Length, FFS_FILE_ALIGNMENT) - FFS_FILE_ALIGNMENT;
    }
  }
  if (Volumes) {
    return;
  }
  KnownModule Module;
  try {
    Module = ModuleOfFfs(All, std::filesystem::path(File).stem().string());
  } catch (const flash::FormatError &Error) {
    throw std::runtime_error(fmt::format(
        "{}: neither an FFS file nor a firmware volume (as an FFS file: {})", File, Error.what()));
  }
  Each(std::move(Module));
}

KnownModule ParseGuidOption(const std::string &Text) {
  const size_t Equals = Text.rfind('=');
  std::optional<flash::Guid> Guid;
  if (Equals != std::string::npos && Equals > 0) {
    Guid = flash::ParseGuid(std::string_view(Text).substr(Equals + 1));
  }
  if (!Guid) {
    throw UsageError(fmt::format("--guid: '{}' is not NAME=GUID (GUID as 8-4-4-4-12)", Text));
  }
  return {Text.substr(0, Equals), flash::FormatGuid(*Guid)};
}

void ForEachKnownModule(const std::vector<std::string> &Files,
                        const std::vector<std::string> &Guids,
                        const std::function<void(KnownModule)> &Each) {
  for (const std::string &Text : Guids) {
    Each(ParseGuidOption(Text));
  }
  for (const std::string &File : Files) {
    ReadModuleFile(File, Each);
  }
}

ModuleDigests KnownModules(const std::vector<std::string> &Files,
                           const std::vector<std::string> &Guids,
                           std::set<ProgressDigest> Digests) {
  ModuleDigests Names(std::move(Digests));
  ForEachKnownModule(Files, Guids, [&Names](const KnownModule &Module) { Names.Add(Module); });
  return Names;
}

}  // namespace mcufw
