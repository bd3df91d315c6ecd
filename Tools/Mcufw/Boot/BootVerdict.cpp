#include "Tools/Mcufw/Boot/BootVerdict.h"

#include <algorithm>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "HostPei/StatusName.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {
namespace {

const std::string kClearCmosTitle = "clear-CMOS function ";
const std::string kSetupOptionTitle = "Setup option byte ";
const std::string kOtherMcuTitle = "other MCU registers ";

std::string Hex8(unsigned Value) {
  return fmt::format("0x{:02X}", Value);
}

bool Started(const BootOutcome &Outcome, const char *Module) {
  return std::any_of(
      Outcome.Modules.begin(), Outcome.Modules.end(),
      [&](const hostpei::ModuleRun &Run) { return Run.Started && Run.Name == Module; });
}

// How one clear-CMOS register fared. The function is disabled by the write, not by the value:
// an MCU that keeps its registers over a warm reset powers on holding the control value, and a
// refused write then leaves it looking right.
enum class ControlWrite { Written, HeldWriteRefused, NotWritten };

const char *ControlWriteName(ControlWrite State) {
  switch (State) {
    case ControlWrite::Written:
      return "written";
    case ControlWrite::HeldWriteRefused:
      return "already held, write refused";
    case ControlWrite::NotWritten:
      break;
  }
  return "not written";
}

ControlWrite JudgeControlWrite(const BootOutcome &Outcome, uint8_t Register, uint8_t ControlValue) {
  const bool Holds = Outcome.McuAfter[Register] == ControlValue;
  const bool Acknowledged = std::any_of(
      Outcome.McuWrites.begin(), Outcome.McuWrites.end(),
      [&](const auto &Write) { return Write.Register == Register && Write.Value == ControlValue; });
  if (Holds && Acknowledged) {
    return ControlWrite::Written;
  }
  if (Holds && Outcome.Activity.McuWrites(Register).Tried != 0) {
    return ControlWrite::HeldWriteRefused;
  }
  return ControlWrite::NotWritten;
}

// McuCmosGuardPei writes both clear-CMOS registers, McuSetupPei register 0x0F only; a boot is
// held to the registers of the modules it started.
Verdict JudgeClearCmos(const BootOutcome &Outcome, uint8_t ControlValue) {
  const bool Guard = Started(Outcome, "McuCmosGuardPei");
  const bool Setup = Started(Outcome, "McuSetupPei");
  Verdict Result;
  Result.Holds = true;
  Result.Required = Guard || Setup;
  bool RequiredHold = true;
  std::vector<std::string> States;
  Result.Details["control_value"] = Hex8(ControlValue);
  for (uint8_t Register : kMcuClearCmosRegisters) {
    const uint8_t Value = Outcome.McuAfter[Register];
    const ControlWrite State = JudgeControlWrite(Outcome, Register, ControlValue);
    Result.Details["registers"][Hex8(Register)] = Hex8(Value);
    Result.Details["writes"][Hex8(Register)] = ControlWriteName(State);
    std::string Text = fmt::format("register {} {}", Hex8(Register), ControlWriteName(State));
    if (State == ControlWrite::NotWritten) {
      Text += fmt::format(" (holds {})", Hex8(Value));
    }
    States.push_back(std::move(Text));
    if (State != ControlWrite::Written) {
      Result.Holds = false;
      RequiredHold = RequiredHold && !(Guard || (Setup && Register == 0x0F));
    }
  }
  // The value checked against is named either way: the one the tool was built with, which a
  // board flashed from images of another build does not hold.
  if (Result.Holds) {
    Result.Text = fmt::format(
        "disabled: MCU registers 0x0F and 0x10 written with {} (the build's MCU control value)",
        Hex8(ControlValue));
    return Result;
  }
  Result.Text = fmt::format("NOT disabled with {} (the build's MCU control value): MCU {}",
                            Hex8(ControlValue), fmt::join(States, "; "));
  if (RequiredHold) {
    // What the modules started were to write is there; the rest is another module's.
    Result.Required = false;
    Result.Text += Setup ? "; McuSetupPei writes only 0x0F, McuCmosGuardPei was not started"
                         : "; McuCmosGuardPei was not started";
  }
  return Result;
}

Verdict JudgeSetupOption(const BootOutcome &Outcome) {
  Verdict Result;
  Result.Required = Started(Outcome, "McuSetupPei");
  const uint8_t Value = Outcome.McuAfter[kMcuSetupOptionRegister];
  Result.Details["register"] = Hex8(kMcuSetupOptionRegister);
  Result.Details["value"] = Hex8(Value);
  Result.Details["setup_byte"] = nullptr;

  const sim::UefiVariable *Setup = Outcome.Board.FindVariable("Setup", sim::kSetupVariableGuid);
  if (Setup == nullptr) {
    Result.Text = fmt::format(
        "NOT delivered: the board has no \"Setup\" variable; MCU register "
        "0x20 holds {}",
        Hex8(Value));
  } else if (Setup->Data.size() <= sim::kSetupMcuOptionOffset) {
    Result.Text = fmt::format(
        "NOT delivered: the board's \"Setup\" variable has {} bytes, none "
        "at 0x{:X}; MCU register 0x20 holds {}",
        Setup->Data.size(), sim::kSetupMcuOptionOffset, Hex8(Value));
  } else {
    const uint8_t Expected = Setup->Data[sim::kSetupMcuOptionOffset];
    Result.Details["setup_byte"] = Hex8(Expected);
    // Written with that byte during the boot, and still holding it: a power-on value that
    // happens to match is not a delivery.
    const bool Written =
        std::any_of(Outcome.McuWrites.begin(), Outcome.McuWrites.end(), [&](const auto &Write) {
          return Write.Register == kMcuSetupOptionRegister && Write.Value == Expected;
        });
    Result.Holds = Written && Value == Expected;
    if (Result.Holds) {
      Result.Text =
          fmt::format("delivered: MCU register 0x20 holds {}, the \"Setup\" byte at 0x{:X}",
                      Hex8(Value), sim::kSetupMcuOptionOffset);
    } else if (Value != Expected) {
      Result.Text = fmt::format(
          "NOT delivered: MCU register 0x20 holds {}, not the \"Setup\" "
          "byte {} at 0x{:X}",
          Hex8(Value), Hex8(Expected), sim::kSetupMcuOptionOffset);
    } else {
      Result.Text = fmt::format(
          "NOT delivered: MCU register 0x20 was not written (it holds {}, "
          "as the \"Setup\" byte at 0x{:X} does)",
          Hex8(Value), sim::kSetupMcuOptionOffset);
    }
  }
  if (!Result.Required && !Result.Holds) {
    Result.Text += " (McuSetupPei was not started)";
  }
  return Result;
}

// The modules write MCU registers 0x0F, 0x10 and 0x20 and nothing else: a write anywhere else
// (identification, revision, a register of the MCU's own) is a stray write, whoever made it,
// and so is a change there that the kept writes do not show.
Verdict JudgeOtherMcu(const BootOutcome &Outcome) {
  struct Stray {
    uint64_t Writes = 0;
    uint8_t Value = 0;
  };
  std::map<unsigned, Stray> Strays;
  const auto Allowed = [](unsigned Register) {
    return std::find(std::begin(kMcuModuleRegisters), std::end(kMcuModuleRegisters), Register) !=
           std::end(kMcuModuleRegisters);
  };
  for (const sim::Mcu::RegisterWrite &Write : Outcome.McuWrites) {
    if (!Allowed(Write.Register)) {
      Strays[Write.Register].Writes++;
      Strays[Write.Register].Value = Write.Value;
    }
  }
  for (unsigned Register = 0; Register < 256; Register++) {
    if (!Allowed(Register) && Outcome.McuBefore[Register] != Outcome.McuAfter[Register]) {
      Strays[Register].Value = Outcome.McuAfter[Register];
    }
  }
  Verdict Result;
  Result.Required = true;
  Result.Holds = Strays.empty();
  Result.Details["stray_writes"] = nlohmann::ordered_json::array();
  std::vector<std::string> Texts;
  for (const auto &[Register, S] : Strays) {
    Result.Details["stray_writes"].push_back({{"register", Hex8(Register)},
                                              {"writes", S.Writes},
                                              {"before", Hex8(Outcome.McuBefore[Register])},
                                              {"after", Hex8(Outcome.McuAfter[Register])}});
    if (Texts.size() < 8) {
      Texts.push_back(fmt::format("{} {} ({} -> {})", Hex8(Register),
                                  S.Writes == 0   ? "changed"
                                  : S.Writes == 1 ? "written"
                                                  : fmt::format("written {} times", S.Writes),
                                  Hex8(Outcome.McuBefore[Register]),
                                  Hex8(Outcome.McuAfter[Register])));
    }
  }
  if (Result.Holds) {
    Result.Text = "untouched: no MCU register but 0x0F, 0x10 and 0x20 written";
  } else {
    Result.Text = fmt::format("STRAY WRITE: MCU register {}{}", fmt::join(Texts, ", "),
                              Strays.size() > Texts.size()
                                  ? fmt::format(" and {} more", Strays.size() - Texts.size())
                                  : "");
  }
  return Result;
}

}  // namespace

