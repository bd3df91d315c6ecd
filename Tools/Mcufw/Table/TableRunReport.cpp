/*
 * Completes the record of a table run and renders it as JSON or as text. FinishTableRunReport has
 * to run first, once the machine has stopped, because it fills in the board's state, the counts
 * and the trace that the two renderers read. The renderers change nothing and distinguish three
 * endings: the run hung, the runner returned a value, or it returned nothing.
 */
#include "Tools/Mcufw/Table/TableRunReport.h"

#include <fmt/format.h>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {
namespace {

using cli::EscapeText;

// Digits is a minimum width that does not count the "0x": 0x1F with 8 digits gives "0x0000001F". A
// longer value is not cut.
std::string Hex(uint64_t Value, unsigned Digits) {
  return fmt::format("0x{:0{}X}", Value, Digits);
}

// The trace pieces joined and cut at line ends; the formatter writes a line feed as CR LF.
std::vector<std::string> TraceLines(const std::vector<std::string> &Pieces) {
  // The pieces are joined first because a line may begin in one piece and end in another.
  std::string All;
  for (const std::string &Piece : Pieces) {
    All += Piece;
  }
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < All.size()) {
    size_t End = All.find('\n', Start);
    // Text after the last line feed still makes a line: End is then npos, which as a length takes
    // the rest. "a\r\nb" gives "a" and "b". A line feed at the very end adds no empty line, while
    // a blank line in between is kept.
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
  // The state from before the run must already be in Report.Run.Before. It is handed to the call,
  // which finishes before the assignment replaces the whole of Report.Run.
  Report.Run = RecordBoardRun(Machine, Report.Run.Before, Log);
  Report.Trace = Machine.Trace();
  Report.TraceCount = Machine.TraceCount();
}

nlohmann::ordered_json TableRunReportToJson(const TableRunReport &Report) {
  nlohmann::ordered_json Json;
  Json["table"] = Report.TableFile;
  Json["bytes"] = Report.Bytes;
  Json["board"] = Report.Run.Board;
  Json["runner"] = Report.Runner;
  Json["op_set"] = Report.OpSet;
  // The "parameters" key comes into being with the first element, so a run without parameters has
  // no such key. Values are written as hexadecimal strings of 16 digits, the full width of 64
  // bits.
  for (const auto &[Index, Value] : Report.Params) {
    Json["parameters"][std::to_string(Index)] = Hex(Value, 16);
  }
  // Null stands both for a run that hung and for a runner that returns nothing; "hung" below tells
  // them apart.
  Json["returned"] = Report.Returned ? nlohmann::ordered_json(*Report.Returned) : nullptr;
  // Comparing the optional with false holds only when a value is present and is false. Testing for
  // a missing value instead would also report a failed record for runs that returned nothing.
  if (Report.Returned == false) {
    Json["failed_record"] = {
        {"at", Report.FailedAt}, {"offset", Report.FailedOffset}, {"record", Report.FailedRecord}};
  }
  // Null means that there is no result, which keeps it distinct from a result whose two halves are
  // zero.
  Json["result"] = Report.Result ? nlohmann::ordered_json{{"low", Hex(Report.Result->Low, 8)},
                                                          {"high", Hex(Report.Result->High, 8)}}
                                 : nlohmann::ordered_json(nullptr);
  Json["pass"] = Report.Pass();
  Json["hung"] = Report.Hung;
  Json["budget_ns"] = Report.BudgetNs;
  if (Report.Hung) {
    Json["last_accesses"] = LastAccessesToJson(Report.LastAccesses);
  }
  // Set to an array first, so that a run without SMBus traffic prints [] and not null.
  Json["smbus"] = nlohmann::ordered_json::array();
  for (const sim::IoLogEntry &Entry : Report.Run.SmbusTransactions) {
    Json["smbus"].push_back(SmbusTransactionToJson(Entry));
  }
  Json["mcu"] = McuChangesToJson(Report.Run.Before, Report.Run.After);
  // The pieces go out as they were recorded; only the text report joins them and cuts them into
  // lines.
  Json["trace"] = Report.Trace;
  Json["counts"] = {{"port_accesses", Report.Run.Counts.PortAccesses},
                    {"pci_probes", Report.Run.Counts.PciConfigAccesses},
                    {"smbus_transactions", Report.Run.Counts.SmbusTransactions},
                    {"memory_accesses", Report.Run.Counts.MemoryAccesses},
                    {"msr_accesses", Report.Run.Counts.MsrAccesses},
                    {"unclaimed_accesses", Report.Run.Counts.UnclaimedAccesses}};
  Json["virtual_time_ns"] = Report.Run.TimeNs;
  Json["faults"] = FaultGroupsToJson(Report.Run.Findings);
  Json["unclaimed"] = UnclaimedToJson(Report.Run.Findings);
  return Json;
}

std::string TableRunReportToText(const TableRunReport &Report) {
  std::string Out =
      fmt::format("Table {} ({} bytes) on board {}: {}\n", cli::QuotedText(Report.TableFile),
                  Report.Bytes, cli::QuotedText(Report.Run.Board), Report.Pass() ? "pass" : "FAIL");
  Out += fmt::format("  runner      {} (op set {})\n", Report.Runner, Report.OpSet);
  if (!Report.Params.empty()) {
    for (const auto &[Index, Value] : Report.Params) {
      Out += fmt::format("  parameter   [{}] = {}\n", Index, Hex(Value, 16));
    }
  }
  // A hang is handled first, since the run command clears Returned for it and it would otherwise
  // fall through to the last branch.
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
    // Result is read without a test, so whoever fills the report must set it whenever Returned is
    // set. RunTableRun does so for checked runs that did not hang.
    Out += fmt::format("  RTBL_RESULT Low {} High {}\n", Hex(Report.Result->Low, 8),
                       Hex(Report.Result->High, 8));
  } else {
    Out += "  returned    nothing (outcomes not looked at, no RTBL_RESULT)\n";
  }

