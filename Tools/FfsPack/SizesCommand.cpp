// ffspack sizes: the size table of files and their sections, with the budget of each beside it.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Cli/Number.h"
#include "Tools/FfsPack/Commands.h"
#include "Tools/FfsPack/SizeTable.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;
namespace {

struct SizesOptions {
  std::vector<std::string> Files;
  std::vector<std::string> Budgets;  // FILE=BYTES
};

std::map<std::string, uint64_t> Budgets(const std::vector<std::string> &Texts) {
  std::map<std::string, uint64_t> Result;
  for (const auto &Text : Texts) {
    const auto Equals = Text.find('=');
    const std::optional<uint64_t> Bytes =
        Equals == std::string::npos ? std::nullopt
                                    : cli::ParseNumber(std::string_view(Text).substr(Equals + 1));
    if (Equals == 0 || !Bytes) {
      throw cli::UsageError(fmt::format(
          "--budget '{}' is not FILE=BYTES (BYTES decimal or 0x hex, digits only)", Text));
    }
    if (!Result.emplace(Text.substr(0, Equals), *Bytes).second) {
      throw cli::UsageError(
          fmt::format("--budget: {} is given a budget twice", Text.substr(0, Equals)));
    }
  }
  return Result;
}

int RunSizes(const SizesOptions &Options) {
  const auto Limits = Budgets(Options.Budgets);
  cli::FileArguments Files;
  for (const auto &Path : Options.Files) {
    Files.Input("sizes FILE", Path);
  }
  Files.Check();
  std::vector<std::filesystem::path> Paths(Options.Files.begin(), Options.Files.end());
  std::fputs(SizeTable(Paths, Limits).c_str(), stdout);
  return cli::kExitClean;
}

}  // namespace

void AddSizesCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<SizesOptions>();
  CLI::App *Command = Tool.AddCommand(Parent, "sizes", "print file and section sizes",
                                      [Options] { return RunSizes(*Options); });
  Command->add_option("files", Options->Files)->required()->check(cli::FilePath());
  Command->add_option("--budget", Options->Budgets, "FILE=BYTES, shown beside the size")
      ->allow_extra_args(false);
}

}  // namespace ffspack
