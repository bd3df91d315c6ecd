#include "Tools/Mcufw/Progress/ModuleFiles.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/Encapsulation.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/NestedVolumes.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Commands.h"

namespace mcufw {
namespace {

// An FFS file, a volume or a whole flash image, read to the cap of a flash image.
constexpr uint64_t kMaxModuleFileBytes = flash::kMaxFlashImageBytes;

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

void AddVolumeFiles(const flash::ParsedVolume &Volume,
                    const std::function<void(KnownModule)> &Each) {
  for (const flash::VolumeFile &Entry : Volume.Files) {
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
  // An FFS file is read as one before any volume header inside it makes it a flash image.
  std::string AsFfs;
  try {
    Each(ModuleOfFfs(All, std::filesystem::path(File).stem().string()));
    return;
  } catch (const flash::FormatError &Error) {
    AsFfs = Error.what();
  }
  // A volume or a whole flash image, read as mcufw image reads it: the files of every FFS
  // volume and of the volumes nested in them; a variable store or another file system holds
  // no module. The names do not depend on where the image lies.
  flash::FlashImage Image;
  try {
    Image = flash::ReadFlashImage(All, flash::TopOfFourGiB(Bytes.size()));
  } catch (const flash::FormatError &Error) {
    throw std::runtime_error(
        fmt::format("{}: neither an FFS file nor a firmware volume or flash image (as an FFS "
                    "file: {}; as an image: {})",
                    File, AsFfs, Error.what()));
  }
  uint64_t Budget = flash::DECODE_BUDGET_BYTES;
  for (const flash::FlashVolume &Volume : Image.Volumes) {
    if (!Volume.Parsed) {
      continue;
    }
    AddVolumeFiles(*Volume.Parsed, Each);
    for (const flash::NestedVolume &Nested :
         flash::NestedVolumes(All.subspan(Volume.Offset, Volume.Size), *Volume.Parsed, Budget)) {
      AddVolumeFiles(Nested.Volume, Each);
    }
  }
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