BootVerdicts JudgeBoot(const BootOutcome &Outcome, uint8_t ControlValue) {
  BootVerdicts Verdicts;
  Verdicts.ClearCmos = JudgeClearCmos(Outcome, ControlValue);
  Verdicts.SetupOption = JudgeSetupOption(Outcome);
  Verdicts.OtherMcu = JudgeOtherMcu(Outcome);

  std::vector<std::string> &Reasons = Verdicts.Reasons;
  for (const hostpei::ModuleRun &Run : Outcome.Modules) {
    if (Run.Hung) {
      Reasons.push_back(fmt::format("{} hung: not returned within {} of virtual time", Run.Name,
                                    DurationText(Run.BudgetNs)));
    } else if (!Run.Started) {
      Reasons.push_back(fmt::format("{} was not started", Run.Name));
    } else if (Run.Status != EFI_SUCCESS) {
      Reasons.push_back(
          fmt::format("{} returned {}", Run.Name, hostpei::EfiStatusName(Run.Status)));
    }
  }
  if (Verdicts.ClearCmos.Required && !Verdicts.ClearCmos.Holds) {
    Reasons.push_back(kClearCmosTitle + Verdicts.ClearCmos.Text);
  }
  if (Verdicts.SetupOption.Required && !Verdicts.SetupOption.Holds) {
    Reasons.push_back(kSetupOptionTitle + Verdicts.SetupOption.Text);
  }
  if (!Verdicts.OtherMcu.Holds) {
    Reasons.push_back(kOtherMcuTitle + Verdicts.OtherMcu.Text);
  }
  Reasons.insert(Reasons.end(), Outcome.MoreReasons.begin(), Outcome.MoreReasons.end());
  if (Outcome.FaultCount != 0) {
    Reasons.push_back(fmt::format("the board recorded {} fault{}", Outcome.FaultCount,
                                  Outcome.FaultCount == 1 ? "" : "s"));
  }
  if (Outcome.UnclaimedCount != 0) {
    Reasons.push_back(fmt::format("{} unclaimed access{}", Outcome.UnclaimedCount,
                                  Outcome.UnclaimedCount == 1 ? "" : "es"));
  }
  return Verdicts;
}

