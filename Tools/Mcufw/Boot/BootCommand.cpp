// mcufw boot: the modules started one after the other on a simulated board, once or for several
// boots in a row, and the report of what they did.
#include "Tools/Mcufw/Commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "HostPei/Boot.h"
#include "Sim/Board.h"
#include "Sim/FaultKeys.h"
#include "Sim/Machine.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Mcufw/Boot/BootReport.h"
#include "Tools/Mcufw/Boot/SetupFromImage.h"
#include "Tools/Mcufw/CommandOptions.h"
#include "Tools/Mcufw/Progress/ProgressArea.h"
#include "Tools/Mcufw/Run/RunLog.h"
#include "Tools/Mcufw/Run/SmbusWaveform.h"
#include "Tools/Mcufw/Run/TimeBudget.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

// A module name becomes a file name under the module directory: letters, digits and '_' only,
// so that no argument can reach a file outside it.
bool ValidModuleName(const std::string &Name) {
  return !Name.empty() && Name.size() <= 64 && std::all_of(Name.begin(), Name.end(), [](char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
  });
}

// The faults of --faults-from and then of each --fault, laid over the board in that order. A
// fault that is no fault key, or a value its key does not take, is a usage error.
void LayFaultOptions(sim::BoardConfig &Board, const BootOptions &Options) {
  if (!Options.FaultsFrom.empty()) {
    const std::vector<uint8_t> Text =
        ReadInputFile(Options.FaultsFrom, kMaxBoardFileBytes, "--faults-from file");
    try {
      sim::LayFaults(Board, sim::ReadBoardText(std::string_view(
                                reinterpret_cast<const char *>(Text.data()), Text.size())));
    } catch (const sim::BoardError &Error) {
      throw UsageError(
          fmt::format("--faults-from {}: {}{}", Options.FaultsFrom, Error.what(), KeyHint(Error)));
    }
  }
  for (const std::string &Fault : Options.Faults) {
    try {
      sim::LayFaultText(Board, Fault);
    } catch (const sim::BoardError &Error) {
      throw UsageError(fmt::format("--fault {}: {}{}", Fault, Error.what(), KeyHint(Error)));
    }
  }
}

// The machine of the boot after Previous: the board powered on again, GapSeconds after the
// previous boot ended, from its power-on state but for the CMOS, which the battery keeps, and
// the clock, which runs on: the RTC goes on from the previous boot through the gap.
std::unique_ptr<sim::Machine> NextBoot(const sim::BoardConfig &Board, const sim::Machine &Previous,
                                       uint64_t GapSeconds) {
  auto Next = std::make_unique<sim::Machine>(Board, Previous.NowNs() + GapSeconds * kNsPerSecond);
  Next->GetRtc().Continue(Previous.GetRtc());
  Next->GetCmos().LoadImage(Previous.GetCmos().Image());
  return Next;
}

}  // namespace

