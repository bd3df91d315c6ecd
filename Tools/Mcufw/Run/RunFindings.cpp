/*
 * Condenses the stream of log entries and fault texts of a run into counted groups, and renders
 * those groups as JSON and text. Observe sorts an entry by its space: port accesses drive the
 * timer tracking, accesses no device claimed are counted by address, SMBus transactions by
 * outcome, and service calls by their full content. Entries must arrive in log order, because
 * timer waits and stalls are recognised from consecutive readings. The tables for calls, faults
 * and unclaimed addresses have a size limit, past which new keys are merely counted. Address
 * ranges and the wait still going on are worked out when asked for.
 */
#include "Tools/Mcufw/Run/RunFindings.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "HostPei/PpiCommon.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Sim/IoLog.h"
#include "Tools/Cli/EscapeText.h"

namespace mcufw {
namespace {

// Log entries of the foundation that are no service call: a module's start and return, and
// the marker between two boots.
bool IsServiceCall(const std::string &Service) {
  return Service != "_ModuleEntryPoint" && Service != "boot";
}

// Gives a missing or null detail as "", a string without quotes, and other values as their JSON
// text, so the number 0 becomes "0".
std::string Text(const nlohmann::json &Details, const char *Key) {
  const nlohmann::json Value = Details.value(Key, nlohmann::json());
  return Value.is_null() ? "" : Value.is_string() ? Value.get<std::string>() : Value.dump();
}

// The trailing space lets the name stand directly before the GUID; an unknown GUID gets no prefix.
std::string PpiName(const std::string &Guid) {
  if (Guid == hostpei::GuidText(EFI_PEI_SMBUS2_PPI_GUID)) {
    return "SMBus PPI ";
  }
  if (Guid == hostpei::GuidText(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID)) {
    return "variable PPI ";
  }
  return "";
}

std::string Plural(uint64_t Count, const char *One, const char *Many) {
  return fmt::format("{} {}", Count, Count == 1 ? One : Many);
}

// Ports get four digits and memory addresses at least eight; a range of a single address is shown
// as that address alone.
std::string Range(const UnclaimedRange &R) {
  const unsigned Digits = R.Space == "io" ? 4 : 8;
  return R.First == R.Last ? fmt::format("0x{:0{}X}", R.First, Digits)
                           : fmt::format("0x{:0{}X}-0x{:0{}X}", R.First, Digits, R.Last, Digits);
}

std::string Who(const std::string &Module, const std::string &Service) {
  const std::string Name = Module.empty() ? "(no module)" : cli::EscapeText(Module);
  return Service.empty() ? Name : fmt::format("{} ({})", Name, cli::EscapeText(Service));
}

}  // namespace

void RunFindings::Observe(const sim::Machine &Machine, const sim::IoLogEntry &Entry,
                          const std::string &Module) {
  // Only port accesses touch the timer state. Memory, SMBus and service entries in between leave a
  // run of timer reads going.
  if (Entry.Space == "io") {
    const bool TimerRead = Entry.Op == "r" && Entry.Address == ACPI_TIMER_PORT && Entry.Width == 32;
    if (TimerRead) {
      // The first read after another port access opens a new run. The last reading moves with each
      // further read, so it is right whenever the run ends.
      if (!InTimerRun_) {
        RunFirst_ = {Entry.Value, Entry.TimeNs};
        RunReads_ = 0;
      }
      RunLast_ = {Entry.Value, Entry.TimeNs};
      RunReads_++;
    } else if (InTimerRun_ && RunReads_ >= 2) {
      AddWait(Waits_, RunFirst_, RunLast_);
    }
    if (TimerRead) {
      // Counts equal readings in a row, the first one included. A changed value or a new run
      // starts again at 1.
      TimerStreak_ = InTimerRun_ && Entry.Value == LastTimerValue_ ? TimerStreak_ + 1 : 1;
      LastTimerValue_ = Entry.Value;
      // The first reading is no repeat, hence the extra one: if the limit were 3, the readings 7,
      // 7, 7, 7 would bring the streak to 4 and count one stall.
      if (TimerStreak_ == 1 + ACPI_TIMER_STOPPED_POLLS) {
        TimerStalls_++;
        // From 0 the next reading counts as the first of a new streak, so a timer that stays
        // stopped gives another stall only after a full set of equal readings.
        TimerStreak_ = 0;
      }
    }
    // Must come last, as both blocks above need to know whether the previous port access was a
    // timer read.
    InTimerRun_ = TimerRead;
  }
  if ((Entry.Space == "io" || Entry.Space == "mem") && Entry.Device == "none") {
    UnclaimedKey Key{Module, Text(Entry.Details, "service"), Entry.Space, Entry.Address};
    auto Found = Unclaimed_.find(Key);
    if (Found == Unclaimed_.end()) {
      // A full table turns away new keys only; accesses to an address already in it are still
      // counted in its entry.
      if (Unclaimed_.size() >= kUnclaimedAddressesKept) {
        UnclaimedNotKept_++;
        return;
      }
      // The machine is asked for the reason once, at the first access under this key; later
      // accesses share that reason even if their width differs.
      Found = Unclaimed_
                  .emplace(Key, UnclaimedCount{.Reason = Machine.UnclaimedReason(
                                                   Entry.Space, Entry.Address, Entry.Width)})
                  .first;
    }
    (Entry.Op == "w" ? Found->second.Writes : Found->second.Reads)++;
    return;
  }
  if (Entry.Space == "smbus") {
    const std::string Outcome = Text(Entry.Details, "outcome");
    // An entry without an outcome is counted under the empty string, so the sum over the map still
    // covers every transaction.
    SmbusOutcomes_[Outcome]++;
    SmbusByAddress_[{static_cast<uint8_t>(Entry.Address), Outcome}]++;
    return;
  }
  if (Entry.Space != "pei" || !IsServiceCall(Text(Entry.Details, "service"))) {
    return;
  }
  ServiceCall Call{.Module = Module,
                   .Service = Text(Entry.Details, "service"),
                   .Details = Entry.Details,
                   .Status = Text(Entry.Details, "status")};
  // Both have fields of their own, so Details is left with the arguments and results.
  Call.Details.erase("service");
  Call.Details.erase("status");
  // Calls with equal keys are one group, so a different status or argument makes a new one. JSON
  // objects dump with sorted keys, which makes the text independent of logging order, and the
  // replace handler keeps invalid UTF-8 from throwing.
  const std::string Key =
      Module + '\n' + Call.Service + '\n' + Call.Status + '\n' +
      Call.Details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto Found = CallIndex_.find(Key);
  if (Found != CallIndex_.end()) {
    Calls_[Found->second].Count++;
  } else if (Calls_.size() < kKept) {
    // The index is the size before the push, so this has to precede push_back. Calls_ only grows
    // during a run, so stored positions stay valid and the groups keep the order of first
    // occurrence.
    CallIndex_.emplace(Key, Calls_.size());
    Call.Count = 1;
    Calls_.push_back(std::move(Call));
  } else {
    CallsNotKept_++;
  }
}

// Groups by module and text together: the same text under two modules gives two entries. The limit
// works as for service calls.
void RunFindings::ObserveFault(const std::string &Text, const std::string &Module) {
  auto Found = FaultIndex_.find({Module, Text});
  if (Found != FaultIndex_.end()) {
    Faults_[Found->second].Count++;
  } else if (Faults_.size() < kKept) {
    FaultIndex_.emplace(std::pair{Module, Text}, Faults_.size());
    Faults_.push_back({Module, Text, 1});
  } else {
    FaultsNotKept_++;
  }
}

void RunFindings::AddWait(TimerWaitSummary &Into, const TimerReading &First,
                          const TimerReading &Last) {
  // The mask takes the difference modulo 2^24, so a count that wraps once still measures right:
  // from 0xFFFFF0 to 0x000010 gives 0x20, or 32 ticks. Of a longer advance only the remainder is
  // left.
  const uint64_t Ticks = (Last.Value - First.Value) & 0xFFFFFF;
  const uint64_t Ns = Last.Ns - First.Ns;
  // The first wait sets both bounds; compared with the initial zeros, the minimum would stay at 0.
  const bool FirstWait = Into.Count++ == 0;
  Into.MinTicks = FirstWait ? Ticks : std::min(Into.MinTicks, Ticks);
  Into.MaxTicks = FirstWait ? Ticks : std::max(Into.MaxTicks, Ticks);
  Into.MinNs = FirstWait ? Ns : std::min(Into.MinNs, Ns);
  Into.MaxNs = FirstWait ? Ns : std::max(Into.MaxNs, Ns);
}

// The run still going on when the log ends counts too.
TimerWaitSummary RunFindings::TimerWaits() const {
  // Works on a copy, so asking twice does not count the open run twice, and Observe can still
  // extend it.
  TimerWaitSummary Out = Waits_;
  if (InTimerRun_ && RunReads_ >= 2) {
    AddWait(Out, RunFirst_, RunLast_);
  }
  return Out;
}

uint64_t RunFindings::SmbusTo(uint8_t Address7, const std::string &Outcome) const {
  const auto Found = SmbusByAddress_.find({Address7, Outcome});
  return Found == SmbusByAddress_.end() ? 0 : Found->second;
}

std::vector<UnclaimedRange> RunFindings::Unclaimed() const {
  std::vector<UnclaimedRange> Ranges;
  // The map is ordered by module, service, space and then address, so neighbouring addresses
  // follow one another and comparing with the last range is enough.
  for (const auto &[Key, Count] : Unclaimed_) {
    UnclaimedRange *Last = Ranges.empty() ? nullptr : &Ranges.back();
    // The distance is taken from the end of the range, so a range can grow past 16: 0x60 and 0x64
    // join, but 0x80 is 28 beyond 0x64 and starts a new one. The equality tests come first and
    // leave ascending addresses, so the unsigned subtraction cannot wrap.
    if (Last != nullptr && Last->Module == Key.Module && Last->Service == Key.Service &&
        Last->Space == Key.Space && Last->Reason == Count.Reason && Key.Address - Last->Last < 16) {
      Last->Last = Key.Address;
      Last->Reads += Count.Reads;
      Last->Writes += Count.Writes;
      continue;
    }
    Ranges.push_back({.Module = Key.Module,
                      .Service = Key.Service,
                      .Space = Key.Space,
                      .First = Key.Address,
                      .Last = Key.Address,
                      .Reads = Count.Reads,
                      .Writes = Count.Writes,
                      .Reason = Count.Reason});
  }
  return Ranges;
}

std::string ServiceCallArguments(const ServiceCall &Call) {
  const nlohmann::json &D = Call.Details;
  if (Call.Service == "LocatePpi") {
    // Instance 0 is left out like a missing one; a higher one is named.
    return PpiName(Text(D, "guid")) + Text(D, "guid") +
           (Text(D, "instance") == "0" || Text(D, "instance").empty()
                ? ""
                : " instance " + Text(D, "instance"));
  }
  if (Call.Service == "GetVariable") {
    std::string Out = fmt::format("\"{}\" {} buffer {}", cli::EscapeText(Text(D, "name")),
                                  Text(D, "guid"), Text(D, "size_in"));
    // The resulting size is shown only if the call logged one.
    return D.contains("size_out") ? Out + " size " + Text(D, "size_out") : Out;
  }
  if (Call.Service == "Execute") {
    std::string Out = fmt::format("{} {} command {}", Text(D, "operation"), Text(D, "address"),
                                  Text(D, "command"));
    if (D.contains("data")) {
      Out += " data " + Text(D, "data");
    }
    return D.contains("forced") ? Out + " (status forced by the board)" : Out;
  }
  // Other services are listed without arguments in the text, while the JSON form still carries
  // their details.
  return "";
}

std::vector<std::string> FailedCallReasons(const std::vector<ServiceCall> &Calls) {
  std::vector<std::string> Reasons;
  // One reason stands for a whole group of equal calls, with the number added when there were
  // several.
  for (const ServiceCall &Call : Calls) {
    if (Call.Failed()) {
      const std::string Arguments = ServiceCallArguments(Call);
      Reasons.push_back(fmt::format("{}: {}{} returned {}{}", Who(Call.Module, ""), Call.Service,
                                    Arguments.empty() ? "" : " (" + Arguments + ")", Call.Status,
                                    Call.Count == 1 ? "" : fmt::format(", {} calls", Call.Count)));
    }
  }
  return Reasons;
}

nlohmann::ordered_json ServiceCallsToJson(const RunFindings &Findings) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::array();
  for (const ServiceCall &Call : Findings.ServiceCalls()) {
    Json.push_back({{"module", Call.Module},
                    {"service", Call.Service},
                    {"status", Call.Status},
                    {"count", Call.Count},
                    {"details", Call.Details}});
  }
  return Json;
}