nlohmann::ordered_json VerdictsToJson(const BootVerdicts &Verdicts) {
  auto One = [](const Verdict &V, const char *HoldsKey) {
    nlohmann::ordered_json Json = {{HoldsKey, V.Holds}, {"required", V.Required}};
    Json.update(V.Details);
    Json["text"] = V.Text;
    return Json;
  };
  return {{"clear_cmos", One(Verdicts.ClearCmos, "disabled")},
          {"setup_option", One(Verdicts.SetupOption, "delivered")},
          {"other_mcu_registers", One(Verdicts.OtherMcu, "untouched")}};
}

std::string VerdictsToText(const BootVerdicts &Verdicts) {
  std::string Out = fmt::format("  clear-CMOS function  {}\n", Verdicts.ClearCmos.Text);
  Out += fmt::format("  Setup option byte    {}\n", Verdicts.SetupOption.Text);
  Out += fmt::format("  other MCU registers  {}\n", Verdicts.OtherMcu.Text);
  // The verdict lines above already say what a failed verdict is.
  for (const std::string &Reason : Verdicts.Reasons) {
    if (Reason != kClearCmosTitle + Verdicts.ClearCmos.Text &&
        Reason != kSetupOptionTitle + Verdicts.SetupOption.Text &&
        Reason != kOtherMcuTitle + Verdicts.OtherMcu.Text) {
      Out += fmt::format("  fails: {}\n", Reason);
    }
  }
  return Out;
}

}  // namespace mcufw
