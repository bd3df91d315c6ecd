#include "Tools/Mcufw/Boot/BootReport.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "HostPei/StatusName.h"
#include "McuCmosGuardPei/Debug/ProgressLayout.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {
namespace {

// The boot-progress slots, as the recorder lays them out: a digest and a stamp each.
unsigned DigestAt(unsigned Slot) {
  return ProgressSlotAddress(Slot, 0);
}
unsigned StampAt(unsigned Slot) {
  return ProgressSlotAddress(Slot, PROGRESS_SLOT_STAMP_INDEX);
}

std::string Hex8(unsigned Value) {
  return fmt::format("0x{:02X}", Value);
}

std::string SlotBytes(const std::array<uint8_t, 256> &Cmos, unsigned First, unsigned Count) {
  std::string Text;
  for (unsigned Index = 0; Index < Count; Index++) {
    Text += fmt::format("{}{:02X}", Index == 0 ? "" : " ", Cmos[First + Index]);
  }
  return Text;
}

std::string ModuleOutcome(const hostpei::ModuleRun &Run) {
  return Run.Started ? hostpei::EfiStatusName(Run.Status) : "not started";
}

}  // namespace

BootReport MakeBootReport(const sim::Machine &Machine, std::vector<hostpei::ModuleRun> Modules,
                          const BoardState &Before, const RunLog &Log) {
  BootReport Report;
  Report.Modules = std::move(Modules);
  Report.Run = RecordBoardRun(Machine, Before, Log);
  Report.BoardFaults = NameBoardFaults(Machine, Report.Run.Findings);
  Report.Warnings = ModuleWarnings(Report.Modules, Log.Activity(), Machine);
  std::vector<std::string> MoreReasons = FailedCallReasons(Report.Run.Findings.ServiceCalls());
  for (const NamedFault &Fault : Report.BoardFaults) {
    if (Fault.Fails) {
      MoreReasons.push_back(Fault.Name + ": " + Fault.Effect);
    }
  }
  for (const ModuleWarning &Warning : Report.Warnings) {
    MoreReasons.insert(MoreReasons.end(), Warning.Failures.begin(), Warning.Failures.end());
  }
  Report.Verdicts = JudgeBoot({.Board = Machine.Board(),
                               .Modules = Report.Modules,
                               .McuBefore = Report.Run.Before.Mcu,
                               .McuAfter = Report.Run.After.Mcu,
                               .McuWrites = Machine.GetMcu().Writes(),
                               .Activity = Log.Activity(),
                               .FaultCount = Report.Run.FaultCount,
                               .UnclaimedCount = Report.Run.Counts.UnclaimedAccesses,
                               .MoreReasons = std::move(MoreReasons)},
                              MCU_CONTROL_VALUE);
  return Report;
}

nlohmann::ordered_json BootReportToJson(const BootReport &Report) {
  nlohmann::ordered_json Json;
  Json["board"] = Report.Run.Board;
  Json["result"] = Report.Clean() ? "pass" : "fail";
  Json["verdicts"] = VerdictsToJson(Report.Verdicts);
  Json["reasons"] = Report.Verdicts.Reasons;
  Json["warnings"] = ModuleWarningsToJson(Report.Warnings);
  for (const hostpei::ModuleRun &Run : Report.Modules) {
    nlohmann::ordered_json Module = {{"name", Run.Name}, {"started", Run.Started}};
    if (Run.Hung) {
      Module["hung"] = true;
      Module["budget_ns"] = Run.BudgetNs;
      Module["last_accesses"] = LastAccessesToJson(Run.LastAccesses);
    } else if (Run.Started) {
      Module["status"] = hostpei::EfiStatusName(Run.Status);
      Module["status_value"] = fmt::format("0x{:08X}", Run.Status);
    } else {
      Module["error"] = Run.Error;
    }
    Json["modules"].push_back(std::move(Module));
  }
  Json["control_value"] = ControlValuesToJson(Report.Values);
  Json["service_calls"] = ServiceCallsToJson(Report.Run.Findings);
  Json["board_faults"] = BoardFaultsToJson(Report.BoardFaults);
  Json["smbus"] = nlohmann::ordered_json::array();
  for (size_t Index = 0; Index < Report.Run.SmbusTransactions.size(); Index++) {
    nlohmann::ordered_json Transaction = {{"module", Report.Run.SmbusModules[Index]}};
    Transaction.update(SmbusTransactionToJson(Report.Run.SmbusTransactions[Index]));
    Json["smbus"].push_back(std::move(Transaction));
  }
  Json["mcu"] = McuChangesToJson(Report.Run.Before, Report.Run.After);
  auto Progress = [](const std::array<uint8_t, 256> &Cmos) {
    nlohmann::ordered_json Out = {{"history_valid", Hex8(Cmos[PROGRESS_HISTORY_VALID])},
                                  {"history_count", Hex8(Cmos[PROGRESS_HISTORY_COUNT])}};
    for (unsigned Slot = 0; Slot < PROGRESS_SLOTS; Slot++) {
      Out["slots"].push_back({{"digest", SlotBytes(Cmos, DigestAt(Slot), PROGRESS_DIGEST_BYTES)},
                              {"stamp", SlotBytes(Cmos, StampAt(Slot), PROGRESS_STAMP_BYTES)}});
    }
    return Out;
  };
  Json["cmos_progress"] = {{"before", Progress(Report.Run.Before.Cmos)},
                           {"after", Progress(Report.Run.After.Cmos)}};
  Json["counts"] = {{"port_accesses", Report.Run.Counts.PortAccesses},
                    {"pci_probes", Report.Run.Counts.PciConfigAccesses},
                    {"smbus_transactions", Report.Run.Counts.SmbusTransactions},
                    {"unclaimed_accesses", Report.Run.Counts.UnclaimedAccesses},
                    {"faults", Report.Run.FaultCount}};
  Json["virtual_time_ns"] = Report.Run.TimeNs;
  Json["faults"] = FaultGroupsToJson(Report.Run.Findings);
  Json["unclaimed"] = UnclaimedToJson(Report.Run.Findings);
  return Json;
}

