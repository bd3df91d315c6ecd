// What mcufw keeps of a run on the simulated machine, so that its memory stays bounded however
// long the run is: the I/O log and the trace stream to their files as they happen, the report
// keeps the SMBus transactions it lists (with the module running at each), and the machine
// itself keeps no log, only its counts and the ring of its last entries.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Sim/Machine.h"
#include "Tools/Mcufw/Boot/ModuleActivity.h"
#include "Tools/Mcufw/Run/RunFindings.h"

namespace mcufw {

class RunLog {
 public:
  // The SMBus transactions a report lists; a run with more counts them all and lists these.
  static constexpr size_t kSmbusKept = 1000;

  // IoLog and Trace (null for none) receive the I/O log lines and the trace lines of every
  // machine attached; both must outlive this object.
  RunLog(std::ostream *IoLog, std::ostream *Trace) : IoLog_(IoLog), Trace_(Trace) {}
  RunLog(const RunLog &) = delete;
  RunLog &operator=(const RunLog &) = delete;

  // Watches Machine from now on (it then keeps no log of its own) and starts the SMBus list
  // afresh: one boot's report. Machine must not run after this object is gone.
  void Attach(sim::Machine &Machine);

  const std::vector<sim::IoLogEntry> &Smbus() const { return Smbus_; }
  const std::vector<std::string> &SmbusModules() const { return SmbusModules_; }
  uint64_t SmbusCount() const { return SmbusCount_; }
  // The service calls, faults, unclaimed accesses and timer waits of the boot.
  const RunFindings &Findings() const { return Findings_; }
  // What each module did with the SMBus controller.
  const ModuleActivityLog &Activity() const { return Activity_; }

 private:
  void Observe(const sim::Machine &Machine, const sim::IoLogEntry &Entry);

  std::ostream *IoLog_;
  std::ostream *Trace_;
  std::string Running_;  // the module between its start and its return
  std::vector<sim::IoLogEntry> Smbus_;
  std::vector<std::string> SmbusModules_;
  uint64_t SmbusCount_ = 0;
  RunFindings Findings_;
  ModuleActivityLog Activity_;
};

}  // namespace mcufw
