/*
 * Listens to a machine's log entries and trace text, passes them to the streams it was given, and
 * keeps the first SMBus entries together with the module running at the time.
 */
#include "Tools/Mcufw/RunLog.h"

#include "Sim/IoLog.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {

void RunLog::Attach(sim::Machine &Machine) {
  Running_.clear();
  Smbus_.clear();
  SmbusModules_.clear();
  SmbusCount_ = 0;
  Machine.SetIoLogEnabled(false);
  // The callback holds this object's address, so the object must stay in place while the machine
  // can still report.
  Machine.AddIoLogObserver([this](const sim::IoLogEntry &Entry) { Observe(Entry); });
  if (Trace_ != nullptr) {
    Machine.AddTraceObserver(
        [this](std::string_view Text) { WriteTrace(*Trace_, {std::string(Text)}); });
  }
}

void RunLog::Observe(const sim::IoLogEntry &Entry) {
  if (IoLog_ != nullptr) {
    sim::WriteIoLogLine(*IoLog_, Entry);
  }
  if (Entry.Space == "pei" && Entry.Details.value("service", "") == "_ModuleEntryPoint") {
    Running_ = Entry.Details.value("event", "") == "start" ? Entry.Details.value("module", "") : "";
  } else if (Entry.Space == "smbus") {
    SmbusCount_++;
    // The count goes on past the limit; the two lists grow together, so one index fits both.
    if (Smbus_.size() < kSmbusKept) {
      Smbus_.push_back(Entry);
      SmbusModules_.push_back(Running_);
    }
  }
}

}  // namespace mcufw