nlohmann::ordered_json FaultGroupsToJson(const RunFindings &Findings) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::array();
  for (const FaultGroup &Fault : Findings.Faults()) {
    Json.push_back({{"module", Fault.Module}, {"text", Fault.Text}, {"count", Fault.Count}});
  }
  return Json;
}

nlohmann::ordered_json UnclaimedToJson(const RunFindings &Findings) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::array();
  for (const UnclaimedRange &R : Findings.Unclaimed()) {
    const unsigned Digits = R.Space == "io" ? 4 : 8;
    Json.push_back({{"module", R.Module},
                    {"service", R.Service.empty() ? nlohmann::ordered_json()
                                                  : nlohmann::ordered_json(R.Service)},
                    {"space", R.Space},
                    {"first", fmt::format("0x{:0{}X}", R.First, Digits)},
                    {"last", fmt::format("0x{:0{}X}", R.Last, Digits)},
                    {"reads", R.Reads},
                    {"writes", R.Writes},
                    {"reason", R.Reason}});
  }
  return Json;
}

std::string ServiceCallsToText(const RunFindings &Findings) {
  // Starting from the calls not kept makes the heading cover the whole run: groups of 3 and 1
  // calls with 2 not kept give 6.
  uint64_t Total = Findings.ServiceCallsNotKept();
  for (const ServiceCall &Call : Findings.ServiceCalls()) {
    Total += Call.Count;
  }
  std::string Out = fmt::format("\nPEI service calls ({})\n", Total);
  for (const ServiceCall &Call : Findings.ServiceCalls()) {
    Out += fmt::format("  {:<16} {:<11} {}  {}{}\n", Who(Call.Module, ""), Call.Service,
                       Call.Status, ServiceCallArguments(Call),
                       Call.Count == 1 ? "" : fmt::format("  ({} calls)", Call.Count));
  }
  if (Findings.ServiceCallsNotKept() != 0) {
    Out += fmt::format("  {} more calls, not listed\n", Findings.ServiceCallsNotKept());
  }
  return Out;
}

