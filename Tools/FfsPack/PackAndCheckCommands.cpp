// ffspack pack and ffspack check: a PE32 image checked as a PEI module, and packed as the FFS
// file of its TE form.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <memory>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/FfsPack/Commands.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/FfsPack/SizeTable.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;
namespace {

struct PackOptions {
  std::string PePath;
  std::string Guid;
  std::string Name;
  std::vector<std::string> Depends;
  std::string Output;
  std::string TeOutput;
};

int RunPack(const PackOptions &Options) {
  const ffspack::Guid FileName = GuidArgument(Options.Guid, "--guid");
  std::vector<ffspack::Guid> Ppis;
  for (const auto &Text : Options.Depends) {
    Ppis.push_back(GuidArgument(Text, "--depends-on"));
  }
  try {
    UserInterfaceName(Options.Name);
  } catch (const FormatError &Error) {
    throw cli::UsageError(fmt::format("--name: {}", Error.what()));
  }
  cli::FileArguments Files;
  Files.Input("--pe", Options.PePath);
  Files.Output("--output", Options.Output);
  if (!Options.TeOutput.empty()) {
    Files.Output("--te", Options.TeOutput);
  }
  Files.Check();
  const auto Pe = ReadFileBytes(Options.PePath);
  CheckPeim(Options.PePath, Pe);
  std::vector<uint8_t> Te;
  try {
    Te = ConvertToTe(Pe);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: no TE form: {}", Options.PePath, Error.what()));
  }
  std::vector<uint8_t> File;
  try {
    File = BuildPeimFile(FileName, Options.Name, Ppis, Te, ParsePe(Pe).SectionAlignment);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: {}", Options.PePath, Error.what()));
  }
  std::vector<cli::WholeFile> Outputs = {{Options.Output, "FFS file", File}};
  if (!Options.TeOutput.empty()) {
    Outputs.push_back({Options.TeOutput, "TE image", Te});
  }
  cli::WriteWholeFiles(Outputs);
  return cli::kExitClean;
}

int RunCheck(const std::vector<std::string> &Paths) {
  cli::FileArguments Files;
  for (const auto &Path : Paths) {
    Files.Input("check FILE", Path);
  }
  Files.Check();
  for (const auto &Path : Paths) {
    CheckPeim(Path, ReadFileBytes(Path));
  }
  return cli::kExitClean;
}

}  // namespace

void AddPackCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<PackOptions>();
  CLI::App *Command =
      Tool.AddCommand(Parent, "pack", "check a PE32 image and pack it as a PEIM FFS file",
                      [Options] { return RunPack(*Options); });
  Command->add_option("--pe", Options->PePath, "PE32 image")->required()->check(cli::FilePath());
  Command->add_option("--guid", Options->Guid, "file name GUID, 8-4-4-4-12")->required();
  Command->add_option("--name", Options->Name, "module name for the user-interface section")
      ->required();
  Command
      ->add_option("--depends-on", Options->Depends, "PPI GUID the module needs (all of them: AND)")
      ->allow_extra_args(false);
  Command->add_option("--output", Options->Output, "FFS file to write")
      ->required()
      ->check(cli::FilePath());
  Command->add_option("--te", Options->TeOutput, "also write the TE image to this file")
      ->check(cli::FilePath());
}

void AddCheckCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Paths = std::make_shared<std::vector<std::string>>();
  CLI::App *Command =
      Tool.AddCommand(Parent, "check", "check that PE32 images are usable PEI modules",
                      [Paths] { return RunCheck(*Paths); });
  Command->add_option("files", *Paths)->required()->check(cli::FilePath());
}

}  // namespace ffspack
