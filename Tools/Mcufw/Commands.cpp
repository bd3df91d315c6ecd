#include "Tools/Mcufw/Commands.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "HostPei/Boot.h"
#include "Sim/Board.h"
#include "Sim/Machine.h"
#include "Tools/Mcufw/BootReport.h"
#include "Tools/Mcufw/SmbusWaveform.h"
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

  sim::Machine Machine(LoadBoardOrDefault(Options.BoardFile));
  if (!Options.CmosFile.empty() && std::filesystem::exists(Options.CmosFile)) {
    Machine.GetCmos().Load(Options.CmosFile);
  }
  Machine.Smbus().KeepTransactions(!Options.VcdFile.empty());
  BoardState Before = CaptureState(Machine);
  std::vector<hostpei::ModuleRun> Runs =
      hostpei::BootModules(Machine, Modules, hostpei::DefaultModuleDirectory());
  BootReport Report = MakeBootReport(Machine, std::move(Runs), Before);

  if (!Options.IoLogFile.empty()) {
    std::ofstream Out = OpenOutputFile(Options.IoLogFile, "I/O log");
    Machine.WriteIoLog(Out);
  }
  if (!Options.TraceFile.empty()) {
    WriteTraceFile(Options.TraceFile, Machine.Trace());
  }
  if (!Options.VcdFile.empty()) {
    std::ofstream Out = OpenOutputFile(Options.VcdFile, "SMBus waveform");
    WriteSmbusVcd(Out, Machine.Smbus().Transactions());
  }
  if (!Options.CmosFile.empty()) {
    Machine.GetCmos().Save(Options.CmosFile);
  }

  if (Options.Json) {
    std::cout << BootReportToJson(Report).dump(2) << '\n';
  } else {
    std::cout << BootReportToText(Report);
  }
  for (const hostpei::ModuleRun &Run : Report.Modules) {
    if (!Run.Started) {
      std::cerr << "mcufw: " << Run.Error << '\n';
    }
  }
  return Report.Clean() ? kExitClean : kExitFailure;
}

int RunBoard(const BoardOptions &Options) {
  if (Options.Default == !Options.BoardFile.empty()) {
    throw UsageError("board: give either --default or a board FILE");
  }
  sim::BoardConfig Board = LoadBoardOrDefault(Options.BoardFile);
  std::cout << sim::BoardToJson(Board).dump(2) << '\n';
  return kExitClean;
}

}  // namespace mcufw