// The headings show the totals the caller passes in, not the sums of the lines below them.
std::string FindingsFaultsToText(const RunFindings &Findings, uint64_t FaultCount,
                                 uint64_t UnclaimedCount) {
  std::string Out;
  if (!Findings.Faults().empty()) {
    Out += fmt::format("\nFaults the board recorded ({})\n", FaultCount);
    for (const FaultGroup &Fault : Findings.Faults()) {
      Out += fmt::format("  {:<16} {}{}\n", Who(Fault.Module, ""), cli::EscapeText(Fault.Text),
                         Fault.Count == 1 ? "" : fmt::format("  ({} times)", Fault.Count));
    }
    // Can stay inside this block, because faults go unkept only once the list is full and so not
    // empty.
    if (Findings.FaultsNotKept() != 0) {
      Out += fmt::format("  {} more, not listed\n", Findings.FaultsNotKept());
    }
  }
  const std::vector<UnclaimedRange> Ranges = Findings.Unclaimed();
  if (!Ranges.empty() || Findings.UnclaimedNotKept() != 0) {
    Out += fmt::format("\nUnclaimed accesses ({})\n", UnclaimedCount);
    for (const UnclaimedRange &R : Ranges) {
      const uint64_t Count = R.Reads + R.Writes;
      Out += fmt::format("  {:<16} {} {}: {} ({}, {}): {}\n", Who(R.Module, R.Service), R.Space,
                         Range(R), Plural(Count, "access", "accesses"),
                         Plural(R.Reads, "read", "reads"), Plural(R.Writes, "write", "writes"),
                         cli::EscapeText(R.Reason));
    }
    if (Findings.UnclaimedNotKept() != 0) {
      Out += fmt::format("  {} more, to addresses not listed\n", Findings.UnclaimedNotKept());
    }
  }
  return Out;
}

}  // namespace mcufw
