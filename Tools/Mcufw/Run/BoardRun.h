// What a run on the simulated board did to it, as every report of one shows it (a boot's, a
// table run's): the board's state before and after, the SMBus transactions, the machine's
// counts and time, and the faults, service calls and unclaimed accesses; and the sections of
// the reports made from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sim/Machine.h"
#include "Tools/Mcufw/Run/RunFindings.h"
#include "Tools/Mcufw/Run/RunLog.h"

namespace mcufw {

// The device state a report compares: MCU registers and the 256 CMOS bytes.
struct BoardState {
  std::array<uint8_t, 256> Mcu{};
  std::array<uint8_t, 256> Cmos{};
};
BoardState CaptureState(const sim::Machine &Machine);

struct BoardRun {
  std::string Board;  // the board's name
  BoardState Before;
  BoardState After;
  std::vector<sim::IoLogEntry> SmbusTransactions;  // the first ones
  std::vector<std::string> SmbusModules;           // the module running at each of them
  uint64_t SmbusCount = 0;                         // all of them
  sim::Counters Counts;
  uint64_t TimeNs = 0;
  uint64_t FaultCount = 0;
  // The service calls, fault texts and unclaimed accesses, counted and grouped.
  RunFindings Findings;
};

// The run from the machine after it and Log, which watched it; Before is the state the caller
// captured before it started.
BoardRun RecordBoardRun(const sim::Machine &Machine, const BoardState &Before, const RunLog &Log);

// One SMBus transaction as the bus logged it: address, op, command, protocol, data, outcome.
nlohmann::ordered_json SmbusTransactionToJson(const sim::IoLogEntry &Entry);
std::string SmbusTransactionToText(const sim::IoLogEntry &Entry);
// The MCU registers the modules write (kMcuModuleRegisters, shown changed or not) and every
// register that changed, before and after.
nlohmann::ordered_json McuChangesToJson(const BoardState &Before, const BoardState &After);
std::string McuChangesToText(const BoardState &Before, const BoardState &After);

}  // namespace mcufw