int RunBoot(const BootOptions &Options) {
  std::vector<std::string> Modules = Options.Modules;
  if (Modules.empty()) {
    Modules = hostpei::kDefaultModules;
  }
  for (const std::string &Name : Modules) {
    if (!ValidModuleName(Name)) {
      throw UsageError("--module: '" + Name + "' is not a module name (letters, digits, '_')");
    }
  }

  const uint64_t BudgetNs =
      Options.MaxTimeNs == 0 ? hostpei::kDefaultModuleBudgetNs : Options.MaxTimeNs;
  // A boot takes at most its modules' budgets: a module is stopped at its own.
  const unsigned __int128 BootNs = static_cast<unsigned __int128>(BudgetNs) * Modules.size();
  CheckClockRange(Options.Boots, BootNs > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(BootNs),
                  Options.GapSeconds, "--boots, --gap and --max-time");

  FileArguments Files;
  AddRunFiles(Files, Options.BoardFile, Options.IoLogFile, Options.TraceFile, Options.VcdFile);
  if (!Options.CmosFile.empty()) {
    Files.Update("--cmos", Options.CmosFile);
  }
  if (!Options.SetupFrom.empty()) {
    Files.Input("--setup-from", Options.SetupFrom);
  }
  if (!Options.FaultsFrom.empty()) {
    Files.Input("--faults-from", Options.FaultsFrom);
  }
  Files.Check();

  sim::BoardConfig Board = LoadBoardOrDefault(Options.BoardFile);
  if (!Options.SetupFrom.empty()) {
    const std::string Taken = TakeSetupFromImage(Board, Options.SetupFrom);
    std::cerr << "mcufw: " << Taken << '\n';
  }
  LayFaultOptions(Board, Options);
  // Each boot sees the board as faults.from_boot has it for that boot.
  auto Machine = std::make_unique<sim::Machine>(sim::BoardForBoot(Board, 1));
  // Every file the boot writes is open before it starts: one that cannot be written stops the
  // command now rather than after the boot, when its report would be lost.
  CmosFile Cmos(Options.CmosFile, *Machine);
  RunOutput IoLog(Options.IoLogFile, "I/O log");
  RunOutput Trace(Options.TraceFile, "trace");
  RunOutput Vcd(Options.VcdFile, "SMBus waveform");
  std::vector<sim::SmbusTransaction> BusTraffic;
  std::vector<BootReport> Reports;
  ControlValues Values;
  // The log and the trace go to their files as each boot runs; no machine keeps them.
  RunLog Log(IoLog.Given() ? &IoLog.Stream() : nullptr, Trace.Given() ? &Trace.Stream() : nullptr);
  for (unsigned Boot = 1; Boot <= Options.Boots; Boot++) {
    if (Boot > 1) {
      Machine = NextBoot(sim::BoardForBoot(Board, Boot), *Machine, Options.GapSeconds);
    }
    Log.Attach(*Machine);
    if (Boot > 1) {
      Machine->LogPei("boot", {{"number", Boot}});
    }
    Machine->Smbus().KeepTransactions(Vcd.Given());
    BoardState Before = CaptureState(*Machine);
    std::vector<hostpei::ModuleRun> Runs =
        hostpei::BootModules(*Machine, Modules, hostpei::DefaultModuleDirectory(), BudgetNs);
    Reports.push_back(MakeBootReport(*Machine, std::move(Runs), Before, Log));
    if (Boot == 1) {
      Values = ReadControlValues(Reports.back().Modules,
                                 hostpei::DefaultModuleDirectory().parent_path() / "images",
                                 MCU_CONTROL_VALUE);
    }
    Reports.back().Values = Values;
    const auto &Kept = Machine->Smbus().Transactions();
    BusTraffic.insert(BusTraffic.end(), Kept.begin(), Kept.end());
  }

  Vcd.Finish([&](std::ostream &Out) { WriteSmbusVcd(Out, BusTraffic); });
  Cmos.Save(*Machine);
  std::vector<std::string> WriteErrors;
  CommitOutputs(std::array{IoLog.File(), Trace.File(), Vcd.File(), Cmos.File()}, WriteErrors);

  const bool Clean = std::all_of(Reports.begin(), Reports.end(),
                                 [](const BootReport &Report) { return Report.Clean(); });
  const ProgressArea History = DecodeProgress(Machine->GetCmos().Image(), ModuleDigests());
  if (Options.Json && Reports.size() == 1) {
    std::cout << BootReportToJson(Reports[0]).dump(2) << '\n';
  } else if (Options.Json) {
    nlohmann::ordered_json Json = {{"boots", nlohmann::ordered_json::array()},
                                   {"result", Clean ? "pass" : "fail"}};
    for (const BootReport &Report : Reports) {
      Json["boots"].push_back(BootReportToJson(Report));
    }
    Json["history"] = ProgressToJson(History);
    std::cout << Json.dump(2) << '\n';
  } else if (Reports.size() == 1) {
    std::cout << BootReportToText(Reports[0]);
  } else {
    for (size_t Index = 0; Index < Reports.size(); Index++) {
      std::cout << fmt::format("=== Boot {} of {} ===\n", Index + 1, Reports.size())
                << BootReportToText(Reports[Index]) << '\n';
    }
    std::cout << fmt::format("Boot progress after boot {} of {}: {}\n", Reports.size(),
                             Reports.size(), Clean ? "every boot passed" : "a boot FAILED")
              << ProgressToText(History);
  }
  // Images of another control value than the tool's: the report judges a board they would not
  // give, which a user who built them with another MCU_CONTROL_VALUE should hear at once.
  if (const auto Differs = Values.Differs()) {
    std::cerr << "mcufw: warning: " << EscapeText(*Differs)
              << "; build the tool and the images with one MCU_CONTROL_VALUE\n";
  }
  for (const BootReport &Report : Reports) {
    for (const hostpei::ModuleRun &Run : Report.Modules) {
      if (!Run.Started) {
        std::cerr << "mcufw: " << EscapeText(Run.Error) << '\n';
        break;
      }
    }
  }
  const bool Written = ReportWriteErrors(WriteErrors);
  // A module image that could not be loaded (not one left out after a hung module) means the
  // boot did not run as asked: that says nothing about the board.
  const bool AllLoaded = std::all_of(Reports.begin(), Reports.end(), [](const BootReport &Report) {
    bool Hung = false;
    for (const hostpei::ModuleRun &Run : Report.Modules) {
      if (!Run.Started && !Hung) {
        return false;
      }
      Hung = Hung || Run.Hung;
    }
    return true;
  });
  if (!Written || !AllLoaded) {
    return kExitCouldNotRun;
  }
  return Clean ? kExitClean : kExitFailure;
}

void AddBootCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<BootOptions>();
  // Whatever stops the boot before its report (a board file that cannot be read or parsed, an
  // output that cannot be opened) is a run that could not be made, not a failed board.
  CLI::App *Command =
      Tool.AddCommand(Parent, "boot", "start modules on a board and report", [Options] {
        try {
          return RunBoot(*Options);
        } catch (const UsageError &) {
          throw;
        } catch (const std::exception &Error) {
          std::cerr << "mcufw: " << EscapeText(Error.what()) << '\n';
          return kExitCouldNotRun;
        }
      });
  AddRunFileOptions(*Command, Options->BoardFile, Options->IoLogFile, Options->TraceFile,
                    Options->VcdFile);
  Command->add_option("--module", Options->Modules,
                      "module to start, in order; repeatable (default: McuCmosGuardPei, "
                      "McuSetupPei)");
  AddCmosFileOption(*Command, Options->CmosFile, "after the boot");
  Command
      ->add_option("--boots", Options->Boots,
                   "boot N times in a row on one board, carrying CMOS and the clock (default 1)")
      ->transform(cli::Number(1000, "up to 1000"))
      ->check(CLI::Range(1u, 1000u));
  AddGapOption(*Command, Options->GapSeconds, "between two boots");
  AddMaxTimeOption(*Command, Options->MaxTimeNs, "each module");
  Command
      ->add_option("--setup-from", Options->SetupFrom,
                   "take \"Setup\" from this flash image's variable store (its live copy)")
      ->check(cli::FilePath());
  Command
      ->add_option("--faults-from", Options->FaultsFrom,
                   "lay the fault keys of this board file over the board (a fault-matrix board "
                   "over a captured one)")
      ->check(cli::FilePath());
  Command->add_option("--fault", Options->Faults,
                      "KEY=VALUE: set a fault key over the board, after --faults-from; "
                      "repeatable (faults.acpi_timer=stopped, mcu.read_only_registers=0x0F)");
  Command->add_flag("--json", Options->Json, "print the report as JSON");
}

}  // namespace mcufw
