// mcufw table run: a table through the real engine on the simulated board.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Sim/Machine.h"
#include "Tools/Common/CommandLine.h"
#include "Tools/Mcufw/BootReport.h"
#include "Tools/Mcufw/CommandOptions.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/RunLog.h"
#include "Tools/Mcufw/SmbusWaveform.h"
#include "Tools/Mcufw/TableText.h"
#include "Tools/Mcufw/TimeBudget.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

// Virtual time a table may run before it is stopped as hung, as for a module of a boot.
constexpr uint64_t kDefaultTableBudgetNs = 10'000'000'000;

// Parameter indices beyond this are refused rather than allocated.
constexpr uint64_t kMaxParamIndex = 0xFFFF;

using ParamMap = std::map<uint32_t, uint64_t>;

ParamMap ParseParams(const std::vector<std::string> &Texts) {
  ParamMap Params;
  for (const std::string &Text : Texts) {
    size_t Equals = Text.find('=');
    std::optional<uint64_t> Index, Value;
    if (Equals != std::string::npos) {
      Index = ParseTableNumber(std::string_view(Text).substr(0, Equals));
      Value = ParseTableNumber(std::string_view(Text).substr(Equals + 1));
    }
    if (!Index || !Value || *Index > kMaxParamIndex) {
      throw UsageError(fmt::format("--param: '{}' is not N=VALUE (N at most {}, VALUE 64 bits)",
                                   Text, kMaxParamIndex));
    }
    if (!Params.emplace(static_cast<uint32_t>(*Index), *Value).second) {
      throw UsageError(fmt::format("--param: index {} given twice", *Index));
    }
  }
  return Params;
}

bool IsParamRecord(std::span<const uint8_t> Table, uint32_t Offset, uint8_t OpSet) {
  uint8_t Kind = Table[Offset] & RTBL_FLAGS_KIND_MASK;
  uint16_t Op = static_cast<uint16_t>(Table[Offset + RTBL_OP_OFFSET] |
                                      Table[Offset + RTBL_OP_OFFSET + 1] << 8);
  return OpSet != 0 && Kind != RTBL_KIND_DELAY &&
         (Op & RTBL_OP_MASK_LOW) == RTBL_OP_WRITE_AND_OR_PARAM;
}

// Each Param record of the run must find its element: the handler does not test ParamIndex
// against the table's length.
void CheckParamIndices(std::span<const uint8_t> Table, uint8_t OpSet, const ParamMap &Params) {
  for (uint32_t Offset = 0; Offset < Table.size() && RecordProblem(Table, Offset).empty();
       Offset += RtblRecordSize(Table[Offset])) {
    if (!IsParamRecord(Table, Offset, OpSet)) {
      continue;
    }
    uint32_t Size = RtblRecordSize(Table[Offset]);
    uint32_t Index = 0;
    for (unsigned Byte = 0; Byte < 4; Byte++) {
      Index |= static_cast<uint32_t>(Table[Offset + RtblParamIndexOffset(Size) + Byte])
               << (8 * Byte);
    }
    if (!Params.contains(Index)) {
      throw std::runtime_error(fmt::format(
          "--param: the Param record at offset {} reads parameter {}, which is not given", Offset,
          Index));
    }
  }
}

struct TableRun {
  std::string Runner;
  uint8_t OpSet;
  std::optional<bool> Returned;
  std::optional<RTBL_RESULT> Result;
};

std::string Hex(uint64_t Value, unsigned Digits) {
  return fmt::format("0x{:0{}X}", Value, Digits);
}

// The trace pieces joined and cut at line ends; the formatter writes a line feed as CR LF.
std::vector<std::string> TraceLines(const std::vector<std::string> &Pieces) {
  std::string All;
  for (const std::string &Piece : Pieces) {
    All += Piece;
  }
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < All.size()) {
    size_t End = All.find('\n', Start);
    std::string Line = All.substr(Start, End == std::string::npos ? End : End - Start);
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Lines.push_back(Line);
    Start = End == std::string::npos ? All.size() : End + 1;
  }
  return Lines;
}

}  // namespace

