#include "Tools/Mcufw/Run/BoardFaults.h"

#include <fmt/format.h>

#include "HostPei/PpiCommon.h"
#include "HostPei/StatusName.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Sim/Smbus.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {
namespace {

std::string Count(uint64_t N, const char *One, const char *Many) {
  return fmt::format("{} {}", N, N == 1 ? One : Many);
}

uint64_t UnclaimedIo(const RunFindings &Findings, uint64_t First, uint64_t Last) {
  uint64_t N = 0;
  for (const UnclaimedRange &R : Findings.Unclaimed()) {
    if (R.Space == "io" && R.First <= Last && R.Last >= First) {
      N += R.Reads + R.Writes;
    }
  }
  return N;
}

uint64_t LocateCalls(const RunFindings &Findings, const EFI_GUID &Guid) {
  uint64_t N = 0;
  for (const ServiceCall &Call : Findings.ServiceCalls()) {
    if (Call.Service == "LocatePpi" && Call.Details.value("guid", "") == hostpei::GuidText(Guid)) {
      N += Call.Count;
    }
  }
  return N;
}

uint64_t Calls(const RunFindings &Findings, const char *Service) {
  uint64_t N = 0;
  for (const ServiceCall &Call : Findings.ServiceCalls()) {
    N += Call.Service == Service ? Call.Count : 0;
  }
  return N;
}

}  // namespace

std::vector<NamedFault> NameBoardFaults(const sim::Machine &Machine, const RunFindings &Findings) {
  const sim::BoardConfig &Board = Machine.Board();
  const sim::FaultSwitches &F = Board.Faults;
  const sim::SmbusHostCounts &Host = Machine.SmbusHost().Counts();
  std::vector<NamedFault> Out;
  uint64_t Transactions = 0;
  for (const auto &[Outcome, N] : Findings.SmbusOutcomes()) {
    Transactions += N;
  }

  for (uint8_t Address : F.NoAcknowledge) {
    Out.push_back({fmt::format("SMBus address 0x{:02X} does not acknowledge", Address),
                   "faults.no_ack",
                   Count(Findings.SmbusTo(Address, "no_ack"), "transaction to it not acknowledged",
                         "transactions to it not acknowledged")});
  }
  if (F.BusError) {
    Out.push_back({"every SMBus transaction ends in a bus error", "faults.bus_error",
                   Count(Findings.SmbusOutcomes().contains("bus_error")
                             ? Findings.SmbusOutcomes().at("bus_error")
                             : 0,
                         "transaction ended in a bus error", "transactions ended in a bus error")});
  }
  if (F.ControllerNeverCompletes) {
    Out.push_back(
        {"SMBus controller never completes", "faults.controller_never_completes",
         fmt::format("{}; the first never ended, {} ignored", Count(Host.Starts, "start", "starts"),
                     Count(Host.IgnoredStarts, "later start", "later starts"))});
  }
  if (F.AcpiTimer != sim::AcpiTimerState::Running) {
    Out.push_back({F.AcpiTimer == sim::AcpiTimerState::Stopped ? "ACPI timer stopped"
                                                               : "ACPI timer not decoded",
                   "faults.acpi_timer",
                   fmt::format("{} by the stall rule ({} unchanged readings)",
                               Count(Findings.TimerStalls(), "wait ended", "waits ended"),
                               ACPI_TIMER_STOPPED_POLLS),
                   true});
  }
  if (F.Completion == sim::SmbusCompletion::ByteDoneOnly) {
    Out.push_back({"SMBus controller reports only byte done", "faults.smbus_completion",
                   fmt::format("{} on the bus, each ended with byte done only",
                               Count(Transactions, "transaction", "transactions"))});
  } else if (F.Completion == sim::SmbusCompletion::FailedOnly) {
    Out.push_back({"SMBus controller fails every start", "faults.smbus_completion",
                   fmt::format("{} with the failed bit, nothing reached the bus",
                               Count(Host.RefusedStarts, "start refused", "starts refused"))});
  }
  if (F.SmbusBusyUntilNs != 0) {
    const bool Forever = F.SmbusBusyUntilNs == UINT64_MAX;
    Out.push_back({Forever ? "controller busy for ever"
                           : fmt::format("controller busy until {} after power-on",
                                         DurationText(F.SmbusBusyUntilNs)),
                   "faults.smbus_busy_until_ns",
                   fmt::format("another agent's transaction; {} while it ran",
                               Count(Host.IgnoredForeign, "start ignored", "starts ignored"))});
  }
  if (F.SmbusInUse) {
    const bool Held =
        (Machine.SmbusHost().Peek(sim::smbus_reg::kHostStatus) & sim::smbus_reg::kStatusInUse) != 0;
    Out.push_back({"SMBus in-use bit held at power-on", "faults.smbus_in_use",
                   Held ? "still held at the end" : "released by the end"});
  }
  if (F.SmbusStaleStatus != 0) {
    const uint8_t Left = Machine.SmbusHost().Peek(sim::smbus_reg::kHostStatus) & F.SmbusStaleStatus;
    Out.push_back(
        {fmt::format("stale SMBus status bits 0x{:02X} at power-on", F.SmbusStaleStatus),
         "faults.smbus_stale_status",
         Left == 0 ? "cleared by the end" : fmt::format("0x{:02X} still set at the end", Left)});
  }
  if (F.CmosExtendedMissing) {
    Out.push_back({"no extended CMOS bank", "faults.cmos_extended_missing",
                   Count(UnclaimedIo(Findings, 0x72, 0x73), "access to 0x72/0x73 unclaimed",
                         "accesses to 0x72/0x73 unclaimed")});
  }
  if (!Board.Mcu.NoAckRegisters.empty()) {
    std::string Registers;
    for (uint8_t Register : Board.Mcu.NoAckRegisters) {
      Registers += fmt::format("{}0x{:02X}", Registers.empty() ? "" : ", ", Register);
    }
    Out.push_back({"MCU refuses registers " + Registers, "mcu.no_ack_registers",
                   Count(Findings.SmbusTo(Board.Mcu.Address, "no_ack"),
                         "transaction to the MCU not acknowledged",
                         "transactions to the MCU not acknowledged")});
  }
  if (!Machine.SmbusHost().Decoding()) {
    Out.push_back({"SMBus controller decodes no ports",
                   F.ControllerMissing ? "faults.controller_missing" : "smbus_controller, pci",
                   fmt::format("{}; {} in all", Machine.SmbusHost().NotDecodingReason(),
                               Count(Machine.Count().UnclaimedAccesses, "unclaimed access",
                                     "unclaimed accesses"))});
  }
  if (!Board.Pei.SmbusPpiPresent) {
    Out.push_back({"no SMBus PPI", "pei.smbus_ppi",
                   Count(LocateCalls(Findings, EFI_PEI_SMBUS2_PPI_GUID), "LocatePpi call for it",
                         "LocatePpi calls for it")});
  }
  if (!Board.Pei.VariablePpiPresent) {
    Out.push_back({"no variable PPI", "pei.variable_ppi",
                   Count(LocateCalls(Findings, EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
                         "LocatePpi call for it", "LocatePpi calls for it")});
  }
  if (Board.Pei.SmbusExecuteStatus) {
    Out.push_back(
        {"Execute forced to return " + hostpei::EfiStatusName(*Board.Pei.SmbusExecuteStatus),
         "pei.smbus_execute_status",
         Count(Calls(Findings, "Execute"), "Execute call", "Execute calls")});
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
