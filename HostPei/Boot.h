// Booting a list of module images on one machine, in order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Pi/Types.h"
#include "Sim/Machine.h"

namespace hostpei {

// The modules a boot starts when none are named, in this order.
inline const std::vector<std::string> kDefaultModules = {"McuCmosGuardPei", "McuSetupPei"};

// Where the module images of this build are: ../modules beside the running executable's
// directory (build/bin/.. /modules).
std::filesystem::path DefaultModuleDirectory();

struct ModuleRun {
  std::string Name;
  std::filesystem::path Path;
  bool Started = false;
  EFI_STATUS Status = EFI_SUCCESS;  // the entry's result, when started
  std::string Error;                // why it was not started
};

// Loads each module NAME.so from Directory and starts it on Machine, in order; a module that
// cannot be loaded is reported and skipped, the others still run.
std::vector<ModuleRun> BootModules(sim::Machine &Machine, const std::vector<std::string> &Names,
                                   const std::filesystem::path &Directory);

}  // namespace hostpei
