#include "HostPei/Boot.h"

#include "HostPei/ModuleImage.h"
#include "HostPei/PeiFoundation.h"

namespace hostpei {

std::filesystem::path DefaultModuleDirectory() {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::canonical("/proc/self/exe", Error);
  if (Error) {
    return "modules";
  }
  return Self.parent_path().parent_path() / "modules";
}

std::vector<ModuleRun> BootModules(sim::Machine &Machine, const std::vector<std::string> &Names,
                                   const std::filesystem::path &Directory) {
  PeiFoundation Foundation(Machine);
  std::vector<ModuleRun> Runs;
  for (const std::string &Name : Names) {
    ModuleRun Run;
    Run.Name = Name;
    Run.Path = Directory / (Name + ".so");
    try {
      ModuleImage Image(Run.Path);
      Run.Status = Foundation.Start(Image);
      Run.Started = true;
    } catch (const ModuleLoadError &Failure) {
      Run.Error = Failure.what();
    }
    Runs.push_back(std::move(Run));
  }
  return Runs;
}

}  // namespace hostpei
