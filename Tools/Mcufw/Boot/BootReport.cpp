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

std::vector<unsigned> McuRegistersShown(const BoardState &Before, const BoardState &After) {
  std::vector<unsigned> Shown(std::begin(kReportedMcuRegisters), std::end(kReportedMcuRegisters));
  for (unsigned Register = 0; Register < 256; Register++) {
    if (Before.Mcu[Register] != After.Mcu[Register]) {
      Shown.push_back(Register);
    }
  }
  std::sort(Shown.begin(), Shown.end());
  Shown.erase(std::unique(Shown.begin(), Shown.end()), Shown.end());
  return Shown;
}

std::string ModuleOutcome(const hostpei::ModuleRun &Run) {
  return Run.Started ? hostpei::EfiStatusName(Run.Status) : "not started";
}

// A logged detail as report text: "-" when the entry lacks it.
std::string DetailText(const sim::IoLogEntry &Entry, const char *Key) {
  nlohmann::json Value = Entry.Details.value(Key, nlohmann::json());
  return Value.is_null() ? "-" : Value.is_string() ? Value.get<std::string>() : Value.dump();
}

std::string DataText(const sim::IoLogEntry &Entry) {
  return fmt::format("0x{:0{}X}", Entry.Value, std::max(2u, Entry.Width / 4));
}

}  // namespace

nlohmann::ordered_json SmbusTransactionToJson(const sim::IoLogEntry &Entry) {
  return {{"address", Hex8(static_cast<unsigned>(Entry.Address))},
          {"op", Entry.Op},
          {"command", Entry.Details.value("command", nlohmann::json())},
          {"protocol", Entry.Details.value("protocol", nlohmann::json())},
          {"data", DataText(Entry)},
          {"outcome", Entry.Details.value("outcome", nlohmann::json())}};
}

std::string SmbusTransactionToText(const sim::IoLogEntry &Entry) {
  return fmt::format("0x{:02X} {:<5} cmd {:<4} {:<9} data {}  {}", Entry.Address,
                     Entry.Op == "r" ? "read" : "write", DetailText(Entry, "command"),
                     DetailText(Entry, "protocol"), DataText(Entry), DetailText(Entry, "outcome"));
}

nlohmann::ordered_json McuChangesToJson(const BoardState &Before, const BoardState &After) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::object();
  for (unsigned Register : McuRegistersShown(Before, After)) {
    Json[Hex8(Register)] = {{"before", Hex8(Before.Mcu[Register])},
                            {"after", Hex8(After.Mcu[Register])}};
  }
  return Json;
}

std::string McuChangesToText(const BoardState &Before, const BoardState &After) {
  std::string Out = "\nMCU registers (before -> after)\n";
  for (unsigned Register : McuRegistersShown(Before, After)) {
    Out += fmt::format("  0x{:02X}: 0x{:02X} -> 0x{:02X}{}\n", Register, Before.Mcu[Register],
                       After.Mcu[Register],
                       Before.Mcu[Register] == After.Mcu[Register] ? "  (unchanged)" : "");
  }
  return Out;
}

BoardState CaptureState(const sim::Machine &Machine) {
  BoardState State;
  State.Mcu = Machine.GetMcu().Registers();
  for (unsigned Address = 0; Address < 256; Address++) {
    State.Cmos[Address] = Machine.GetCmos().Get(static_cast<uint8_t>(Address));
  }
  return State;
}

BootReport MakeBootReport(const sim::Machine &Machine, std::vector<hostpei::ModuleRun> Modules,
                          const BoardState &Before, const RunLog &Log) {
  BootReport Report;
  Report.Board = Machine.Board().Name;
  Report.Modules = std::move(Modules);
  Report.Before = Before;
  Report.After = CaptureState(Machine);
  Report.SmbusTransactions = Log.Smbus();
  Report.SmbusModules = Log.SmbusModules();
  Report.SmbusCount = Log.SmbusCount();
  Report.Counts = Machine.Count();
  Report.TimeNs = Machine.NowNs();
  Report.FaultCount = Machine.FaultCount();
  Report.Findings = Log.Findings();
  Report.BoardFaults = NameBoardFaults(Machine, Report.Findings);
  Report.Warnings = ModuleWarnings(Report.Modules, Log.Activity(), Machine);
  std::vector<std::string> MoreReasons = FailedCallReasons(Report.Findings.ServiceCalls());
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
                               .McuBefore = Report.Before.Mcu,
                               .McuAfter = Report.After.Mcu,
                               .McuWrites = Machine.GetMcu().Writes(),
                               .Activity = Log.Activity(),
                               .FaultCount = Report.FaultCount,
                               .UnclaimedCount = Report.Counts.UnclaimedAccesses,
                               .MoreReasons = std::move(MoreReasons)},
                              MCU_CONTROL_VALUE);
  return Report;
}

