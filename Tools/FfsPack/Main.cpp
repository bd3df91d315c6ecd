// ffspack: checks a PE32 image, packs its TE form as an FFS file of type PEIM, builds the
// firmware volume of the modules, prints the size table and the volume's layout.
//
//   ffspack pack --pe X.efi --guid GUID --name NAME [--depends-on GUID]... --output X.ffs
//                [--te X.te]
//   ffspack volume --base ADDRESS --size BYTES --output X.fv [--map-dir DIR]
//                  [--symbols NAME=LINKER.map]... FILE.ffs...
//   ffspack layout --base ADDRESS X.fv
//   ffspack check X.efi...
//   ffspack sizes [--budget FILE=BYTES]... FILE...
//
// Like mcufw: an error is one line on stderr, "ffspack: ..."; exit status 0 done, 1 a file
// that is unusable or cannot be read or written, 2 a usage error.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

#include "Tools/Common/CommandLine.h"
#include "Tools/Common/EscapeText.h"
#include "Tools/Common/Ffs.h"
#include "Tools/Common/FileArguments.h"
#include "Tools/Common/LinkMap.h"
#include "Tools/Common/PeImage.h"
#include "Tools/Common/Te.h"
#include "Tools/Common/Volume.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/FfsPack/SizeTable.h"
#include "Tools/FfsPack/VolumeCommands.h"

