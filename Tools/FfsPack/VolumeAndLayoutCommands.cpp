// ffspack volume and ffspack layout: a firmware volume built of FFS files with their images
// rebased to run where they lie, and the layout of one.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/FfsPack/Commands.h"
#include "Tools/FfsPack/SizeTable.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/LinkMap.h"
#include "Tools/Flash/Volume.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;
namespace {

struct VolumeOptions {
  std::optional<uint64_t> Base;
  std::optional<uint64_t> ImageSize;  // with ImageOffset: where in a whole flash image
  std::optional<uint64_t> ImageOffset;
  uint64_t Size = 0;
  std::string Output;
  std::optional<std::string> Name;
  std::string MapDir;
  std::vector<std::string> Symbols;  // NAME=FILE
  std::vector<std::string> Files;
};

// NAME.map after the module's name; a name that is not a plain file name (the user-interface
// text comes from the FFS file) gives the file's GUID instead.
std::string MapFileName(const PlacedImage &Image) {
  const bool Plain = !Image.Name.empty() && Image.Name.find_first_not_of(
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789_-") == std::string::npos;
  return (Plain ? Image.Name : FormatGuid(Image.FileName)) + ".map";
}

int RunVolume(const VolumeOptions &Options) {
  // The volume's images are rebased for its address: given, or found by the one rule from
  // where it lies in a whole flash image.
  if (!Options.Base && !(Options.ImageSize && Options.ImageOffset)) {
    throw cli::UsageError(
        "the volume needs its flash address: --base, or --image-size and "
        "--image-offset");
  }
  const uint64_t Base =
      Options.Base ? *Options.Base : WholeImageAddress(*Options.ImageSize, *Options.ImageOffset);
  const uint64_t Size = Options.Size;
  // What it builds is capped as what it reads: a volume the readers would refuse is refused
  // before the bytes are made.
  constexpr uint64_t kMaxVolumeBytes = kMaxInputFileBytes / FV_BLOCK_SIZE * FV_BLOCK_SIZE;
  if (Size > kMaxVolumeBytes) {
    throw cli::UsageError(
        fmt::format("--size 0x{:X} is larger than {} bytes, the largest volume ffspack reads back",
                    Size, kMaxVolumeBytes));
  }
  if (Options.Name) {
    GuidArgument(*Options.Name, "--name");  // a usage error before any file is looked at
  }
  cli::FileArguments Files;
  for (const auto &Path : Options.Files) {
    Files.Input("volume FILE", Path);
  }
  std::map<std::string, std::string> SymbolFiles;
  for (const auto &Text : Options.Symbols) {
    const auto Equals = Text.find('=');
    if (Equals == 0 || Equals == std::string::npos ||
        !SymbolFiles.emplace(Text.substr(0, Equals), Text.substr(Equals + 1)).second) {
      throw cli::UsageError(
          fmt::format("--symbols '{}' is not NAME=FILE for a module not named before", Text));
    }
    Files.Input("--symbols", Text.substr(Equals + 1));
  }
  Files.Output("--output", Options.Output);
  Files.Check();
  std::vector<std::vector<uint8_t>> Contents;
  for (const auto &Path : Options.Files) {
    Contents.push_back(ReadFileBytes(Path));
    try {
      ParseFile(Contents.back());
    } catch (const FormatError &Error) {
      throw FormatError(fmt::format("{}: not an FFS file: {}", Path, Error.what()));
    }
  }
  const std::optional<Guid> Name =
      Options.Name ? std::optional<Guid>(GuidArgument(*Options.Name, "--name")) : std::nullopt;
  BuiltVolume Built;
  try {
    Built = BuildVolume(Contents, Base, Size, Name);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: {}", Options.Output, Error.what()));
  }
  std::vector<std::vector<LinkSymbol>> Symbols(Built.Images.size());
  for (size_t Index = 0; Index < Built.Images.size(); Index++) {
    const auto Found = SymbolFiles.find(Built.Images[Index].Name);
    if (Found == SymbolFiles.end()) {
      continue;
    }
    const auto Map = cli::ReadInputFile(Found->second, kMaxInputFileBytes, "linker map");
    try {
      Symbols[Index] =
          ParseLinkMap(std::string_view(reinterpret_cast<const char *>(Map.data()), Map.size()));
    } catch (const FormatError &Error) {
      throw FormatError(fmt::format("{}: {}", Found->second, Error.what()));
    }
  }
  // The map files are named by the modules, known only now: they too may not be any other
  // argument (or each other), checked before anything is written.
  std::vector<std::string> MapPaths;
  if (!Options.MapDir.empty()) {
    for (const auto &Image : Built.Images) {
      MapPaths.push_back((std::filesystem::path(Options.MapDir) / MapFileName(Image)).string());
      Files.Output("--map-dir", MapPaths.back());
    }
    Files.Check();
  }
  std::vector<std::string> Maps;
  for (size_t Index = 0; Index < MapPaths.size(); Index++) {
    Maps.push_back(ImageMap(Built.Images[Index], Built.Bytes, Base, Symbols[Index]));
  }
  std::vector<cli::WholeFile> Outputs = {{Options.Output, "firmware volume", Built.Bytes}};
  for (size_t Index = 0; Index < MapPaths.size(); Index++) {
    Outputs.push_back(
        {MapPaths[Index], "map file",
         std::span(reinterpret_cast<const uint8_t *>(Maps[Index].data()), Maps[Index].size())});
  }
  cli::WriteWholeFiles(Outputs);
  return cli::kExitClean;
}

// A bare volume's layout, or each FFS2 volume's of a whole flash image, at the flash address
// the one rule gives (FlashAddress.h): a bare volume without --base is shown with its addresses
// unknown.
int RunLayout(std::optional<uint64_t> GivenBase, const std::string &File) {
  cli::FileArguments Files;
  Files.Input("layout FILE", File);
  Files.Check();
  const auto Bytes = cli::ReadInputFile(File, kMaxFlashImageBytes, "volume or flash image");
  const FlashPlacement Placed = Placement(File, Bytes, GivenBase);
  std::string Table;
  try {
    if (Placed.Layout == FlashLayout::BareVolume) {
      Table = VolumeLayout(ParseVolume(Bytes), Bytes, Placed.Base);
    } else {
      const FlashImage Image = ReadFlashImage(Bytes, *Placed.Base);
      for (const FlashVolume &Volume : Image.Volumes) {
        Table += VolumeLabel(Image, Volume);
        if (!Volume.Parsed) {
          Table +=
              fmt::format(": file system {}, not FFS2, not shown\n", FormatGuid(Volume.FileSystem));
          continue;
        }
        Table += "\n" + VolumeLayout(*Volume.Parsed,
                                     std::span(Bytes).subspan(Volume.Offset, Volume.Size),
                                     *Placed.Base + Volume.Offset);
      }
    }
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: {}", File, Error.what()));
  }
  std::fputs(Table.c_str(), stdout);
  return cli::kExitClean;
}

// A flash address or a volume size.
CLI::Validator BelowFourGiB() {
  return cli::Number(FLASH_ADDRESS_LIMIT - 1, "below 4 GiB");
}

// Where the volume lies: --base ADDRESS, or --image-size N --image-offset X.
void AddVolumePlaceOptions(CLI::App &Command, VolumeOptions &Options) {
  auto *Base = Command.add_option("--base", Options.Base, "flash address of the volume")
                   ->transform(BelowFourGiB());
  auto *Size = Command
                   .add_option("--image-size", Options.ImageSize,
                               "the volume lies in a whole flash image of this size, which ends "
                               "at 4 GiB...")
                   ->excludes(Base)
                   ->transform(BelowFourGiB());
  Command.add_option("--image-offset", Options.ImageOffset, "...at this offset of it")
      ->excludes(Base)
      ->needs(Size)
      ->transform(BelowFourGiB());
  Size->needs("--image-offset");
}

}  // namespace

void AddVolumeCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<VolumeOptions>();
  CLI::App *Command =
      Tool.AddCommand(Parent, "volume", "build a firmware volume of FFS files, rebased",
                      [Options] { return RunVolume(*Options); });
  AddVolumePlaceOptions(*Command, *Options);
  Command->add_option("--size", Options->Size, "size of the volume in bytes")
      ->required()
      ->transform(BelowFourGiB());
  Command->add_option("--output", Options->Output, "volume file to write")
      ->required()
      ->check(cli::FilePath());
  Command
      ->add_option("--map-dir", Options->MapDir,
                   "write NAME.map for each image into this directory")
      ->check(CLI::ExistingDirectory);
  Command
      ->add_option("--symbols", Options->Symbols,
                   "NAME=FILE: lld-link's map of module NAME, its symbols go into NAME.map")
      ->allow_extra_args(false);
  Command->add_option("--name", Options->Name, "the volume's name GUID, in its extended header");
  Command->add_option("files", Options->Files, "FFS files, in volume order (none: an empty volume)")
      ->check(cli::FilePath());
}

void AddLayoutCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  struct LayoutOptions {
    std::optional<uint64_t> Base;
    std::string File;
  };
  auto Options = std::make_shared<LayoutOptions>();
  CLI::App *Command = Tool.AddCommand(
      Parent, "layout", "print the layout of a firmware volume or of a flash image's volumes",
      [Options] { return RunLayout(Options->Base, Options->File); });
  Command
      ->add_option("--base", Options->Base,
                   "flash address of the file's first byte (default: a whole flash image ends at "
                   "4 GiB; a bare volume's addresses are shown as unknown)")
      ->transform(BelowFourGiB());
  Command->add_option("FILE", Options->File, "firmware volume or flash image")
      ->required()
      ->check(cli::FilePath());
}

}  // namespace ffspack
