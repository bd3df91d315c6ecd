// What a boot is for, judged from the board after it: the MCU's clear-CMOS function disabled
// (registers 0x0F and 0x10 written with the control value in acknowledged transactions, and
// holding it), the Setup option byte delivered to MCU register 0x20, and no other MCU register
// written; and the reasons a boot fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostPei/Boot.h"
#include "Sim/Board.h"
#include "Sim/Smbus.h"
#include "Tools/Mcufw/Boot/ModuleActivity.h"

namespace mcufw {

// The MCU registers a boot is judged by, written out here rather than taken from the modules'
// headers (Include/Board/BoardMcu.h): the verdict is the oracle, so a wrong register number in
// the modules fails the boot instead of moving the check along with it. The other tools that
// name these registers take them from here.
constexpr uint8_t kMcuClearCmosRegisters[] = {0x0F, 0x10};
constexpr uint8_t kMcuSetupOptionRegister = 0x20;
// The only MCU registers the modules write.
constexpr uint8_t kMcuModuleRegisters[] = {0x0F, 0x10, kMcuSetupOptionRegister};

// One verdict: whether it holds, whether the modules started make it a condition of a clean
// boot, and one line that says so, naming the register and value when it does not hold.
struct Verdict {
  bool Holds = false;
  bool Required = false;
  std::string Text;
  nlohmann::ordered_json Details;  // the registers and values the verdict looked at
};

struct BootVerdicts {
  Verdict ClearCmos;
  Verdict SetupOption;
  Verdict OtherMcu;  // no MCU register but kMcuModuleRegisters written or changed
  // Why the boot fails, one line each; empty for a clean boot.
  std::vector<std::string> Reasons;
  bool Pass() const { return Reasons.empty(); }
};

struct BootOutcome {
  const sim::BoardConfig &Board;
  const std::vector<hostpei::ModuleRun> &Modules;
  const std::array<uint8_t, 256> &McuBefore;
  const std::array<uint8_t, 256> &McuAfter;
  const std::vector<sim::Mcu::RegisterWrite> &McuWrites;  // the acknowledged ones, in order
  const ModuleActivityLog &Activity;                      // the writes the bus carried
  uint64_t FaultCount = 0;
  uint64_t UnclaimedCount = 0;
  // Further reasons the run found (failed service calls, a board fault that fails by itself,
  // a module warning that fails).
  std::vector<std::string> MoreReasons;
};

// Judges a boot with ControlValue as the byte that disables the clear-CMOS function.
BootVerdicts JudgeBoot(const BootOutcome &Outcome, uint8_t ControlValue);

nlohmann::ordered_json VerdictsToJson(const BootVerdicts &Verdicts);
// The verdict lines and the reasons, for the head of the text report.
std::string VerdictsToText(const BootVerdicts &Verdicts);

}  // namespace mcufw
