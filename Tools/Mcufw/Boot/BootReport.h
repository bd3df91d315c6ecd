// The boot report: what the modules did to the board, built from the machine after a boot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostPei/Boot.h"
#include "Sim/Machine.h"
#include "Tools/Mcufw/Boot/BootVerdict.h"
#include "Tools/Mcufw/Boot/ControlValues.h"
#include "Tools/Mcufw/Boot/ModuleActivity.h"
#include "Tools/Mcufw/Run/BoardFaults.h"
#include "Tools/Mcufw/Run/RunLog.h"

namespace mcufw {

// The device state a report compares: MCU registers and the 256 CMOS bytes.
struct BoardState {
  std::array<uint8_t, 256> Mcu{};
  std::array<uint8_t, 256> Cmos{};
};
BoardState CaptureState(const sim::Machine &Machine);

struct BootReport {
  std::string Board;
  std::vector<hostpei::ModuleRun> Modules;
  BoardState Before;
  BoardState After;
  std::vector<sim::IoLogEntry> SmbusTransactions;
  std::vector<std::string> SmbusModules;  // the module running at each transaction
  uint64_t SmbusCount = 0;                // all of them; the list holds the first ones
  sim::Counters Counts;
  uint64_t TimeNs = 0;
  uint64_t FaultCount = 0;
  // The service calls, fault texts and unclaimed accesses, counted and grouped.
  RunFindings Findings;
  std::vector<NamedFault> BoardFaults;
  // One line per module started: the controller it used, what went half right.
  std::vector<ModuleWarning> Warnings;
  // The control value each module carries beside the tool's (filled by the command).
  ControlValues Values;
  BootVerdicts Verdicts;

  // Every module started and returned EFI_SUCCESS, what the modules started are for holds, no
  // service call failed, no board fault that fails by itself was active, no module warning
  // that fails was given, no fault was recorded and no access went unclaimed.
  bool Clean() const { return Verdicts.Pass(); }
};

// The SMBus transactions come from Log, which watched the run.
BootReport MakeBootReport(const sim::Machine &Machine, std::vector<hostpei::ModuleRun> Modules,
                          const BoardState &Before, const RunLog &Log);

nlohmann::ordered_json BootReportToJson(const BootReport &Report);
std::string BootReportToText(const BootReport &Report);

// MCU registers the report always shows, changed or not: the two control registers and the
// Setup option register.
constexpr uint8_t kReportedMcuRegisters[] = {0x0F, 0x10, 0x20};

// Sections that every report of a run on the board shares (boot and table runs).
// One SMBus transaction as the bus logged it: address, op, command, protocol, data, outcome.
nlohmann::ordered_json SmbusTransactionToJson(const sim::IoLogEntry &Entry);
std::string SmbusTransactionToText(const sim::IoLogEntry &Entry);
// The MCU registers of kReportedMcuRegisters and every register that changed, before and after.
nlohmann::ordered_json McuChangesToJson(const BoardState &Before, const BoardState &After);
std::string McuChangesToText(const BoardState &Before, const BoardState &After);

}  // namespace mcufw
