// Booting a list of module images on one machine, in order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Pi/Types.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace hostpei {

// The modules a boot starts when none are named, in this order.
inline const std::vector<std::string> kDefaultModules = {"McuCmosGuardPei", "McuSetupPei"};

// Where the module images of this build are: ../modules beside the running executable's
// directory (build/bin/.. /modules).
std::filesystem::path DefaultModuleDirectory();

// Virtual time a module may run before it is stopped as hung: 10 s, against about 3 ms for a
// healthy boot of both modules and well under a second for the slowest faulty board (every
// SMBus poll running to its limit).
constexpr uint64_t kDefaultModuleBudgetNs = 10'000'000'000;

struct ModuleRun {
  std::string Name;
  std::filesystem::path Path;
  bool Started = false;
  EFI_STATUS Status = EFI_SUCCESS;  // the entry's result, when started and returned
  std::string Error;                // why it was not started
  // Still running when its budget ran out: stopped there, Status meaningless. LastAccesses
  // holds what it did last (sim::Machine::RecentEntries).
  bool Hung = false;
  uint64_t BudgetNs = 0;
  std::vector<sim::IoLogEntry> LastAccesses;
};

// Loads each module NAME.so from Directory and starts it on Machine, in order, each with
// BudgetNs of virtual time from its start; a module that cannot be loaded is reported and
// skipped, the others still run. A module that has not returned within its budget is stopped
// and reported hung, and none after it is started: on a board the boot would not get past it.
std::vector<ModuleRun> BootModules(sim::Machine &Machine, const std::vector<std::string> &Names,
                                   const std::filesystem::path &Directory,
                                   uint64_t BudgetNs = kDefaultModuleBudgetNs);

}  // namespace hostpei