int RunTableRun(const TableRunOptions &Options) {
  ParamMap Params = ParseParams(Options.Params);
  const uint64_t BudgetNs =
      Options.MaxTime.empty() ? kDefaultTableBudgetNs : ParseMaxTime(Options.MaxTime);
  FileArguments Files;
  Files.Input("run FILE", Options.TableFile);
  AddRunFiles(Files, Options.BoardFile, Options.IoLogFile, Options.TraceFile, Options.VcdFile);
  Files.Check();
  std::vector<uint8_t> Table = ReadTableFile(Options.TableFile);
  if (Table.size() > UINT32_MAX) {
    throw std::runtime_error(Options.TableFile + ": a table is at most 4 GiB");
  }
  const uint8_t OpSet = Options.Checked ? 0 : 1;
  std::vector<uint64_t> ParamTable;
  if (!Params.empty()) {
    CheckParamIndices(Table, OpSet, Params);
    ParamTable.assign(Params.rbegin()->first + 1, 0);
    for (const auto &[Index, Value] : Params) {
      ParamTable[Index] = Value;
    }
  }

  sim::Machine Machine(LoadBoardOrDefault(Options.BoardFile));
  RunOutput IoLog(Options.IoLogFile, "I/O log");
  RunOutput Trace(Options.TraceFile, "trace");
  RunOutput Vcd(Options.VcdFile, "SMBus waveform");
  Machine.Smbus().KeepTransactions(Vcd.Given());
  RunLog Log(IoLog.Given() ? &IoLog.Stream() : nullptr, Trace.Given() ? &Trace.Stream() : nullptr);
  Log.Attach(Machine);
  BoardState Before = CaptureState(Machine);
  TableRun Run{Options.Checked ? "RtblRunTableChecked" : "RtblRunTable", OpSet, {}, {}};
  RTBL_RESULT Result{0, 0};
  bool Hung = false;
  std::vector<sim::IoLogEntry> LastAccesses;
  Machine.SetDeadline(BudgetNs);
  try {
    sim::ScopedMachine Use(Machine);
    const uint32_t Size = static_cast<uint32_t>(Table.size());
    if (!ParamTable.empty()) {
      Run.Runner = "handlers with the parameter table";
      // The runners' loop, with the parameter table that the module's runners never pass.
      bool Ok = RtblRunRecords(Table.data(), Size, OpSet, Options.Checked ? &Result : nullptr,
                               ParamTable.data()) == TRUE;
      if (Options.Checked) {
        Run.Returned = Ok;
      }
    } else if (Options.Checked) {
      Run.Returned = RtblRunTableChecked(Table.data(), Size, &Result) == TRUE;
    } else {
      RtblRunTable(Table.data(), Size);
    }
  } catch (const sim::DeadlinePassed &) {
    // Stopped inside the engine: it returned nothing, and its result is not one.
    Hung = true;
    Run.Returned.reset();
    LastAccesses = Machine.RecentEntries();
  }
  Machine.SetDeadline(sim::Machine::kNoDeadline);
  if (Options.Checked && !Hung) {
    Run.Result = Result;
  }
  BoardState After = CaptureState(Machine);

  std::vector<std::string> WriteErrors;
  IoLog.Finish([](std::ostream &) {}, WriteErrors);
  Trace.Finish([](std::ostream &) {}, WriteErrors);
  Vcd.Finish([&](std::ostream &Out) { WriteSmbusVcd(Out, Machine.Smbus().Transactions()); },
             WriteErrors);

  const std::vector<sim::IoLogEntry> &Smbus = Log.Smbus();
  const sim::Counters &Counts = Machine.Count();
  const bool Pass = !Hung && Run.Returned.value_or(true) && Machine.FaultCount() == 0;

  if (Options.Json) {
    nlohmann::ordered_json Json;
    Json["table"] = Options.TableFile;
    Json["bytes"] = Table.size();
    Json["board"] = Machine.Board().Name;
    Json["runner"] = Run.Runner;
    Json["op_set"] = Run.OpSet;
    for (const auto &[Index, Value] : Params) {
      Json["parameters"][std::to_string(Index)] = Hex(Value, 16);
    }
    Json["returned"] = Run.Returned ? nlohmann::ordered_json(*Run.Returned) : nullptr;
    Json["result"] = Run.Result ? nlohmann::ordered_json{{"low", Hex(Run.Result->Low, 8)},
                                                         {"high", Hex(Run.Result->High, 8)}}
                                : nlohmann::ordered_json(nullptr);
    Json["pass"] = Pass;
    Json["hung"] = Hung;
    Json["budget_ns"] = BudgetNs;
    if (Hung) {
      Json["last_accesses"] = LastAccessesToJson(LastAccesses);
    }
    Json["smbus"] = nlohmann::ordered_json::array();
    for (const sim::IoLogEntry &Entry : Smbus) {
      Json["smbus"].push_back(SmbusTransactionToJson(Entry));
    }
    Json["mcu"] = McuChangesToJson(Before, After);
    Json["trace"] = Machine.Trace();
    Json["counts"] = {{"port_accesses", Counts.PortAccesses},
                      {"pci_probes", Counts.PciConfigAccesses},
                      {"smbus_transactions", Counts.SmbusTransactions},
                      {"memory_accesses", Counts.MemoryAccesses},
                      {"msr_accesses", Counts.MsrAccesses},
                      {"unclaimed_accesses", Counts.UnclaimedAccesses}};
    Json["virtual_time_ns"] = Machine.NowNs();
    Json["faults"] = Machine.Faults();
    Json["unclaimed"] = Machine.Unclaimed();
    std::cout << Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    const bool Written = ReportWriteErrors(WriteErrors);
    return Pass && Written ? kExitClean : kExitFailure;
  }

  std::string Out =
      fmt::format("Table {} ({} bytes) on board \"{}\": {}\n", EscapeText(Options.TableFile),
                  Table.size(), EscapeText(Machine.Board().Name), Pass ? "pass" : "FAIL");
  Out += fmt::format("  runner      {} (op set {})\n", Run.Runner, Run.OpSet);
  if (!Params.empty()) {
    for (const auto &[Index, Value] : Params) {
      Out += fmt::format("  parameter   [{}] = {}\n", Index, Hex(Value, 16));
    }
  }
  if (Hung) {
    Out += fmt::format(
        "  returned    nothing: HUNG, not returned within {} of virtual time; last "
        "accesses:\n",
        DurationText(BudgetNs));
    for (const std::string &Line : LastAccessLines(LastAccesses)) {
      Out += "    " + Line + "\n";
    }
  } else if (Run.Returned) {
    Out += fmt::format("  returned    {}\n", *Run.Returned ? "TRUE" : "FALSE");
    Out += fmt::format("  RTBL_RESULT Low {} High {}\n", Hex(Run.Result->Low, 8),
                       Hex(Run.Result->High, 8));
  } else {
    Out += "  returned    nothing (outcomes not looked at, no RTBL_RESULT)\n";
  }

  Out += fmt::format(
      "\nSMBus transactions ({}{})\n", Log.SmbusCount(),
      Log.SmbusCount() > Smbus.size() ? fmt::format(", the first {} listed", Smbus.size()) : "");
  for (const sim::IoLogEntry &Entry : Smbus) {
    Out += "  " + SmbusTransactionToText(Entry) + "\n";
  }
  Out += McuChangesToText(Before, After);
  Out += fmt::format("\nTrace ({} messages{})\n", Machine.TraceCount(),
                     Machine.TraceCount() > Machine.Trace().size()
                         ? fmt::format(", the first {} shown", Machine.Trace().size())
                         : "");
  for (const std::string &Line : TraceLines(Machine.Trace())) {
    Out += "  " + EscapeText(Line) + "\n";
  }
  Out += "\nCounts\n";
  Out += fmt::format("  port accesses       {}\n", Counts.PortAccesses);
  Out += fmt::format("  PCI probes          {}\n", Counts.PciConfigAccesses);
  Out += fmt::format("  SMBus transactions  {}\n", Counts.SmbusTransactions);
  Out += fmt::format("  memory accesses     {}\n", Counts.MemoryAccesses);
  Out += fmt::format("  MSR accesses        {}\n", Counts.MsrAccesses);
  Out += fmt::format("  unclaimed accesses  {}\n", Counts.UnclaimedAccesses);
  Out += fmt::format("  virtual time        {} ns\n", Machine.NowNs());
  Out += FaultsToText(Machine.Faults(), Machine.Unclaimed());
  std::cout << Out;
  const bool Written = ReportWriteErrors(WriteErrors);
  return Pass && Written ? kExitClean : kExitFailure;
}

void AddTableRunCommand(toolfiles::CommandLine &Tool, CLI::App &Table) {
  auto Options = std::make_shared<TableRunOptions>();
  CLI::App *Command =
      Tool.AddCommand(Table, "run", "run a table through the engine on a simulated board",
                      [Options] { return RunTableRun(*Options); });
  Command->add_option("FILE", Options->TableFile, "table text (.rtbl) or bytes")
      ->required()
      ->check(toolfiles::FilePath());
  AddRunFileOptions(*Command, Options->BoardFile, Options->IoLogFile, Options->TraceFile,
                    Options->VcdFile);
  Command->add_flag("--checked", Options->Checked,
                    "RtblRunTableChecked (high op-code set, result) instead of RtblRunTable");
  Command->add_option("--param", Options->Params,
                      "N=VALUE, element N of a parameter table; repeatable (the handlers are "
                      "then called directly, since the runners pass none)");
  AddMaxTimeOption(*Command, Options->MaxTime, "the table");
  Command->add_flag("--json", Options->Json, "print the report as JSON");
}

}  // namespace mcufw
