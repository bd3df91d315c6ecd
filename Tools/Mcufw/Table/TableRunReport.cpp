#include "Tools/Mcufw/Table/TableRunReport.h"

#include <fmt/format.h>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {
namespace {

using cli::EscapeText;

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

void FinishTableRunReport(TableRunReport &Report, const sim::Machine &Machine, const RunLog &Log) {
  Report.Board = Machine.Board().Name;
  Report.After = CaptureState(Machine);
  Report.SmbusTransactions = Log.Smbus();
  Report.SmbusCount = Log.SmbusCount();
  Report.Trace = Machine.Trace();
  Report.TraceCount = Machine.TraceCount();
  Report.Counts = Machine.Count();
  Report.TimeNs = Machine.NowNs();
  Report.FaultCount = Machine.FaultCount();
  Report.Findings = Log.Findings();
}

nlohmann::ordered_json TableRunReportToJson(const TableRunReport &Report) {
  nlohmann::ordered_json Json;
  Json["table"] = Report.TableFile;
  Json["bytes"] = Report.Bytes;
  Json["board"] = Report.Board;
  Json["runner"] = Report.Runner;
  Json["op_set"] = Report.OpSet;
  for (const auto &[Index, Value] : Report.Params) {
    Json["parameters"][std::to_string(Index)] = Hex(Value, 16);
  }
  Json["returned"] = Report.Returned ? nlohmann::ordered_json(*Report.Returned) : nullptr;
  if (Report.Returned == false) {
    Json["failed_record"] = {
        {"at", Report.FailedAt}, {"offset", Report.FailedOffset}, {"record", Report.FailedRecord}};
  }
  Json["result"] = Report.Result ? nlohmann::ordered_json{{"low", Hex(Report.Result->Low, 8)},
                                                          {"high", Hex(Report.Result->High, 8)}}
                                 : nlohmann::ordered_json(nullptr);
  Json["pass"] = Report.Pass();
  Json["hung"] = Report.Hung;
  Json["budget_ns"] = Report.BudgetNs;
  if (Report.Hung) {
    Json["last_accesses"] = LastAccessesToJson(Report.LastAccesses);
  }
  Json["smbus"] = nlohmann::ordered_json::array();
  for (const sim::IoLogEntry &Entry : Report.SmbusTransactions) {
    Json["smbus"].push_back(SmbusTransactionToJson(Entry));
  }
  Json["mcu"] = McuChangesToJson(Report.Before, Report.After);
  Json["trace"] = Report.Trace;
  Json["counts"] = {{"port_accesses", Report.Counts.PortAccesses},
                    {"pci_probes", Report.Counts.PciConfigAccesses},
                    {"smbus_transactions", Report.Counts.SmbusTransactions},
                    {"memory_accesses", Report.Counts.MemoryAccesses},
                    {"msr_accesses", Report.Counts.MsrAccesses},
                    {"unclaimed_accesses", Report.Counts.UnclaimedAccesses}};
  Json["virtual_time_ns"] = Report.TimeNs;
  Json["faults"] = FaultGroupsToJson(Report.Findings);
  Json["unclaimed"] = UnclaimedToJson(Report.Findings);
  return Json;
}

std::string TableRunReportToText(const TableRunReport &Report) {
  std::string Out =
      fmt::format("Table {} ({} bytes) on board {}: {}\n", cli::QuotedText(Report.TableFile),
                  Report.Bytes, cli::QuotedText(Report.Board), Report.Pass() ? "pass" : "FAIL");
  Out += fmt::format("  runner      {} (op set {})\n", Report.Runner, Report.OpSet);
  if (!Report.Params.empty()) {
    for (const auto &[Index, Value] : Report.Params) {
      Out += fmt::format("  parameter   [{}] = {}\n", Index, Hex(Value, 16));
    }
  }
  if (Report.Hung) {
    Out += fmt::format(
        "  returned    nothing: HUNG, not returned within {} of virtual time; last "
        "accesses:\n",
        DurationText(Report.BudgetNs));
    for (const std::string &Line : LastAccessLines(Report.LastAccesses)) {
      Out += "    " + Line + "\n";
    }
  } else if (Report.Returned) {
    Out += fmt::format("  returned    {}\n", *Report.Returned ? "TRUE" : "FALSE");
    if (!*Report.Returned) {
      Out += fmt::format("  failed at   {}: offset {}: {}\n", EscapeText(Report.FailedAt),
                         Report.FailedOffset, EscapeText(Report.FailedRecord));
    }
    Out += fmt::format("  RTBL_RESULT Low {} High {}\n", Hex(Report.Result->Low, 8),
                       Hex(Report.Result->High, 8));
  } else {
    Out += "  returned    nothing (outcomes not looked at, no RTBL_RESULT)\n";
  }

  Out += fmt::format("\nSMBus transactions ({}{})\n", Report.SmbusCount,
                     Report.SmbusCount > Report.SmbusTransactions.size()
                         ? fmt::format(", the first {} listed", Report.SmbusTransactions.size())
                         : "");
  for (const sim::IoLogEntry &Entry : Report.SmbusTransactions) {
    Out += "  " + SmbusTransactionToText(Entry) + "\n";
  }
  Out += McuChangesToText(Report.Before, Report.After);
  Out += fmt::format("\nTrace ({} messages{})\n", Report.TraceCount,
                     Report.TraceCount > Report.Trace.size()
                         ? fmt::format(", the first {} shown", Report.Trace.size())
                         : "");
  for (const std::string &Line : TraceLines(Report.Trace)) {
    Out += "  " + EscapeText(Line) + "\n";
  }
  Out += "\nCounts\n";
  Out += fmt::format("  port accesses       {}\n", Report.Counts.PortAccesses);
  Out += fmt::format("  PCI probes          {}\n", Report.Counts.PciConfigAccesses);
  Out += fmt::format("  SMBus transactions  {}\n", Report.Counts.SmbusTransactions);
  Out += fmt::format("  memory accesses     {}\n", Report.Counts.MemoryAccesses);
  Out += fmt::format("  MSR accesses        {}\n", Report.Counts.MsrAccesses);
  Out += fmt::format("  unclaimed accesses  {}\n", Report.Counts.UnclaimedAccesses);
  Out += fmt::format("  virtual time        {} ns\n", Report.TimeNs);
  Out += FindingsFaultsToText(Report.Findings, Report.FaultCount, Report.Counts.UnclaimedAccesses);
  return Out;
}

}  // namespace mcufw