  // The count may be larger than the list, which is capped. With 5 counted and 3 kept the heading
  // reads "(5, the first 3 listed)".
  Out += fmt::format("\nSMBus transactions ({}{})\n", Report.Run.SmbusCount,
                     Report.Run.SmbusCount > Report.Run.SmbusTransactions.size()
                         ? fmt::format(", the first {} listed", Report.Run.SmbusTransactions.size())
                         : "");
  for (const sim::IoLogEntry &Entry : Report.Run.SmbusTransactions) {
    Out += "  " + SmbusTransactionToText(Entry) + "\n";
  }
  Out += McuChangesToText(Report.Run.Before, Report.Run.After);
  // The heading counts messages, not lines: one message may hold several lines, and several
  // messages may make up one.
  Out += fmt::format("\nTrace ({} messages{})\n", Report.TraceCount,
                     Report.TraceCount > Report.Trace.size()
                         ? fmt::format(", the first {} shown", Report.Trace.size())
                         : "");
  for (const std::string &Line : TraceLines(Report.Trace)) {
    // Escaping comes after the cut, so that the line ends are still there for TraceLines to find.
    Out += "  " + EscapeText(Line) + "\n";
  }
  Out += "\nCounts\n";
  Out += fmt::format("  port accesses       {}\n", Report.Run.Counts.PortAccesses);
  Out += fmt::format("  PCI probes          {}\n", Report.Run.Counts.PciConfigAccesses);
  Out += fmt::format("  SMBus transactions  {}\n", Report.Run.Counts.SmbusTransactions);
  Out += fmt::format("  memory accesses     {}\n", Report.Run.Counts.MemoryAccesses);
  Out += fmt::format("  MSR accesses        {}\n", Report.Run.Counts.MsrAccesses);
  Out += fmt::format("  unclaimed accesses  {}\n", Report.Run.Counts.UnclaimedAccesses);
  Out += fmt::format("  virtual time        {} ns\n", Report.Run.TimeNs);
  Out += FindingsFaultsToText(Report.Run.Findings, Report.Run.FaultCount,
                              Report.Run.Counts.UnclaimedAccesses);
  return Out;
}

}  // namespace mcufw
