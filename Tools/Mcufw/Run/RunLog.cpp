/*
 * Connects a simulated machine to the collectors that a boot's report is made from. Attach resets
 * them and registers observers; after that, log entries are streamed out, passed to the collectors
 * and used to track the running module.
 */
#include "Tools/Mcufw/Run/RunLog.h"

#include "Sim/IoLog.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {

void RunLog::Attach(sim::Machine &Machine) {
  Running_.clear();
  Smbus_.clear();
  SmbusModules_.clear();
  SmbusCount_ = 0;
  Findings_ = RunFindings();
  Activity_ = ModuleActivityLog();
  Machine.SetIoLogEnabled(false);
  // The observer holds references to this object and to the machine, so neither may move while the
  // machine runs.
  Machine.AddIoLogObserver(
      [this, &Machine](const sim::IoLogEntry &Entry) { Observe(Machine, Entry); });
  Machine.AddFaultObserver(
      [this](const std::string &Text) { Findings_.ObserveFault(Text, Running_); });
  if (Trace_ != nullptr) {
    Machine.AddTraceObserver(
        [this](std::string_view Text) { WriteTrace(*Trace_, {std::string(Text)}); });
  }
}

void RunLog::Observe(const sim::Machine &Machine, const sim::IoLogEntry &Entry) {
  if (IoLog_ != nullptr) {
    sim::WriteIoLogLine(*IoLog_, Entry);
  }
  // The collectors see an entry before Running_ changes, so a module's return is still logged
  // under that module.
  Findings_.Observe(Machine, Entry, Running_);
  Activity_.Observe(Machine, Entry, Running_);
  if (Entry.Space == "pei" && Entry.Details.value("service", "") == "_ModuleEntryPoint") {
    Running_ = Entry.Details.value("event", "") == "start" ? Entry.Details.value("module", "") : "";
  } else if (Entry.Space == "smbus") {
    SmbusCount_++;
    if (Smbus_.size() < kSmbusKept) {
      Smbus_.push_back(Entry);
      SmbusModules_.push_back(Running_);
    }
  }
}

}  // namespace mcufw
