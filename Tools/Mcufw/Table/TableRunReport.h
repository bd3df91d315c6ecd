// The report of `mcufw table run`: what one run of a table through the engine did to the board,
// as text or JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Sim/Machine.h"
#include "Tools/Mcufw/Run/BoardRun.h"
#include "Tools/Mcufw/Run/RunLog.h"

namespace mcufw {

struct TableRunReport {
  // What ran: filled in before the run.
  std::string TableFile;
  uint64_t Bytes = 0;
  std::string Runner;  // the entry point called
  uint8_t OpSet = 0;
  std::map<uint32_t, uint64_t> Params;  // the parameter table given with --param
  uint64_t BudgetNs = 0;

  // How it ended.
  std::optional<bool> Returned;       // none when the runner returns nothing, or hung
  std::optional<RTBL_RESULT> Result;  // RtblRunTableChecked's result
  // When the checked run returned FALSE: the record it stopped at ("FILE: line L" or "FILE"),
  // its offset, and its text (or why it cannot be read).
  std::string FailedAt;
  uint32_t FailedOffset = 0;
  std::string FailedRecord;
  bool Hung = false;
  std::vector<sim::IoLogEntry> LastAccesses;  // when hung

  // The board: Run.Before when it starts, the rest by FinishTableRunReport.
  BoardRun Run;
  std::vector<std::string> Trace;  // the first pieces
  uint64_t TraceCount = 0;

  // Returned on time, TRUE when it returns anything, and no board fault.
  bool Pass() const { return !Hung && Returned.value_or(true) && Run.FaultCount == 0; }
};

// Fills in the board's part of Report from the machine after the run and Log, which watched it.
void FinishTableRunReport(TableRunReport &Report, const sim::Machine &Machine, const RunLog &Log);

nlohmann::ordered_json TableRunReportToJson(const TableRunReport &Report);
std::string TableRunReportToText(const TableRunReport &Report);

}  // namespace mcufw
