// mcufw table run: a table through the real engine on the simulated board.
#include <algorithm>
#include <array>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "HostPei/Boot.h"
#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Sim/Machine.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Mcufw/CommandOptions.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Run/BoardRun.h"
#include "Tools/Mcufw/Run/RunLog.h"
#include "Tools/Mcufw/Run/SmbusWaveform.h"
#include "Tools/Mcufw/Run/TimeBudget.h"
#include "Tools/Mcufw/Table/TableRunReport.h"
#include "Tools/Mcufw/Table/TableText.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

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
  uint16_t Op = flash::Get16(&Table[Offset + RTBL_OP_OFFSET]);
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

// "FILE: line L" of the record at Offset, or "FILE" for a table of bytes.
std::string RecordPlace(const std::string &File, const std::vector<AssembledRecord> &Records,
                        uint32_t Offset) {
  auto Found = std::lower_bound(
      Records.begin(), Records.end(), Offset,
      [](const AssembledRecord &Record, uint32_t At) { return Record.Offset < At; });
  if (Found != Records.end() && Found->Offset == Offset) {
    return fmt::format("{}: line {}", File, Found->Line);
  }
  return File;
}

// A run refuses a table with records that do nothing under its op-code set (a table written
// for the other runner would otherwise pass with nothing done) and warns of SMBus addresses
// that are not the 8-bit form, before anything runs.
void CheckRunOrRefuse(const std::string &File, std::span<const uint8_t> Table,
                      const std::vector<AssembledRecord> &Records, RTBL_OP_SET OpSet) {
  const TableFinding *FirstError = nullptr;
  size_t Errors = 0;
  const std::vector<TableFinding> Findings = CheckRun(Table, OpSet);
  for (const TableFinding &Finding : Findings) {
    if (Finding.Error) {
      FirstError = FirstError == nullptr ? &Finding : FirstError;
      Errors++;
    } else {
      std::cerr << fmt::format("mcufw: warning: {}: {}\n",
                               EscapeText(RecordPlace(File, Records, Finding.Offset)),
                               Finding.Text);
    }
  }
  if (FirstError != nullptr) {
    throw std::runtime_error(fmt::format(
        "{}: {}{}", RecordPlace(File, Records, FirstError->Offset), FirstError->Text,
        Errors > 1 ? fmt::format(" (and {} more records that do nothing)", Errors - 1) : ""));
  }
}

}  // namespace

int RunTableRun(const TableRunOptions &Options) {
  ParamMap Params = ParseParams(Options.Params);
  // A table may run as long as a module of a boot before it is stopped as hung.
  const uint64_t BudgetNs =
      Options.MaxTimeNs == 0 ? hostpei::kDefaultModuleBudgetNs : Options.MaxTimeNs;
  FileArguments Files;
  Files.Input("run FILE", Options.TableFile);
  AddRunFiles(Files, Options.BoardFile, Options.IoLogFile, Options.TraceFile, Options.VcdFile);
  Files.Check();
  std::vector<AssembledRecord> Records;
  std::vector<uint8_t> Table = ReadTableFile(Options.TableFile, &Records);
  if (Table.size() > UINT32_MAX) {
    throw std::runtime_error(Options.TableFile + ": a table is at most 4 GiB");
  }
  const RTBL_OP_SET OpSet = Options.Checked ? RTBL_OP_SET_HIGH : RTBL_OP_SET_LOW;
  CheckRunOrRefuse(Options.TableFile, Table, Records, OpSet);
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
  Report.Run.Before = CaptureState(Machine);
  RTBL_RESULT Result{0, 0};
  uint32_t Stopped = 0;
  Machine.SetDeadline(BudgetNs);
  try {
    sim::ScopedMachine Use(Machine);
    const uint32_t Size = static_cast<uint32_t>(Table.size());
    if (!ParamTable.empty()) {
      Report.Runner = "RtblRunRecords with the parameter table";
      // The runners' own loop, with the parameter table that the module's runners never pass.
      bool Ok = RtblRunRecords(Table.data(), Size, OpSet, Options.Checked ? &Result : nullptr,
                               ParamTable.data(), &Stopped) == TRUE;
      if (Options.Checked) {
        Report.Returned = Ok;
      }
    } else if (Options.Checked) {
      // RtblRunTableChecked is this call; made through the loop itself, the run also says at
      // which record it stopped.
      Report.Returned =
          RtblRunRecords(Table.data(), Size, RTBL_OP_SET_HIGH, &Result, nullptr, &Stopped) == TRUE;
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
  if (Report.Returned == false) {
    // The record the checked run failed at: its place, and its text when it can be read.
    Report.FailedAt = RecordPlace(Options.TableFile, Records, Stopped);
    Report.FailedOffset = Stopped;
    if (Stopped < Table.size() && RecordProblem(Table, Stopped).empty()) {
      Report.FailedRecord = DisassembleRecord(
          std::span<const uint8_t>(Table).subspan(Stopped, RtblRecordSize(Table[Stopped])));
    } else {
      Report.FailedRecord = Stopped < Table.size() ? RecordProblem(Table, Stopped) : "empty table";
    }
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

void AddTableRunCommand(cli::CommandLine &Tool, CLI::App &Table) {
  auto Options = std::make_shared<TableRunOptions>();
  CLI::App *Command =
      Tool.AddCommand(Table, "run", "run a table through the engine on a simulated board",
                      [Options] { return RunTableRun(*Options); });
  Command->add_option("FILE", Options->TableFile, "table text (.rtbl) or bytes")
      ->required()
      ->check(cli::FilePath());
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
