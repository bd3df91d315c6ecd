// mcufw cmos: the boot-progress area of a CMOS dump, decoded and named.
#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Sim/Board.h"
#include "Sim/Machine.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Mcufw/CommandOptions.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Progress/CmosDump.h"
#include "Tools/Mcufw/Progress/ModuleFiles.h"

namespace mcufw {
namespace {

bool LooksLikeJson(const std::vector<uint8_t> &Raw) {
  const auto First = std::find_if(Raw.begin(), Raw.end(), [](uint8_t B) {
    return B != ' ' && B != '\t' && B != '\r' && B != '\n';
  });
  return First != Raw.end() && *First == '{';
}

// A board file (JSON, docs/simulated-board.md) gives the CMOS its board powers on with; any
// other file is a dump.
CmosDump ReadDumpOrBoard(const std::string &File, CmosDumpFormat Format) {
  const std::vector<uint8_t> Raw =
      cli::ReadInputFile(File, sim::kMaxBoardFileBytes, "CMOS dump or board file");
  if (Format != CmosDumpFormat::Board && !(Format == CmosDumpFormat::Auto && LooksLikeJson(Raw))) {
    return ParseCmosDump(File, Raw, Format);
  }
  sim::BoardConfig Board;
  try {
    Board = sim::ParseBoardText(
        std::string_view(reinterpret_cast<const char *>(Raw.data()), Raw.size()));
  } catch (const std::exception &Error) {
    throw std::runtime_error(fmt::format("board file {}: {}", File, Error.what()));
  }
  const sim::Machine Machine(Board);
  CmosDump Dump;
  Dump.Bytes = Machine.GetCmos().Image();
  Dump.Size = Dump.Bytes.size();
  Dump.Layout = "the CMOS of a board file at power-on";
  Dump.ExtendedBank = !Board.Faults.CmosExtendedMissing;
  return Dump;
}

}  // namespace

int RunCmos(const CmosOptions &Options) {
  cli::FileArguments Files;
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
    Dump = ReadDumpOrBoard(Options.File, Options.Format);
  } catch (const std::exception &) {
    DumpError = std::current_exception();
  }
  const ModuleDigests Names =
      KnownModules(Options.ModuleFiles, WithOwnModules(Options.Guids),
                   DumpError ? std::set<ProgressDigest>{} : SlotDigests(Dump.Bytes));
  if (DumpError) {
    std::rethrow_exception(DumpError);
  }
  const std::string Kind =
      fmt::format("{}{}", Dump.Layout, Dump.Text ? " as hex text" : ", binary");
  // Without the extended bank there is no progress area to decode: zeros would read as a
  // history that was never set up.
  const char *kNoBank =
      "this dump holds no extended CMOS bank (addresses 0x80..0xFF), where the boot-progress "
      "area lies: there is nothing to decode (Linux's rtc-cmos nvmem file, "
      "/sys/bus/nvmem/devices/cmos_nvram0/nvmem, holds both banks)";
  if (Options.Json) {
    nlohmann::ordered_json Json = {{"file", Options.File},
                                   {"bytes", Dump.Size},
                                   {"form", Kind},
                                   {"extended_bank", Dump.ExtendedBank}};
    if (Dump.ExtendedBank) {
      Json.update(ProgressToJson(DecodeProgress(Dump.Bytes, Names)));
    } else {
      Json["note"] = kNoBank;
    }
    std::cout << Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    std::cout << fmt::format("CMOS boot progress of {} ({} bytes, {})\n",
                             cli::EscapeText(Options.File), Dump.Size, Kind)
              << (Dump.ExtendedBank ? ProgressToText(DecodeProgress(Dump.Bytes, Names))
                                    : fmt::format("  {}\n", kNoBank));
  }
  return kExitClean;
}

void AddCmosCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<CmosOptions>();
  CLI::App *Command =
      Tool.AddCommand(Parent, "cmos", "decode the boot-progress history of a CMOS dump",
                      [Options] { return RunCmos(*Options); });
  Command
      ->add_option("FILE", Options->File,
                   "a CMOS dump (128, 256, or Linux's 242 or 114 bytes; binary or hex text) or "
                   "a board file")
      ->required()
      ->check(cli::FilePath());
  const std::map<std::string, CmosDumpFormat> kFormats = {{"auto", CmosDumpFormat::Auto},
                                                          {"binary", CmosDumpFormat::Binary},
                                                          {"hex", CmosDumpFormat::Hex},
                                                          {"board", CmosDumpFormat::Board}};
  // Transformers run last added first: an empty value is refused, the name checked, then
  // turned into the format.
  Command->add_option("--format", Options->Format, "auto (default), binary, hex or board")
      ->type_name("FORMAT")
      ->transform(CLI::Transformer(kFormats).description(""))
      ->transform(CLI::IsMember(kFormats))
      ->transform(cli::NotEmpty());
  AddModuleNameOptions(*Command, Options->ModuleFiles, Options->Guids);
  Command->add_flag("--json", Options->Json, "print the decoded area as JSON");
}

}  // namespace mcufw
