// mcufw table run: a table through the real engine on the simulated board.
#include <algorithm>
#include <array>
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
#include "Tools/Mcufw/TableRunReport.h"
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

bool IsParamRecord(std::span<const uint8_t> Table, uint32_t Offset, RTBL_OP_SET OpSet) {
  uint8_t Kind = Table[Offset] & RTBL_FLAGS_KIND_MASK;
  uint16_t Op = static_cast<uint16_t>(Table[Offset + RTBL_OP_OFFSET] |
                                      Table[Offset + RTBL_OP_OFFSET + 1] << 8);
  return RtblIsLowSet(OpSet) && Kind != RTBL_KIND_DELAY &&
         (Op & RTBL_OP_MASK_LOW) == RTBL_OP_WRITE_AND_OR_PARAM;
}

// Each Param record of the run must find its element: the handler does not test ParamIndex
// against the table's length.
void CheckParamIndices(std::span<const uint8_t> Table, RTBL_OP_SET OpSet, const ParamMap &Params) {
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

}  // namespace

int RunTableRun(const TableRunOptions &Options) {
  ParamMap Params = ParseParams(Options.Params);
  const uint64_t BudgetNs = Options.MaxTimeNs == 0 ? kDefaultTableBudgetNs : Options.MaxTimeNs;
  FileArguments Files;
  Files.Input("run FILE", Options.TableFile);
  AddRunFiles(Files, Options.BoardFile, Options.IoLogFile, Options.TraceFile, Options.VcdFile);
  Files.Check();
  std::vector<uint8_t> Table = ReadTableFile(Options.TableFile);
  if (Table.size() > UINT32_MAX) {
    throw std::runtime_error(Options.TableFile + ": a table is at most 4 GiB");
  }
  const RTBL_OP_SET OpSet = Options.Checked ? RTBL_OP_SET_HIGH : RTBL_OP_SET_LOW;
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
  TableRunReport Report;
  Report.TableFile = Options.TableFile;
  Report.Bytes = Table.size();
  Report.Runner = Options.Checked ? "RtblRunTableChecked" : "RtblRunTable";
  Report.OpSet = static_cast<uint8_t>(OpSet);
  Report.Params = Params;
  Report.BudgetNs = BudgetNs;
  Report.Before = CaptureState(Machine);
  RTBL_RESULT Result{0, 0};
  Machine.SetDeadline(BudgetNs);
  try {
    sim::ScopedMachine Use(Machine);
    const uint32_t Size = static_cast<uint32_t>(Table.size());
    if (!ParamTable.empty()) {
      Report.Runner = "RtblRunRecords with the parameter table";
      // The runners' own loop, with the parameter table that the module's runners never pass.
      bool Ok = RtblRunRecords(Table.data(), Size, OpSet, Options.Checked ? &Result : nullptr,
                               ParamTable.data(), nullptr) == TRUE;
      if (Options.Checked) {
        Report.Returned = Ok;
      }
    } else if (Options.Checked) {
      Report.Returned = RtblRunTableChecked(Table.data(), Size, &Result) == TRUE;
    } else {
      RtblRunTable(Table.data(), Size);
    }
  } catch (const sim::DeadlinePassed &) {
    // Stopped inside the engine: it returned nothing, and its result is not one.
    Report.Hung = true;
    Report.Returned.reset();
    Report.LastAccesses = Machine.RecentEntries();
  }
  Machine.SetDeadline(sim::Machine::kNoDeadline);
  if (Options.Checked && !Report.Hung) {
    Report.Result = Result;
  }

  Vcd.Finish([&](std::ostream &Out) { WriteSmbusVcd(Out, Machine.Smbus().Transactions()); });
  std::vector<std::string> WriteErrors;
  CommitOutputs(std::array{IoLog.File(), Trace.File(), Vcd.File()}, WriteErrors);

  FinishTableRunReport(Report, Machine, Log);
  if (Options.Json) {
    std::cout << TableRunReportToJson(Report).dump(2, ' ', false,
                                                   nlohmann::json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << TableRunReportToText(Report);
  }
  const bool Written = ReportWriteErrors(WriteErrors);
  return Report.Pass() && Written ? kExitClean : kExitFailure;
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
                      "N=VALUE, element N of a parameter table; repeatable (the table then "
                      "runs through RtblRunRecords, since the two runners pass none)");
  AddMaxTimeOption(*Command, Options->MaxTimeNs, "the table");
  Command->add_flag("--json", Options->Json, "print the report as JSON");
}

}  // namespace mcufw
