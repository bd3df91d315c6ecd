// What a run did that its report names besides the registers and the SMBus traffic: the PEI
// service calls and their statuses, the board's fault texts, the unclaimed accesses grouped by
// module and address range with the board's reason, and the ACPI timer waits that ended by the
// stall rule. Repeats are counted, not kept, so memory stays bounded however long the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sim/Machine.h"

namespace mcufw {

// Calls that differ only in their order are one entry; Count says how many there were.
struct ServiceCall {
  std::string Module;      // the module running when it was called
  std::string Service;     // LocatePpi, GetVariable, Execute, ...
  nlohmann::json Details;  // the arguments and results the foundation logged, status aside
  std::string Status;      // EFI_SUCCESS, EFI_TIMEOUT, ...
  uint64_t Count = 0;
  bool Failed() const { return Status != "EFI_SUCCESS"; }
};

// A fault text the board recorded, with the module running at the time and its count.
struct FaultGroup {
  std::string Module;
  std::string Text;
  uint64_t Count = 0;
};

// Unclaimed accesses of one module (and the PEI service acting for it, if any) to one run of
// nearby addresses with one reason.
struct UnclaimedRange {
  std::string Module;
  std::string Service;  // "Execute" for the SMBus driver's accesses; "" for the module's own
  std::string Space;    // "io" or "mem"
  uint64_t First = 0;
  uint64_t Last = 0;
  uint64_t Reads = 0;
  uint64_t Writes = 0;
  std::string Reason;
};

// The waits on the ACPI timer: runs of at least two timer reads with no other port access
// between them, each measured from its first reading to its last in timer ticks (the count's
// advance, modulo 2^24) and in virtual time.
struct TimerWaitSummary {
  uint64_t Count = 0;
  uint64_t MinTicks = 0, MaxTicks = 0;
  uint64_t MinNs = 0, MaxNs = 0;
};

class RunFindings {
 public:
  // Distinct service calls, fault texts and unclaimed addresses kept; the rest is counted.
  static constexpr size_t kKept = 1000;
  static constexpr size_t kUnclaimedAddressesKept = 4096;

  // Every log entry of the run, in order, with the module running then.
  void Observe(const sim::Machine &Machine, const sim::IoLogEntry &Entry,
               const std::string &Module);
  void ObserveFault(const std::string &Text, const std::string &Module);

  const std::vector<ServiceCall> &ServiceCalls() const { return Calls_; }
  uint64_t ServiceCallsNotKept() const { return CallsNotKept_; }
  const std::vector<FaultGroup> &Faults() const { return Faults_; }
  uint64_t FaultsNotKept() const { return FaultsNotKept_; }
  // Adjacent addresses (less than 16 apart) with the same module, service and reason form one
  // range.
  std::vector<UnclaimedRange> Unclaimed() const;
  uint64_t UnclaimedNotKept() const { return UnclaimedNotKept_; }
  // ACPI timer waits that ended because the count stood still for ACPI_TIMER_STOPPED_POLLS
  // polls in a row: a run of that many and one more equal readings of the timer port with no
  // other port access between them.
  uint64_t TimerStalls() const { return TimerStalls_; }
  TimerWaitSummary TimerWaits() const;
  // SMBus transactions as the bus logged them, by outcome ("ok", "no_ack", "bus_error"), and
  // to the MCU registers it refuses.
  const std::map<std::string, uint64_t> &SmbusOutcomes() const { return SmbusOutcomes_; }
  uint64_t SmbusTo(uint8_t Address7, const std::string &Outcome) const;

 private:
  struct UnclaimedKey {
    std::string Module, Service, Space;
    uint64_t Address;
    auto operator<=>(const UnclaimedKey &) const = default;
  };
  struct UnclaimedCount {
    uint64_t Reads = 0, Writes = 0;
    std::string Reason;
  };

  std::vector<ServiceCall> Calls_;
  std::map<std::string, size_t> CallIndex_;
  uint64_t CallsNotKept_ = 0;
  std::vector<FaultGroup> Faults_;
  std::map<std::pair<std::string, std::string>, size_t> FaultIndex_;
  uint64_t FaultsNotKept_ = 0;
  std::map<UnclaimedKey, UnclaimedCount> Unclaimed_;
  uint64_t UnclaimedNotKept_ = 0;
  bool InTimerRun_ = false;
  uint64_t LastTimerValue_ = 0;
  uint64_t TimerStreak_ = 0;
  uint64_t TimerStalls_ = 0;
  struct TimerReading {
    uint64_t Value = 0, Ns = 0;
  };
  TimerReading RunFirst_, RunLast_;  // of the run of timer reads going on
  uint64_t RunReads_ = 0;
  TimerWaitSummary Waits_;  // of the runs that have ended
  static void AddWait(TimerWaitSummary &Into, const TimerReading &First, const TimerReading &Last);
  std::map<std::string, uint64_t> SmbusOutcomes_;
  std::map<std::pair<uint8_t, std::string>, uint64_t> SmbusByAddress_;
};

// The service calls that failed, one reason each: "McuSetupPei: Execute (WriteByte 0x5D
// command 0x20) returned EFI_TIMEOUT".
std::vector<std::string> FailedCallReasons(const std::vector<ServiceCall> &Calls);
// One call's arguments as a short text: the PPI a LocatePpi asked for, the variable and sizes
// of a GetVariable, the operation, address, command and data of an Execute.
std::string ServiceCallArguments(const ServiceCall &Call);

nlohmann::ordered_json ServiceCallsToJson(const RunFindings &Findings);
nlohmann::ordered_json FaultGroupsToJson(const RunFindings &Findings);
nlohmann::ordered_json UnclaimedToJson(const RunFindings &Findings);
// The "PEI service calls" section.
std::string ServiceCallsToText(const RunFindings &Findings);
// The "Faults" and "Unclaimed accesses" sections, each only when it has entries.
std::string FindingsFaultsToText(const RunFindings &Findings, uint64_t FaultCount,
                                 uint64_t UnclaimedCount);

}  // namespace mcufw
