/*
 * Turns a boot's I/O log into facts about each module's SMBus use, and those into one warning line
 * per started module. Observe takes the entries in order, books each to the module itself or to
 * the service acting for it, and passes port accesses to ObservePoll, which measures status polls
 * against the module's waits. It must be called while the run goes on, because it reads the
 * machine's current PCI address register and active service. Afterwards ModuleWarnings pairs the
 * log with the list of runs, WarningOf words each line, and the last two functions render the
 * result as JSON or text.
 */
#include "Tools/Mcufw/Boot/ModuleActivity.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "Chipset/SmbusHostRegisters.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"
#include "McuSetupPei/McuSetupPei.h"
#include "Sim/IoLog.h"
#include "Tools/Cli/EscapeText.h"

namespace mcufw {
namespace {

// PCI configuration mechanism #1 as the modules use it (McuCmosGuardPei/Hw/HwAccess.h).
constexpr uint16_t kPciAddressPort = PCI_CONFIG_ADDRESS_PORT;
constexpr uint16_t kPciDataPort = PCI_CONFIG_DATA_PORT;
constexpr uint32_t kPciEnable = PCI_CONFIG_ENABLE;

// A status poll of a module's definition: the bits that end it and the reads it may take.
struct WaitRule {
  // Any one bit of EndMask ends the wait. Limit counts reads inclusively: the read that reaches it
  // is the last, and the wait is at its bound only if that read shows no end bit either.
  const char *Name;
  uint8_t EndMask;
  uint32_t Limit;
};

// The polls each module runs on one port in a row, in the order one transaction runs them:
// the guard's completion wait, then (on the same status register, nothing read between) its
// settle wait; McuSetupPei's one poll after the direct write. The SMBus PPI's waits are the
// platform's, and a time-out there is Execute's status.
constexpr WaitRule kGuardWaits[] = {
    {"completion wait", SMBUS_HOST_STATUS_ENDED_OR_BYTE, SMBUS_COMPLETION_POLLS},
    {"settle wait", SMBUS_HOST_STATUS_ENDED, SMBUS_SETTLE_POLLS},
};
constexpr WaitRule kSetupWaits[] = {
    {"status poll of the direct write", SMBUS_HOST_STATUS_ENDED, SETUP_SMBUS_POLL_LIMIT},
};

// The service is tested first, so that polls made inside Execute are not held against the calling
// module's limits. An empty span tells ObservePoll that there is nothing to measure.
std::span<const WaitRule> WaitsOf(const std::string &Module, bool Service) {
  if (Service) {
    return {};
  }
  if (Module == "McuCmosGuardPei") {
    return kGuardWaits;
  }
  if (Module == "McuSetupPei") {
    return kSetupWaits;
  }
  return {};
}

std::string Hex16(unsigned Value) {
  return fmt::format("0x{:04X}", Value);
}

// Zero takes the plural: "0 functions", "1 function", "2 functions".
std::string Plural(uint64_t Count, const char *One, const char *Many) {
  return fmt::format("{} {}", Count, Count == 1 ? One : Many);
}

// An entry logged without an outcome is counted under "" and so reads "other". Two different
// unknown outcomes stay two parts, each worded "other".
const char *OutcomeWords(const std::string &Outcome) {
  if (Outcome == "ok") {
    return "ok";
  }
  if (Outcome == "no_ack") {
    return "not acknowledged";
  }
  if (Outcome == "bus_error") {
    return "bus error";
  }
  return "other";
}

// "6 bus transactions (6 ok)", "no bus transaction".
std::string TransactionsText(const AgentActivity &Agent) {
  if (Agent.Transactions == 0) {
    return "no bus transaction";
  }
  std::vector<std::string> Parts;
  // The map yields outcomes in key order, not in order of occurrence: four "ok" and two "no_ack"
  // give "6 bus transactions (2 not acknowledged, 4 ok)".
  for (const auto &[Outcome, Count] : Agent.Outcomes) {
    Parts.push_back(fmt::format("{} {}", Count, OutcomeWords(Outcome)));
  }
  return fmt::format("{} ({})", Plural(Agent.Transactions, "bus transaction", "bus transactions"),
                     fmt::join(Parts, ", "));
}

// Where a service found the controller: the function whose base register it read.
std::string ControllerText(const std::optional<PciLocation> &At, uint16_t BaseWord) {
  if (!At) {
    return "no controller read";
  }
  return fmt::format("controller {}, I/O base {}", PciLocationText(*At),
                     Hex16(BaseWord & SMBUS_HOST_BASE_MASK));
}

// Why the fixed-base write reached no bus, from the controller as the board left it.
std::string LostDirectWriteCause(const AgentActivity &Own, const sim::Machine &Machine) {
  const sim::SmbusController &Host = Machine.SmbusHost();
  // The tests go from the widest cause to the narrowest: the controller decoded none of the
  // module's accesses; it decoded them, but from another base; it was at the expected base and
  // still started nothing. A controller 0x20 below the fixed base gives offset 0x20 in the second
  // case.
  if (Own.ControllerAccesses == 0) {
    return fmt::format("no device decodes {}", Hex16(SETUP_SMBUS_BASE));
  }
  if (Host.Decoding() && Host.Base() != SETUP_SMBUS_BASE) {
    return fmt::format("{} is offset 0x{:02X} of the controller at I/O base {}",
                       Hex16(SETUP_SMBUS_BASE), SETUP_SMBUS_BASE - Host.Base(), Hex16(Host.Base()));
  }
  return "the controller did not start it";
}

// Every wait at its bound goes to both lists: to Parts for the module's line and, prefixed with
// the module's name, to Failures, where it has to be understood alone. Module is expected already
// escaped.
void AddWaits(const std::string &Module, const AgentActivity &Agent,
              std::vector<std::string> &Parts, std::vector<std::string> &Failures) {
  for (const WaitAtBound &Wait : Agent.WaitsAtBound) {
    const std::string Text =
        fmt::format("its {} ran to its bound ({} reads of {}){}", Wait.Name, Wait.Limit,
                    Hex16(Wait.Port), Wait.Count == 1 ? "" : fmt::format(", {} times", Wait.Count));
    Parts.push_back(Text);
    Failures.push_back(Module + ": " + Text);
  }
}

// Parts collects the clauses of the line in a fixed order: the module's own accesses, its own
// waits, Execute, the service's waits, and last that nothing was sent. Failures takes only the
// clauses that fail the boot.
ModuleWarning WarningOf(const ModuleActivity &Activity, const sim::Machine &Machine) {
  ModuleWarning Warning{.Module = Activity.Module};
  const std::string Name = cli::EscapeText(Activity.Module);
  const AgentActivity &Own = Activity.Own;
  const AgentActivity &Service = Activity.Service;
  // Both agents count here: a module that sends through Execute alone has not been silent.
  const bool SentNothing = Own.Transactions == 0 && Service.Transactions == 0;
  std::vector<std::string> Parts;
  bool SaidNothingSent = false;

  if (Own.ClassProbes != 0) {
    // The module scanned PCI for the controller itself, as McuCmosGuardPei does.
    if (!Own.SmbusFound) {
      std::string Text = fmt::format("found no SMBus controller on bus 0 ({} probed)",
                                     Plural(Own.FunctionsProbed, "function", "functions"));
      // A scan without a result fails the boot only if the module's own writes then started
      // nothing; otherwise it is just told. SaidNothingSent keeps the last clause from repeating
      // "sent nothing" when the service was silent too.
      if (Own.Transactions == 0) {
        Text += " and sent nothing";
        SaidNothingSent = SentNothing;
        Warning.Failures.push_back(Name + ": " + Text);
      }
      Parts.push_back(Text);
    } else {
      Parts.push_back(fmt::format(
          "controller {} found by its scan, I/O base {}: {}", PciLocationText(*Own.SmbusFound),
          Hex16(Own.BaseRead & SMBUS_HOST_BASE_MASK), TransactionsText(Own)));
    }
  } else if (Activity.Module == "McuSetupPei" && Own.PortAccesses != 0) {
    // SaidNothingSent stays false here, so when the service sent nothing either, the line and the
    // failures also get the general "sent nothing" clause.
    if (Own.Transactions == 0) {
      const std::string Text =
          fmt::format("the direct write at {} produced no bus transaction ({})",
                      Hex16(SETUP_SMBUS_BASE), LostDirectWriteCause(Own, Machine));
      Parts.push_back(Text);
      Warning.Failures.push_back(Name + ": " + Text);
    } else {
      Parts.push_back(
          fmt::format("direct write at {}: {}", Hex16(SETUP_SMBUS_BASE), TransactionsText(Own)));
    }
  } else if (Own.Transactions != 0) {
    Parts.push_back(fmt::format("its own port writes: {}", TransactionsText(Own)));
  }
  AddWaits(Name, Own, Parts, Warning.Failures);

  // The test is on port accesses, not transactions, so an Execute that touched the ports but
  // started nothing still shows, as "no bus transaction".
  if (Service.PortAccesses != 0) {
    Parts.push_back(fmt::format("Execute: {}: {}",
                                ControllerText(Service.BaseReadAt, Service.BaseRead),
                                TransactionsText(Service)));
  }
  AddWaits(Name, Service, Parts, Warning.Failures);
  if (SentNothing && !SaidNothingSent) {
    Parts.push_back("sent nothing on the SMBus");
    Warning.Failures.push_back(Name + ": sent nothing on the SMBus");
  }
  Warning.Text = Parts.empty() ? "no SMBus activity" : fmt::format("{}", fmt::join(Parts, "; "));
  return Warning;
}

}  // namespace

std::string PciLocationText(const PciLocation &Location) {
  return fmt::format("{:02X}:{:02X}.{}", Location.Bus, Location.Device, Location.Function);
}

// Finds the module's record or appends an empty one at its first entry. The result is an index,
// since a later push_back may move the records; Poll_ keeps the index for the same reason.
size_t ModuleActivityLog::ModuleIndex(const std::string &Name) {
  for (size_t Index = 0; Index < Modules_.size(); Index++) {
    if (Modules_[Index].Module == Name) {
      return Index;
    }
  }
  Modules_.push_back({.Module = Name});
  return Modules_.size() - 1;
}

// The reference holds only until ModuleIndex appends another module.
AgentActivity &ModuleActivityLog::Agent(size_t Module, bool Service) {
  return Service ? Modules_[Module].Service : Modules_[Module].Own;
}

void ModuleActivityLog::Observe(const sim::Machine &Machine, const sim::IoLogEntry &Entry,
                                const std::string &Module) {
  const bool Io = Entry.Space == "io";
  // An entry between modules or from another space ends the current poll run, because a poll is a
  // row of reads with nothing logged between them.
  if (Module.empty() || (!Io && Entry.Space != "smbus")) {
    Poll_.reset();
    return;
  }
  const size_t Index = ModuleIndex(Module);
  if (Entry.Space == "smbus") {
    // Logged inside the port write that started it, while the service (if any) still acts.
    Poll_.reset();
    AgentActivity &A = Agent(Index, !Machine.AccessService().empty());
    const std::string Outcome = Entry.Details.value("outcome", "");
    A.Transactions++;
    A.Outcomes[Outcome]++;
    const std::string Protocol = Entry.Details.value("protocol", "");
    const nlohmann::json &Command = Entry.Details.value("command", nlohmann::json());
    if (Entry.Op == "w" && Entry.Address == Machine.GetMcu().Address() && Command.is_string() &&
        (Protocol == "byte_data" || Protocol == "word_data")) {
      // The command is hexadecimal text. A 16-bit write covers two registers, the command's and
      // the next, wrapping at 256: command 0xFF counts for 0xFF and 0x00. Both take the outcome of
      // the one transaction.
      const unsigned First = std::stoul(Command.get<std::string>(), nullptr, 16);
      for (unsigned Byte = 0; Byte < Entry.Width / 8; Byte++) {
        McuWriteTries &Tries = McuWrites_[(First + Byte) & 0xFF];
        Tries.Tried++;
        Tries.Acknowledged += Outcome == "ok" ? 1 : 0;
      }
    }
    return;
  }

  const bool Service = !Entry.Details.value("service", "").empty();
  AgentActivity &A = Agent(Index, Service);
  A.PortAccesses++;
  if (Entry.Device == "smbus_host") {
    // Must come before the increment below: a count of 0 is what marks the first access.
    A.FirstControllerPort =
        A.ControllerAccesses == 0 ? static_cast<uint16_t>(Entry.Address) : A.FirstControllerPort;
    A.ControllerAccesses++;
  }
  // Configuration mechanism #1: the address register holds the function and register that
  // this data-port read returns.
  const uint32_t Address = Machine.Pci().AddressRegister();
  if (Entry.Op == "r" && Entry.Address >= kPciDataPort && Entry.Address < kPciDataPort + 4 &&
      (Address & kPciEnable) != 0) {
    // Address 0x8000FB08 gives bus 0 (the cast drops the enable bit), device 31 and function 3.
    // The data port's own offset selects the byte within the dword, so a read at data port + 2 is
    // of register 0x0A.
    const PciLocation At{.Bus = static_cast<uint8_t>(Address >> 16),
                         .Device = static_cast<uint8_t>((Address >> 11) & 0x1F),
                         .Function = static_cast<uint8_t>((Address >> 8) & 0x07)};
    const uint64_t Register =
        (Address & PCI_CONFIG_DWORD_REGISTER) + (Entry.Address - kPciDataPort);
    if (Register == PCI_CLASS_WORD_REGISTER && Entry.Width == 16) {
      A.ClassProbes++;
      // One bit for each bus, device and function, allocated at the first probe; later calls
      // change nothing. Address 0x8000FB08 has key 0x00FB. The bit is tested before it is set, so
      // that a repeated probe raises ClassProbes but not FunctionsProbed.
      A.Probed.resize(0x10000);
      const uint32_t Key = (Address >> 8) & 0xFFFF;
      A.FunctionsProbed += A.Probed[Key] ? 0 : 1;
      A.Probed[Key] = true;
      if (Entry.Value == PCI_CLASS_SMBUS) {
        A.SmbusFound = At;
      }
    } else if (Register == SMBUS_BASE_ADDRESS_REGISTER) {
      // The latest read replaces an earlier one, and only the low 16 bits of the value are kept.
      A.BaseReadAt = At;
      A.BaseRead = static_cast<uint16_t>(Entry.Value);
    }
  }
  ObservePoll(Index, Service, Entry);
}

// Follows one row of byte reads of a port through the module's waits. A write, a wider access or a
// PCI configuration access ends the row, and the next read then starts again at the first wait.
void ModuleActivityLog::ObservePoll(size_t Module, bool Service, const sim::IoLogEntry &Entry) {
  const std::span<const WaitRule> Waits = WaitsOf(Modules_[Module].Module, Service);
  const uint16_t Port = static_cast<uint16_t>(Entry.Address);
  const bool Pci = Port == kPciAddressPort || (Port >= kPciDataPort && Port < kPciDataPort + 4);
  if (Waits.empty() || Entry.Op != "r" || Entry.Width != 8 || Pci) {
    Poll_.reset();
    return;
  }
  if (!Poll_ || Poll_->Module != Module || Poll_->Service != Service || Poll_->Port != Port) {
    Poll_ = PollRun{.Module = Module, .Service = Service, .Port = Port};
  }
  // All waits are over; further reads of the port are ignored until something ends the row.
  if (Poll_->Wait >= Waits.size()) {
    return;
  }
  const WaitRule &Rule = Waits[Poll_->Wait];
  Poll_->Reads++;
  const bool Ended = (Entry.Value & Rule.EndMask) != 0;
  // With a limit of 3, reads 1 and 2 without an end bit return here. Read 3 goes on either way and
  // is recorded as a time-out only if it shows no end bit.
  if (!Ended && Poll_->Reads < Rule.Limit) {
    return;
  }
  if (!Ended) {
    std::vector<WaitAtBound> &Bounded = Agent(Module, Service).WaitsAtBound;
    auto Found = std::find_if(Bounded.begin(), Bounded.end(), [&](const WaitAtBound &W) {
      return W.Name == Rule.Name && W.Port == Port;
    });
    // One record per wait and port, with a count, keeps the memory bounded. Found is taken anew
    // after push_back, which may invalidate it.
    if (Found == Bounded.end()) {
      Bounded.push_back({.Name = Rule.Name, .Port = Port, .Limit = Rule.Limit});
      Found = Bounded.end() - 1;
    }
    Found->Count++;
  }
  // The next wait begins with the next read, whether this one ended on its event or at its bound;
  // the read that ended it is not counted twice.
  Poll_->Wait++;
  Poll_->Reads = 0;
}

// One warning per started run, in the order of Runs. The log joins activity by module name, so
// runs sharing a name would each show the joined activity.
std::vector<ModuleWarning> ModuleWarnings(const std::vector<hostpei::ModuleRun> &Runs,
                                          const ModuleActivityLog &Log,
                                          const sim::Machine &Machine) {
  std::vector<ModuleWarning> Warnings;
  for (const hostpei::ModuleRun &Run : Runs) {
    if (!Run.Started) {
      continue;
    }
    // A module that made no port access and sent nothing has no activity of its own.
    ModuleActivity Activity{.Module = Run.Name};
    for (const ModuleActivity &Seen : Log.Modules()) {
      if (Seen.Module == Run.Name) {
        Activity = Seen;
      }
    }
    Warnings.push_back(WarningOf(Activity, Machine));
  }
  return Warnings;
}

nlohmann::ordered_json ModuleWarningsToJson(const std::vector<ModuleWarning> &Warnings) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::array();
  for (const ModuleWarning &Warning : Warnings) {
    Json.push_back(
        {{"module", Warning.Module}, {"text", Warning.Text}, {"fails", Warning.Failures}});
  }
  return Json;
}

// Returns an empty string for an empty list, so that no heading stands alone. Names shorter than
// 18 characters are padded and longer ones are not cut. Failures are left to the JSON form.
std::string ModuleWarningsToText(const std::vector<ModuleWarning> &Warnings) {
  if (Warnings.empty()) {
    return "";
  }
  std::string Out = "\nWarnings (per module: the controller used, what went half right)\n";
  for (const ModuleWarning &Warning : Warnings) {
    Out += fmt::format("  {:<18} {}\n", cli::EscapeText(Warning.Module), Warning.Text);
  }
  return Out;
}

}  // namespace mcufw
