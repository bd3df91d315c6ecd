// ffspack: checks a PE32 image, packs it as an FFS file of type PEIM, prints the size table.
//
//   ffspack pack --pe X.efi --guid GUID --name NAME [--depends-on GUID]... --output X.ffs
//   ffspack check X.efi...
//   ffspack sizes [--budget FILE=BYTES]... FILE...
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "Ffs.h"
#include "PeImage.h"
#include "SizeTable.h"

namespace {

ffspack::Guid GuidArgument(const std::string &Text, const char *What) {
  auto Parsed = ffspack::ParseGuid(Text);
  if (!Parsed) {
    throw ffspack::FormatError(
        fmt::format("{} '{}' is not a GUID of the form 8-4-4-4-12", What, Text));
  }
  return *Parsed;
}

void CheckPeim(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  const auto Problems = ffspack::PeimProblems(ffspack::ParsePe(Bytes));
  if (!Problems.empty()) {
    std::string Text = fmt::format("{} is not a usable PEI module image:", Path);
    for (const auto &Problem : Problems) {
      Text += "\n  " + Problem;
    }
    throw ffspack::FormatError(Text);
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Packs PEI module images into FFS files and reports their sizes"};
  App.require_subcommand(1);

  std::string PePath, GuidText, Name, Output;
  std::vector<std::string> Depends;
  auto *Pack = App.add_subcommand("pack", "check a PE32 image and pack it as a PEIM FFS file");
  Pack->add_option("--pe", PePath, "PE32 image")->required()->check(CLI::ExistingFile);
  Pack->add_option("--guid", GuidText, "file name GUID, 8-4-4-4-12")->required();
  Pack->add_option("--name", Name, "module name for the user-interface section")->required();
  Pack->add_option("--depends-on", Depends, "PPI GUID the module needs (all of them: AND)")
      ->allow_extra_args(false);
  Pack->add_option("--output", Output, "FFS file to write")->required();

  std::vector<std::string> CheckFiles;
  auto *Check = App.add_subcommand("check", "check that PE32 images are usable PEI modules");
  Check->add_option("files", CheckFiles)->required()->check(CLI::ExistingFile);

  std::vector<std::string> SizeFiles;
  std::vector<std::string> BudgetTexts;
  auto *Sizes = App.add_subcommand("sizes", "print file and section sizes");
  Sizes->add_option("files", SizeFiles)->required()->check(CLI::ExistingFile);
  Sizes->add_option("--budget", BudgetTexts, "FILE=BYTES, shown beside the size")
      ->allow_extra_args(false);

  CLI11_PARSE(App, argc, argv);

  try {
    if (*Pack) {
      const auto Pe = ffspack::ReadFileBytes(PePath);
      CheckPeim(PePath, Pe);
      const ffspack::Guid FileName = GuidArgument(GuidText, "--guid");
      std::vector<ffspack::Guid> Ppis;
      for (const auto &Text : Depends) {
        Ppis.push_back(GuidArgument(Text, "--depends-on"));
      }
      std::vector<ffspack::Section> Sections;
      if (!Ppis.empty()) {
        Sections.push_back({ffspack::SECTION_PEI_DEPEX, ffspack::DepexAllOf(Ppis)});
      }
      Sections.push_back({ffspack::SECTION_PE32, Pe});
      Sections.push_back({ffspack::SECTION_USER_INTERFACE, ffspack::UserInterfaceName(Name)});
      const auto File = ffspack::BuildFile(FileName, ffspack::FV_FILETYPE_PEIM, Sections);
      std::ofstream Out(Output, std::ios::binary | std::ios::trunc);
      Out.write(reinterpret_cast<const char *>(File.data()),
                static_cast<std::streamsize>(File.size()));
      if (!Out) {
        throw ffspack::FormatError(fmt::format("cannot write '{}'", Output));
      }
    } else if (*Check) {
      for (const auto &Path : CheckFiles) {
        CheckPeim(Path, ffspack::ReadFileBytes(Path));
      }
    } else {
      std::map<std::string, uint64_t> Budgets;
      for (const auto &Text : BudgetTexts) {
        const auto Equals = Text.find('=');
        char *End = nullptr;
        const uint64_t Bytes =
            Equals == std::string::npos ? 0 : std::strtoull(Text.c_str() + Equals + 1, &End, 0);
        if (Equals == std::string::npos || Equals == 0 || End == nullptr || *End != 0) {
          throw ffspack::FormatError(fmt::format("--budget '{}' is not FILE=BYTES", Text));
        }
        Budgets[Text.substr(0, Equals)] = Bytes;
      }
      std::vector<std::filesystem::path> Paths(SizeFiles.begin(), SizeFiles.end());
      std::fputs(ffspack::SizeTable(Paths, Budgets).c_str(), stdout);
    }
  } catch (const ffspack::FormatError &Error) {
    std::fprintf(stderr, "ffspack: %s\n", Error.what());
    return 1;
  }
  return 0;
}