std::string BootReportToText(const BootReport &Report) {
  std::string Out = fmt::format("Boot of board {}: {}\n", cli::QuotedText(Report.Run.Board),
                                Report.Clean() ? "pass" : "FAIL");
  Out += VerdictsToText(Report.Verdicts);
  Out += ModuleWarningsToText(Report.Warnings);
  Out += "\nModules\n";
  for (const hostpei::ModuleRun &Run : Report.Modules) {
    if (Run.Hung) {
      Out += fmt::format("  {:<18} HUNG: not returned within {} of virtual time; last accesses:\n",
                         Run.Name, DurationText(Run.BudgetNs));
      for (const std::string &Line : LastAccessLines(Run.LastAccesses)) {
        Out += "    " + Line + "\n";
      }
    } else if (Run.Started) {
      Out += fmt::format("  {:<18} {} (0x{:08X})\n", Run.Name, ModuleOutcome(Run), Run.Status);
    } else {
      Out += fmt::format("  {:<18} not started: {}\n", Run.Name, cli::EscapeText(Run.Error));
    }
  }
  Out += ControlValuesToText(Report.Values);
  Out += ServiceCallsToText(Report.Run.Findings);
  Out += BoardFaultsToText(Report.BoardFaults);

  Out += fmt::format("\nSMBus transactions ({}{})\n", Report.Run.SmbusCount,
                     Report.Run.SmbusCount > Report.Run.SmbusTransactions.size()
                         ? fmt::format(", the first {} listed", Report.Run.SmbusTransactions.size())
                         : "");
  for (size_t Index = 0; Index < Report.Run.SmbusTransactions.size(); Index++) {
    Out += fmt::format("  {:<16} {}\n", Report.Run.SmbusModules[Index],
                       SmbusTransactionToText(Report.Run.SmbusTransactions[Index]));
  }
  Out += McuChangesToText(Report.Run.Before, Report.Run.After);

  Out += "\nCMOS boot progress (extended bank, before -> after)\n";
  const auto &B = Report.Run.Before.Cmos;
  const auto &A = Report.Run.After.Cmos;
  Out += fmt::format(
      "  history valid 0x{:02X}: 0x{:02X} -> 0x{:02X}, count 0x{:02X}: 0x{:02X} -> 0x{:02X}\n",
      PROGRESS_HISTORY_VALID, B[PROGRESS_HISTORY_VALID], A[PROGRESS_HISTORY_VALID],
      PROGRESS_HISTORY_COUNT, B[PROGRESS_HISTORY_COUNT], A[PROGRESS_HISTORY_COUNT]);
  for (unsigned Slot = 0; Slot < PROGRESS_SLOTS; Slot++) {
    Out += fmt::format("  slot {} 0x{:02X}: {} | {}  ->  {} | {}\n", Slot, DigestAt(Slot),
                       SlotBytes(B, DigestAt(Slot), PROGRESS_DIGEST_BYTES),
                       SlotBytes(B, StampAt(Slot), PROGRESS_STAMP_BYTES),
                       SlotBytes(A, DigestAt(Slot), PROGRESS_DIGEST_BYTES),
                       SlotBytes(A, StampAt(Slot), PROGRESS_STAMP_BYTES));
  }

  Out += "\nCounts\n";
  Out += fmt::format("  port accesses       {}\n", Report.Run.Counts.PortAccesses);
  Out += fmt::format("  PCI probes          {}\n", Report.Run.Counts.PciConfigAccesses);
  Out += fmt::format("  SMBus transactions  {}\n", Report.Run.Counts.SmbusTransactions);
  Out += fmt::format("  unclaimed accesses  {}\n", Report.Run.Counts.UnclaimedAccesses);
  Out += fmt::format("  virtual time        {} ns ({:.3f} ms)\n", Report.Run.TimeNs,
                     static_cast<double>(Report.Run.TimeNs) / 1e6);

  return Out + FindingsFaultsToText(Report.Run.Findings, Report.Run.FaultCount,
                                    Report.Run.Counts.UnclaimedAccesses);
}

}  // namespace mcufw
