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
#include "Tools/Mcufw/Run/BoardRun.h"
#include "Tools/Mcufw/Run/RunLog.h"

namespace mcufw {

struct BootReport {
  std::vector<hostpei::ModuleRun> Modules;
  BoardRun Run;  // what the boot did to the board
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

}  // namespace mcufw
