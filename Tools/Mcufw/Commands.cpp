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
  // The empty name needs its own test, because all_of is true for an empty range. The ranges are
  // spelled out instead of using isalnum, whose answer depends on the locale.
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

  FileArguments Files;
  AddRunFiles(Files, Options.BoardFile, Options.IoLogFile, Options.TraceFile, Options.VcdFile);
  if (!Options.CmosFile.empty()) {
    Files.Update("--cmos", Options.CmosFile);
  }
  Files.Check();

  sim::Machine Machine(LoadBoardOrDefault(Options.BoardFile));
  // Every file the boot writes is open before it starts: one that cannot be written stops the
  // command now rather than after the boot, when its report would be lost.
  CmosFile Cmos(Options.CmosFile, Machine);
  RunOutput IoLog(Options.IoLogFile, "I/O log");
  RunOutput Trace(Options.TraceFile, "trace");
  RunOutput Vcd(Options.VcdFile, "SMBus waveform");
  Machine.Smbus().KeepTransactions(Vcd.Given());
  BoardState Before = CaptureState(Machine);
  std::vector<hostpei::ModuleRun> Runs =
      hostpei::BootModules(Machine, Modules, hostpei::DefaultModuleDirectory());
  BootReport Report = MakeBootReport(Machine, std::move(Runs), Before);

  std::vector<std::string> WriteErrors;
  IoLog.Finish([&](std::ostream &Out) { Machine.WriteIoLog(Out); }, WriteErrors);
  Trace.Finish([&](std::ostream &Out) { WriteTrace(Out, Machine.Trace()); }, WriteErrors);
  Vcd.Finish([&](std::ostream &Out) { WriteSmbusVcd(Out, Machine.Smbus().Transactions()); },
             WriteErrors);
  Cmos.Save(Machine, WriteErrors);

  if (Options.Json) {
    std::cout << BootReportToJson(Report).dump(2) << '\n';
  } else {
    std::cout << BootReportToText(Report);
  }
  for (const hostpei::ModuleRun &Run : Report.Modules) {
    if (!Run.Started) {
      std::cerr << "mcufw: " << EscapeText(Run.Error) << '\n';
    }
  }
  const bool Written = ReportWriteErrors(WriteErrors);
  return Report.Clean() && Written ? kExitClean : kExitFailure;
}

int RunBoard(const BoardOptions &Options) {
  // The two sides are equal exactly when both are given (true == true) or neither is (false ==
  // false), and both cases are refused.
  if (Options.Default == !Options.BoardFile.empty()) {
    throw UsageError("board: give either --default or a board FILE");
  }
  FileArguments Files;
  if (!Options.BoardFile.empty()) {
    Files.Input("board FILE", Options.BoardFile);
  }
  Files.Check();
  sim::BoardConfig Board = LoadBoardOrDefault(Options.BoardFile);
  std::cout << sim::BoardToJson(Board).dump(2) << '\n';
  return kExitClean;
}

}  // namespace mcufw