nlohmann::ordered_json BootReportToJson(const BootReport &Report) {
  nlohmann::ordered_json Json;
  Json["board"] = Report.Board;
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
  Json["service_calls"] = ServiceCallsToJson(Report.Findings);
  Json["board_faults"] = BoardFaultsToJson(Report.BoardFaults);
  Json["smbus"] = nlohmann::ordered_json::array();
  for (size_t Index = 0; Index < Report.SmbusTransactions.size(); Index++) {
    nlohmann::ordered_json Transaction = {{"module", Report.SmbusModules[Index]}};
    Transaction.update(SmbusTransactionToJson(Report.SmbusTransactions[Index]));
    Json["smbus"].push_back(std::move(Transaction));
  }
  Json["mcu"] = McuChangesToJson(Report.Before, Report.After);
  auto Progress = [](const std::array<uint8_t, 256> &Cmos) {
    nlohmann::ordered_json Out = {{"history_valid", Hex8(Cmos[PROGRESS_HISTORY_VALID])},
                                  {"history_count", Hex8(Cmos[PROGRESS_HISTORY_COUNT])}};
    for (unsigned Slot = 0; Slot < PROGRESS_SLOTS; Slot++) {
      Out["slots"].push_back({{"digest", SlotBytes(Cmos, DigestAt(Slot), PROGRESS_DIGEST_BYTES)},
                              {"stamp", SlotBytes(Cmos, StampAt(Slot), PROGRESS_STAMP_BYTES)}});
    }
    return Out;
  };
  Json["cmos_progress"] = {{"before", Progress(Report.Before.Cmos)},
                           {"after", Progress(Report.After.Cmos)}};
  Json["counts"] = {{"port_accesses", Report.Counts.PortAccesses},
                    {"pci_probes", Report.Counts.PciConfigAccesses},
                    {"smbus_transactions", Report.Counts.SmbusTransactions},
                    {"unclaimed_accesses", Report.Counts.UnclaimedAccesses},
                    {"faults", Report.FaultCount}};
  Json["virtual_time_ns"] = Report.TimeNs;
  Json["faults"] = FaultGroupsToJson(Report.Findings);
  Json["unclaimed"] = UnclaimedToJson(Report.Findings);
  return Json;
}

std::string BootReportToText(const BootReport &Report) {
  std::string Out = fmt::format("Boot of board {}: {}\n", cli::QuotedText(Report.Board),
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
  Out += ServiceCallsToText(Report.Findings);
  Out += BoardFaultsToText(Report.BoardFaults);

  Out += fmt::format("\nSMBus transactions ({}{})\n", Report.SmbusCount,
                     Report.SmbusCount > Report.SmbusTransactions.size()
                         ? fmt::format(", the first {} listed", Report.SmbusTransactions.size())
                         : "");
  for (size_t Index = 0; Index < Report.SmbusTransactions.size(); Index++) {
    Out += fmt::format("  {:<16} {}\n", Report.SmbusModules[Index],
                       SmbusTransactionToText(Report.SmbusTransactions[Index]));
  }
  Out += McuChangesToText(Report.Before, Report.After);

  Out += "\nCMOS boot progress (extended bank, before -> after)\n";
  const auto &B = Report.Before.Cmos;
  const auto &A = Report.After.Cmos;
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
  Out += fmt::format("  port accesses       {}\n", Report.Counts.PortAccesses);
  Out += fmt::format("  PCI probes          {}\n", Report.Counts.PciConfigAccesses);
  Out += fmt::format("  SMBus transactions  {}\n", Report.Counts.SmbusTransactions);
  Out += fmt::format("  unclaimed accesses  {}\n", Report.Counts.UnclaimedAccesses);
  Out += fmt::format("  virtual time        {} ns ({:.3f} ms)\n", Report.TimeNs,
                     static_cast<double>(Report.TimeNs) / 1e6);

  return Out +
         FindingsFaultsToText(Report.Findings, Report.FaultCount, Report.Counts.UnclaimedAccesses);
}

}  // namespace mcufw
