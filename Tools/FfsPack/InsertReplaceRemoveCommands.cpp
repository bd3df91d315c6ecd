// ffspack insert, replace and remove: FFS files put into (or taken out of) the volumes of an
// existing flash image, written to a new image.
//
//   ffspack insert IMAGE FILE.ffs... --output OUT [--volume GUID | --volume-offset N] [--base A]
//   ffspack replace IMAGE FILE.ffs... --output OUT [--volume GUID | --volume-offset N] [--base A]
//   ffspack remove IMAGE GUID... --output OUT [--erase] [--volume GUID | --volume-offset N]
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/FfsPack/Commands.h"
#include "Tools/FfsPack/VolumeEdit.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Guid.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;

namespace {

struct EditArguments {
  std::string Image;
  std::vector<std::string> Items;  // FFS files, or GUIDs for remove
  std::string Output;
  std::string Volume;
  std::optional<uint64_t> VolumeOffset;
  std::optional<uint64_t> Base;
  bool Erase = false;
};

VolumeSelection Selection(const EditArguments &Arguments) {
  VolumeSelection Chosen;
  if (!Arguments.Volume.empty()) {
    Chosen.Name = GuidArgument(Arguments.Volume, "--volume");
  }
  Chosen.Offset = Arguments.VolumeOffset;
  return Chosen;
}

void Report(const EditResult &Result) {
  for (const std::string &Line : Result.Log) {
    std::printf("%s\n", cli::EscapeText(Line).c_str());
  }
}

int RunEdit(const EditArguments &Arguments, const std::string &Command) {
  const VolumeSelection Chosen = Selection(Arguments);
  std::vector<Guid> Names;
  cli::FileArguments Files;
  Files.Input("IMAGE", Arguments.Image);
  if (Command == "remove") {
    for (const std::string &Text : Arguments.Items) {
      Names.push_back(GuidArgument(Text, "GUID"));
    }
  } else {
    for (const std::string &Path : Arguments.Items) {
      Files.Input("FILE", Path);
    }
  }
  Files.Output("--output", Arguments.Output);
  Files.Check();

  const auto Image = cli::ReadInputFile(Arguments.Image, kMaxFlashImageBytes, "flash image");
  // The images placed are rebased for their flash addresses: a bare volume must be given one.
  const uint64_t Base =
      RequireFlashBase(Placement(Arguments.Image, Image, Arguments.Base), Arguments.Image);
  EditResult Result;
  if (Command == "remove") {
    Result = RemoveFiles(Arguments.Image, Image, Base, Names, Chosen, Arguments.Erase);
  } else {
    std::vector<InputFile> Inputs;
    for (const std::string &Path : Arguments.Items) {
      Inputs.push_back({Path, cli::ReadInputFile(Path, FILE_MAX_SIZE, "FFS file")});
    }
    Result = InsertFiles(Arguments.Image, Image, Base, Inputs, Chosen, Command == "replace");
  }
  // OUT is either the old file or the whole new one, never a part, and nothing is left
  // behind on an error.
  cli::WriteWholeFiles(std::array{cli::WholeFile{Arguments.Output, "flash image", Result.Image}});
  Report(Result);
  return cli::kExitClean;
}

}  // namespace

void AddVolumeEditCommands(cli::CommandLine &Tool, CLI::App &Parent) {
  const struct {
    const char *Name;
    const char *Help;
    const char *Items;
  } kCommands[] = {
      {"insert", "put FFS files into a volume of a flash image, rebased where they land",
       "FFS files, in the order they are placed"},
      {"replace", "put FFS files in the place of the files of their names, rebased",
       "FFS files, each replacing the file of its name"},
      {"remove", "mark files of a flash image deleted, or erase them (--erase)",
       "name GUIDs of the files to remove"},
  };
  for (const auto &Each : kCommands) {
    auto Arguments = std::make_shared<EditArguments>();
    const std::string Command = Each.Name;
    CLI::App *Sub = Tool.AddCommand(Parent, Each.Name, Each.Help,
                                    [Arguments, Command] { return RunEdit(*Arguments, Command); });
    Sub->add_option("IMAGE", Arguments->Image, "flash image or firmware volume")
        ->required()
        ->check(cli::FilePath());
    Sub->add_option("ITEMS", Arguments->Items, Each.Items)->required();
    Sub->add_option("--output", Arguments->Output, "the new image")
        ->required()
        ->check(cli::FilePath());
    auto *Volume = Sub->add_option("--volume", Arguments->Volume,
                                   "the volume of this name GUID (its extended header)");
    Sub->add_option("--volume-offset", Arguments->VolumeOffset,
                    "the volume whose header lies at this offset of the image")
        ->excludes(Volume)
        ->transform(cli::Number(FLASH_ADDRESS_LIMIT - 1, "below 4 GiB"));
    Sub->add_option("--base", Arguments->Base,
                    "flash address of the image's first byte (default: a whole flash image ends "
                    "at 4 GiB; a bare volume needs it)")
        ->transform(cli::Number(FLASH_ADDRESS_LIMIT - 1, "below 4 GiB"));
    if (std::string(Each.Name) == "remove") {
      Sub->add_flag("--erase", Arguments->Erase,
                    "erase the files and reclaim their space instead of marking them deleted");
    }
  }
}

}  // namespace ffspack