namespace {

constexpr int kExitFailure = 1;

ffspack::Guid GuidArgument(const std::string &Text, const char *What) {
  auto Parsed = ffspack::ParseGuid(Text);
  if (!Parsed) {
    throw toolfiles::UsageError(
        fmt::format("{} '{}' is not a GUID of the form 8-4-4-4-12", What, Text));
  }
  return *Parsed;
}

// Decimal, or hexadecimal after 0x: digits only, no sign, no blank, within 64 bits.
std::optional<uint64_t> ByteCount(std::string_view Text) {
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

std::map<std::string, uint64_t> Budgets(const std::vector<std::string> &Texts) {
  std::map<std::string, uint64_t> Result;
  for (const auto &Text : Texts) {
    const auto Equals = Text.find('=');
    const std::optional<uint64_t> Bytes =
        Equals == std::string::npos ? std::nullopt
                                    : ByteCount(std::string_view(Text).substr(Equals + 1));
    if (Equals == 0 || !Bytes) {
      throw toolfiles::UsageError(fmt::format(
          "--budget '{}' is not FILE=BYTES (BYTES decimal or 0x hex, digits only)", Text));
    }
    if (!Result.emplace(Text.substr(0, Equals), *Bytes).second) {
      throw toolfiles::UsageError(
          fmt::format("--budget: {} is given a budget twice", Text.substr(0, Equals)));
    }
  }
  return Result;
}

void CheckPeim(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::vector<std::string> Problems;
  try {
    Problems = ffspack::PeimProblems(ffspack::ParsePe(Bytes));
  } catch (const ffspack::FormatError &Error) {
    throw ffspack::FormatError(fmt::format("{}: not a PE32 image: {}", Path, Error.what()));
  }
  if (!Problems.empty()) {
    std::string Text = fmt::format("{} is not a usable PEI module image: ", Path);
    for (size_t Index = 0; Index < Problems.size(); Index++) {
      Text += (Index == 0 ? "" : "; ") + Problems[Index];
    }
    throw ffspack::FormatError(Text);
  }
}

// A flash address or a volume size: decimal or 0x hexadecimal, below 4 GiB.
uint64_t AddressArgument(const std::string &Text, const char *What) {
  const std::optional<uint64_t> Value = ByteCount(Text);
  if (!Value || *Value > 0xFFFFFFFFu) {
    throw toolfiles::UsageError(
        fmt::format("{} '{}' is not a number below 4 GiB (decimal or 0x hex)", What, Text));
  }
  return *Value;
}

// NAME.map after the module's name; a name that is not a plain file name (the user-interface
// text comes from the FFS file) gives the file's GUID instead.
std::string MapFileName(const ffspack::PlacedImage &Image) {
  const bool Plain = !Image.Name.empty() && Image.Name.find_first_not_of(
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789_-") == std::string::npos;
  return (Plain ? Image.Name : ffspack::FormatGuid(Image.FileName)) + ".map";
}

void WriteOutput(const std::string &Path, std::string_view What, std::span<const uint8_t> Bytes) {
  toolfiles::OutputFile Out = toolfiles::OutputFile::Open(Path, What);
  Out.Stream().write(reinterpret_cast<const char *>(Bytes.data()),
                     static_cast<std::streamsize>(Bytes.size()));
  Out.Close();
}

int Fail(const char *Text, int Status) {
  std::fprintf(stderr, "ffspack: %s\n", toolfiles::EscapeText(Text).c_str());
  return Status;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Packs PEI module images into FFS files and reports their sizes"};
  App.require_subcommand(1);
  const CLI::Validator FilePath(toolfiles::PathProblem, "FILE");

  std::string PePath, GuidText, Name, Output;
  std::vector<std::string> Depends;
  auto *Pack = App.add_subcommand("pack", "check a PE32 image and pack it as a PEIM FFS file");
  Pack->add_option("--pe", PePath, "PE32 image")->required()->check(FilePath);
  Pack->add_option("--guid", GuidText, "file name GUID, 8-4-4-4-12")->required();
  Pack->add_option("--name", Name, "module name for the user-interface section")->required();
  Pack->add_option("--depends-on", Depends, "PPI GUID the module needs (all of them: AND)")
      ->allow_extra_args(false);
  Pack->add_option("--output", Output, "FFS file to write")->required()->check(FilePath);
  std::string TeOutput;
  Pack->add_option("--te", TeOutput, "also write the TE image to this file")->check(FilePath);

  std::string BaseText, SizeText, VolumeOutput, MapDir;
  std::vector<std::string> VolumeFiles;
  auto *Volume = App.add_subcommand("volume", "build a firmware volume of FFS files, rebased");
  Volume->add_option("--base", BaseText, "flash address of the volume")->required();
  Volume->add_option("--size", SizeText, "size of the volume in bytes")->required();
  Volume->add_option("--output", VolumeOutput, "volume file to write")->required()->check(FilePath);
  Volume->add_option("--map-dir", MapDir, "write NAME.map for each image into this directory")
      ->check(CLI::ExistingDirectory);
  std::vector<std::string> SymbolTexts;
  Volume
      ->add_option("--symbols", SymbolTexts,
                   "NAME=FILE: lld-link's map of module NAME, its symbols go into NAME.map")
      ->allow_extra_args(false);
  Volume->add_option("files", VolumeFiles, "FFS files, in volume order")
      ->required()
      ->check(FilePath);

  std::string LayoutBase, LayoutFile;
  auto *Layout = App.add_subcommand("layout", "print a firmware volume's layout");
  Layout->add_option("--base", LayoutBase, "flash address of the volume")->required();
  Layout->add_option("volume", LayoutFile)->required()->check(FilePath);

  std::vector<std::string> CheckFiles;
  auto *Check = App.add_subcommand("check", "check that PE32 images are usable PEI modules");
  Check->add_option("files", CheckFiles)->required()->check(FilePath);

  std::vector<std::string> SizeFiles;
  std::vector<std::string> BudgetTexts;
  auto *Sizes = App.add_subcommand("sizes", "print file and section sizes");
  Sizes->add_option("files", SizeFiles)->required()->check(FilePath);
  Sizes->add_option("--budget", BudgetTexts, "FILE=BYTES, shown beside the size")
      ->allow_extra_args(false);

  std::function<void()> RunVolumeEdit;
  ffspack::AddVolumeEditCommands(App, RunVolumeEdit);

  if (const std::optional<int> Exit = toolfiles::ParseCommandLine(App, argc, argv, "ffspack")) {
    return *Exit;
  }

  try {
    if (RunVolumeEdit) {
      RunVolumeEdit();
      return 0;
    }
    toolfiles::FileArguments Files;
    if (*Pack) {
      const ffspack::Guid FileName = GuidArgument(GuidText, "--guid");
      std::vector<ffspack::Guid> Ppis;
      for (const auto &Text : Depends) {
        Ppis.push_back(GuidArgument(Text, "--depends-on"));
      }
      std::vector<uint8_t> UiName;
      try {
        UiName = ffspack::UserInterfaceName(Name);
      } catch (const ffspack::FormatError &Error) {
        throw toolfiles::UsageError(fmt::format("--name: {}", Error.what()));
      }
      Files.Input("--pe", PePath);
      Files.Output("--output", Output);
      if (!TeOutput.empty()) {
        Files.Output("--te", TeOutput);
      }
      Files.Check();
      const auto Pe = ffspack::ReadFileBytes(PePath);
      CheckPeim(PePath, Pe);
      std::vector<uint8_t> Te;
      try {
        Te = ffspack::ConvertToTe(Pe);
      } catch (const ffspack::FormatError &Error) {
        throw ffspack::FormatError(fmt::format("{}: no TE form: {}", PePath, Error.what()));
      }
      const auto File =
          ffspack::BuildPeimFile(FileName, Name, Ppis, Te, ffspack::ParsePe(Pe).SectionAlignment);
      WriteOutput(Output, "FFS file", File);
      if (!TeOutput.empty()) {
        WriteOutput(TeOutput, "TE image", Te);
      }
    } else if (*Volume) {
      const uint64_t Base = AddressArgument(BaseText, "--base");
      const uint64_t Size = AddressArgument(SizeText, "--size");
      for (const auto &Path : VolumeFiles) {
        Files.Input("volume FILE", Path);
      }
      std::map<std::string, std::string> SymbolFiles;
      for (const auto &Text : SymbolTexts) {
        const auto Equals = Text.find('=');
        if (Equals == 0 || Equals == std::string::npos ||
            !SymbolFiles.emplace(Text.substr(0, Equals), Text.substr(Equals + 1)).second) {
          throw toolfiles::UsageError(
              fmt::format("--symbols '{}' is not NAME=FILE for a module not named before", Text));
        }
        Files.Input("--symbols", Text.substr(Equals + 1));
      }
      Files.Output("--output", VolumeOutput);
      Files.Check();
      std::vector<std::vector<uint8_t>> Contents;
      for (const auto &Path : VolumeFiles) {
        Contents.push_back(ffspack::ReadFileBytes(Path));
      }
      const auto Built = ffspack::BuildVolume(Contents, Base, Size);
      std::vector<std::vector<ffspack::LinkSymbol>> Symbols(Built.Images.size());
      for (size_t Index = 0; Index < Built.Images.size(); Index++) {
        const auto Found = SymbolFiles.find(Built.Images[Index].Name);
        if (Found == SymbolFiles.end()) {
          continue;
        }
        const auto Map =
            toolfiles::ReadInputFile(Found->second, ffspack::kMaxInputFileBytes, "linker map");
        try {
          Symbols[Index] = ffspack::ParseLinkMap(
              std::string_view(reinterpret_cast<const char *>(Map.data()), Map.size()));
        } catch (const ffspack::FormatError &Error) {
          throw ffspack::FormatError(fmt::format("{}: {}", Found->second, Error.what()));
        }
      }
      // The map files are named by the modules, known only now: they too may not be any other
      // argument (or each other), checked before anything is written.
      std::vector<std::string> MapPaths;
      if (!MapDir.empty()) {
        for (const auto &Image : Built.Images) {
          MapPaths.push_back((std::filesystem::path(MapDir) / MapFileName(Image)).string());
          Files.Output("--map-dir", MapPaths.back());
        }
        Files.Check();
      }
      WriteOutput(VolumeOutput, "firmware volume", Built.Bytes);
      for (size_t Index = 0; Index < MapPaths.size(); Index++) {
        const std::string Text =
            ffspack::ImageMap(Built.Images[Index], Built.Bytes, Base, Symbols[Index]);
        WriteOutput(MapPaths[Index], "map file",
                    std::span(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()));
      }
    } else if (*Layout) {
      const uint64_t Base = AddressArgument(LayoutBase, "--base");
      Files.Input("layout FILE", LayoutFile);
      Files.Check();
      const auto Bytes = ffspack::ReadFileBytes(LayoutFile);
      std::fputs(ffspack::VolumeLayout(ffspack::ParseVolume(Bytes), Bytes, Base).c_str(), stdout);
    } else if (*Check) {
      for (const auto &Path : CheckFiles) {
        Files.Input("check FILE", Path);
      }
      Files.Check();
      for (const auto &Path : CheckFiles) {
        CheckPeim(Path, ffspack::ReadFileBytes(Path));
      }
    } else {
      const auto Limits = Budgets(BudgetTexts);
      for (const auto &Path : SizeFiles) {
        Files.Input("sizes FILE", Path);
      }
      Files.Check();
      std::vector<std::filesystem::path> Paths(SizeFiles.begin(), SizeFiles.end());
      std::fputs(ffspack::SizeTable(Paths, Limits).c_str(), stdout);
    }
  } catch (const toolfiles::UsageError &Error) {
    return Fail(Error.what(), toolfiles::kExitUsage);
  } catch (const std::exception &Error) {
    return Fail(Error.what(), kExitFailure);
  }
  return 0;
}
