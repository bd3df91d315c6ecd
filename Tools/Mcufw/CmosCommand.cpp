// mcufw cmos: the boot-progress area of a CMOS dump, decoded and named.
#include <exception>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Tools/Common/CommandLine.h"
#include "Tools/Common/EscapeText.h"
#include "Tools/Common/FileArguments.h"
#include "Tools/Mcufw/CmosDump.h"
#include "Tools/Mcufw/CommandOptions.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/ModuleFiles.h"

namespace mcufw {

int RunCmos(const CmosOptions &Options) {
  toolfiles::FileArguments Files;
  Files.Input("FILE", Options.File);
  for (const std::string &File : Options.ModuleFiles) {
    Files.Input("--modules", File);
  }
  Files.Check();
  // The modules are kept only for the digests the dump holds, so it is read first; a fault of
  // the module inputs is still the one reported before a fault of the dump.
  CmosDump Dump;
  std::exception_ptr DumpError;
  try {
    Dump = ReadCmosDump(Options.File, Options.Format);
  } catch (const std::exception &) {
    DumpError = std::current_exception();
  }
  const ModuleDigests Names =
      KnownModules(Options.ModuleFiles, Options.Guids,
                   DumpError ? std::set<ProgressDigest>{} : SlotDigests(Dump.Bytes));
  if (DumpError) {
    std::rethrow_exception(DumpError);
  }
  const ProgressArea Area = DecodeProgress(Dump.Bytes, Names);
  const std::string Kind = fmt::format("{} {}", Dump.Size == 128 ? "extended bank" : "whole CMOS",
                                       Dump.Text ? "as hex text" : "binary");
  if (Options.Json) {
    nlohmann::ordered_json Json = {{"file", Options.File}, {"bytes", Dump.Size}, {"form", Kind}};
    Json.update(ProgressToJson(Area));
    std::cout << Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    std::cout << fmt::format("CMOS boot progress of {} ({} bytes, {})\n",
                             toolfiles::EscapeText(Options.File), Dump.Size, Kind)
              << ProgressToText(Area);
  }
  return kExitClean;
}

void AddCmosCommand(toolfiles::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<CmosOptions>();
  CLI::App *Command =
      Tool.AddCommand(Parent, "cmos", "decode the boot-progress history of a CMOS dump",
                      [Options] { return RunCmos(*Options); });
  Command->add_option("FILE", Options->File, "128 or 256 bytes, binary or hex text")
      ->required()
      ->check(toolfiles::FilePath());
  const std::map<std::string, CmosDumpFormat> kFormats = {{"auto", CmosDumpFormat::Auto},
                                                          {"binary", CmosDumpFormat::Binary},
                                                          {"hex", CmosDumpFormat::Hex}};
  // Transformers run last added first: an empty value is refused, the name checked, then
  // turned into the format.
  Command->add_option("--format", Options->Format, "auto (default), binary or hex")
      ->type_name("FORMAT")
      ->transform(CLI::Transformer(kFormats).description(""))
      ->transform(CLI::IsMember(kFormats))
      ->transform(toolfiles::NotEmpty());
  AddModuleNameOptions(*Command, Options->ModuleFiles, Options->Guids);
  Command->add_flag("--json", Options->Json, "print the decoded area as JSON");
}

}  // namespace mcufw
