// mcufw cmos: the boot-progress area of a CMOS dump, decoded and named.
#include <iostream>

#include <fmt/format.h>

#include "Tools/Common/FileArguments.h"
#include "Tools/Mcufw/CmosDump.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/ModuleFiles.h"

namespace mcufw {

int RunCmos(const CmosOptions &Options) {
  CmosDumpFormat Format = CmosDumpFormat::Auto;
  if (Options.Format == "binary") {
    Format = CmosDumpFormat::Binary;
  } else if (Options.Format == "hex") {
    Format = CmosDumpFormat::Hex;
  } else if (Options.Format != "auto") {
    throw UsageError("--format: '" + Options.Format + "' is not auto, binary or hex");
  }
  toolfiles::FileArguments Files;
  Files.Input("FILE", Options.File);
  for (const std::string &File : Options.ModuleFiles) {
    Files.Input("--modules", File);
  }
  Files.Check();
  const ModuleDigests Names(KnownModules(Options.ModuleFiles, Options.Guids));
  const CmosDump Dump = ReadCmosDump(Options.File, Format);
  const ProgressArea Area = DecodeProgress(Dump.Bytes, Names);
  const std::string Kind = fmt::format("{} {}", Dump.Size == 128 ? "extended bank" : "whole CMOS",
                                       Dump.Text ? "as hex text" : "binary");
  if (Options.Json) {
    nlohmann::ordered_json Json = {{"file", Options.File}, {"bytes", Dump.Size}, {"form", Kind}};
    Json.update(ProgressToJson(Area));
    std::cout << Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    std::cout << fmt::format("CMOS boot progress of {} ({} bytes, {})\n", Options.File, Dump.Size,
                             Kind)
              << ProgressToText(Area);
  }
  return kExitClean;
}

}  // namespace mcufw
