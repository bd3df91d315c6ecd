/*
 * Turns the faults set on a simulated board into report entries. An adapter answers the
 * simulator's questions about the run from two sources, the machine as it stands now and the
 * findings gathered while it ran. The simulator's fault report takes that adapter and returns
 * lines, which become NamedFault records and then JSON or text. Naming therefore comes after the
 * run, with the machine and the findings of that same run still alive.
 */
#include "Tools/Mcufw/Run/BoardFaults.h"

#include <fmt/format.h>

#include "HostPei/PpiCommon.h"
#include "HostPei/StatusName.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Sim/FaultKeys.h"
#include "Sim/Smbus.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {
namespace {

// What the report's fault lines count, from the machine at the end of the run and what the
// run's log showed.
class RunEvidence : public sim::FaultEvidence {
 public:
  RunEvidence(const sim::Machine &Machine, const RunFindings &Findings)
      : Machine_(Machine), Findings_(Findings) {}

  sim::SmbusHostCounts HostCounts() const override { return Machine_.SmbusHost().Counts(); }
  uint8_t HostStatus() const override {
    return Machine_.SmbusHost().Peek(sim::smbus_reg::kHostStatus);
  }
  std::optional<std::string> NotDecoding() const override {
    if (Machine_.SmbusHost().Decoding()) {
      return std::nullopt;
    }
    return Machine_.SmbusHost().NotDecodingReason();
  }
  uint64_t KeptWrites() const override { return Machine_.GetMcu().KeptWrites(); }
  // The machine's own total, whereas UnclaimedIo below adds up the findings, which keep a limited
  // number of addresses.
  uint64_t UnclaimedAccesses() const override { return Machine_.Count().UnclaimedAccesses; }

  uint64_t SmbusOutcomes(std::string_view Outcome) const override {
    uint64_t N = 0;
    for (const auto &[Each, Count] : Findings_.SmbusOutcomes()) {
      // An empty Outcome matches every outcome: with 5 "ok" and 2 "no_ack" the sum is 7, while
      // "no_ack" alone gives 2.
      N += Outcome.empty() || Each == Outcome ? Count : 0;
    }
    return N;
  }
  uint64_t SmbusTo(uint8_t Address7, std::string_view Outcome) const override {
    // An empty Outcome is no wildcard here, unlike in SmbusOutcomes; it is looked up as it stands.
    return Findings_.SmbusTo(Address7, std::string(Outcome));
  }
  uint64_t UnclaimedIo(uint16_t First, uint16_t Last) const override {
    uint64_t N = 0;
    for (const UnclaimedRange &R : Findings_.Unclaimed()) {
      // Two inclusive ranges overlap when each starts no later than the other ends. A range that
      // overlaps partly adds all its accesses, since it holds no count per address.
      if (R.Space == "io" && R.First <= Last && R.Last >= First) {
        N += R.Reads + R.Writes;
      }
    }
    return N;
  }
  uint64_t ServiceCalls(std::string_view Service) const override {
    uint64_t N = 0;
    for (const ServiceCall &Call : Findings_.ServiceCalls()) {
      N += Call.Service == Service ? Call.Count : 0;
    }
    return N;
  }
  uint64_t SmbusPpiLookups() const override { return Lookups(EFI_PEI_SMBUS2_PPI_GUID); }
  uint64_t VariablePpiLookups() const override {
    return Lookups(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID);
  }
  TimerWaits Waits() const override {
    const TimerWaitSummary W = Findings_.TimerWaits();
    return {W.Count, W.MinTicks, W.MaxTicks, W.MinNs, W.MaxNs};
  }
  uint64_t TimerStalls() const override { return Findings_.TimerStalls(); }
  uint64_t StallPolls() const override { return ACPI_TIMER_STOPPED_POLLS; }
  std::string StatusName(uint32_t Status) const override { return hostpei::EfiStatusName(Status); }
  std::string Duration(uint64_t Ns) const override { return DurationText(Ns); }

 private:
  // Sums over all modules and statuses, so a failed and a successful lookup of one GUID both
  // count. The GUID was logged as text, so the comparison needs the spelling GuidText gives.
  uint64_t Lookups(const EFI_GUID &Guid) const {
    uint64_t N = 0;
    for (const ServiceCall &Call : Findings_.ServiceCalls()) {
      if (Call.Service == "LocatePpi" &&
          Call.Details.value("guid", "") == hostpei::GuidText(Guid)) {
        N += Call.Count;
      }
    }
    return N;
  }

  const sim::Machine &Machine_;
  const RunFindings &Findings_;
};

}  // namespace

std::vector<NamedFault> NameBoardFaults(const sim::Machine &Machine, const RunFindings &Findings) {
  std::vector<NamedFault> Out;
  // Bound as a non-const reference so that the strings can be moved out of the line.
  for (sim::FaultLine &Line :
       sim::ReportBoardFaults(Machine.Board(), RunEvidence(Machine, Findings))) {
    Out.push_back(
        {std::move(Line.Name), std::move(Line.Field), std::move(Line.Effect), Line.Fails});
  }
  return Out;
}

nlohmann::ordered_json BoardFaultsToJson(const std::vector<NamedFault> &Faults) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::array();
  for (const NamedFault &Fault : Faults) {
    Json.push_back({{"name", Fault.Name},
                    {"field", Fault.Field},
                    {"effect", Fault.Effect},
                    {"fails", Fault.Fails}});
  }
  return Json;
}

std::string BoardFaultsToText(const std::vector<NamedFault> &Faults) {
  // No faults means no heading either, so the caller can append the result unconditionally.
  if (Faults.empty()) {
    return "";
  }
  std::string Out = "\nBoard faults\n";
  for (const NamedFault &Fault : Faults) {
    Out += fmt::format("  {} ({}): {}\n", Fault.Name, Fault.Field, Fault.Effect);
  }
  return Out;
}

}  // namespace mcufw
