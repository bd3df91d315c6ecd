/*
 * Loads the named modules one at a time and runs each on the same machine through one
 * PeiFoundation, under a deadline in virtual time. Once a module overruns its deadline, HungModule
 * holds its name and the modules after it get an error entry instead of a start, so the result
 * still has one ModuleRun per name.
 */
#include "HostPei/Boot.h"
#include <nlohmann/json.hpp>

#include "HostPei/ModuleImage.h"
#include "HostPei/PeiFoundation.h"

namespace hostpei {

std::filesystem::path DefaultModuleDirectory() {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::canonical("/proc/self/exe", Error);
  if (Error) {
    return "modules";
  }
  // Two levels up from the executable: /x/build/bin/tool gives /x/build/modules.
  return Self.parent_path().parent_path() / "modules";
}

std::vector<ModuleRun> BootModules(sim::Machine &Machine, const std::vector<std::string> &Names,
                                   const std::filesystem::path &Directory, uint64_t BudgetNs) {
  PeiFoundation Foundation(Machine);
  std::vector<ModuleRun> Runs;
  std::string HungModule;
  for (const std::string &Name : Names) {
    ModuleRun Run;
    Run.Name = Name;
    Run.Path = Directory / (Name + ".so");
    if (!HungModule.empty()) {
      Run.Error = "module " + Name + ": " + HungModule + " did not return before it";
      Runs.push_back(std::move(Run));
      continue;
    }
    try {
      ModuleImage Image(Run.Path);
      Run.Started = true;
      Run.BudgetNs = BudgetNs;
      const uint64_t Now = Machine.NowNs();
      // A budget larger than the time left before kNoDeadline becomes kNoDeadline, so that Now +
      // BudgetNs cannot wrap.
      Machine.SetDeadline(BudgetNs > sim::Machine::kNoDeadline - Now ? sim::Machine::kNoDeadline
                                                                     : Now + BudgetNs);
      try {
        Run.Status = Foundation.Start(Image);
      } catch (const sim::DeadlinePassed &) {
        Run.Hung = true;
        Run.LastAccesses = Machine.RecentEntries();
      }
      Machine.SetDeadline(sim::Machine::kNoDeadline);
      if (Run.Hung) {
        Machine.LogPei("_ModuleEntryPoint", {{"module", Name}, {"event", "hung"}});
        HungModule = Name;
      }
    } catch (const ModuleLoadError &Failure) {
      Run.Started = false;
      Run.Error = Failure.what();
    }
    Runs.push_back(std::move(Run));
  }
  return Runs;
}

}  // namespace hostpei
