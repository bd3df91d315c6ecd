// The board faults that were active in a run, each by name with what the code on the board did
// about it, and whether it fails a boot by itself.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sim/Machine.h"
#include "Tools/Mcufw/Run/RunFindings.h"

namespace mcufw {

struct NamedFault {
  std::string Name;    // "ACPI timer stopped", "controller busy until 500 us", ...
  std::string Field;   // the board-file field that sets it
  std::string Effect;  // what the run did about it: "6 waits ended by the stall rule ..."
  // A fault the modules cannot be held to have coped with, whatever else the boot shows: a
  // timer that does not count leaves every delay unmeasured.
  bool Fails = false;
};

std::vector<NamedFault> NameBoardFaults(const sim::Machine &Machine, const RunFindings &Findings);

nlohmann::ordered_json BoardFaultsToJson(const std::vector<NamedFault> &Faults);
// The "Board faults" section, only when there is one.
std::string BoardFaultsToText(const std::vector<NamedFault> &Faults);

}  // namespace mcufw
