// The simulated machine: the processor side that Sim/CpuPort.h forwards to, the devices of
// one board, virtual time, the I/O log, the trace of debug texts, counters and faults.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sim/Board.h"
#include "Sim/Cmos.h"
#include "Sim/Pci.h"
#include "Sim/Smbus.h"

namespace sim {

// Virtual-time cost of each processor operation (docs/simulated-board.md).
namespace cost {
constexpr uint64_t kPortAccessNs = 1000;  // legacy I/O port, PCI configuration ports too
constexpr uint64_t kMemoryAccessNs = 100;
constexpr uint64_t kMsrAccessNs = 200;
constexpr uint64_t kPauseNs = 10;
}  // namespace cost

// The ACPI power-management timer's port (its rate is the board's: kAcpiTimerHz by default).
constexpr uint16_t kAcpiTimerPort = 0x1808;

struct Counters {
  uint64_t PortAccesses = 0;       // every port in/out, claimed or not
  uint64_t PciConfigAccesses = 0;  // data-port accesses at 0xCFC..0xCFF
  uint64_t SmbusTransactions = 0;  // controller and direct bus transfers
  uint64_t UnclaimedAccesses = 0;  // ports and memory no device claims
  uint64_t MemoryAccesses = 0;
  uint64_t MsrAccesses = 0;
};

// Thrown by the processor side once the clock has passed the machine's deadline: the code
// running on the machine is stopped where it stands, its frames unwound back to whoever set
// the deadline (docs/host-pei.md). The operation that finds the deadline passed does not
// happen.
class DeadlinePassed : public std::runtime_error {
 public:
  explicit DeadlinePassed(uint64_t DeadlineNs);
  uint64_t DeadlineNs() const { return DeadlineNs_; }

 private:
  uint64_t DeadlineNs_;
};

// Thrown when an operation would move the virtual clock past 2^64 - 1 ns (about 584 years): the
// clock never saturates or wraps, so two moments of a run never share a time.
class ClockOverflow : public std::overflow_error {
 public:
  ClockOverflow();
};

// The log's entries (Sim/IoLog.h) are only declared here: they carry JSON details, and most
// users of the machine never read the log.
struct IoLogEntry;

class Machine {
 public:
  // The board powered on at virtual time PowerOnNs: a machine that follows an earlier one on
  // the same clock (the next boot of a board) starts where that clock stands. Everything the
  // board times from power-on (the ACPI timer's count, another agent's SMBus transaction)
  // counts from PowerOnNs.
  explicit Machine(BoardConfig Board, uint64_t PowerOnNs = 0);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Processor side. Width in bits: 8, 16 or 32. Each costs virtual time and is logged.
  uint32_t In(uint16_t Port, unsigned Width);
  void Out(uint16_t Port, uint32_t Value, unsigned Width);
  uint32_t Load(uint32_t Address, unsigned Width);
  void Store(uint32_t Address, uint32_t Value, unsigned Width);
  uint64_t ReadMsr(uint32_t Index);
  void WriteMsr(uint32_t Index, uint64_t Value);
  void Pause();
  void DebugText(std::string_view Text);

  // Virtual time.
  uint64_t NowNs() const { return NowNs_; }
  uint64_t PowerOnNs() const { return PowerOnNs_; }
  // Throws ClockOverflow (and does not move) when the clock would pass 2^64 - 1 ns.
  void Advance(uint64_t Ns) { Charge(Ns); }
  // Every operation that moves the clock past DeadlineNs throws DeadlinePassed; NoDeadline
  // (the default) lets the clock run as long as the code does.
  static constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();
  void SetDeadline(uint64_t DeadlineNs) { DeadlineNs_ = DeadlineNs; }
  // The timer's 24-bit count now (what its port reads, unless the port is not decoded).
  uint32_t AcpiTimerTicks() const;

  // The board this machine was built from.
  const BoardConfig &Board() const { return Board_; }

  // I/O log. Keeping it in memory can be switched off for long runs (Seq numbers keep
  // counting); observers see every entry as it is appended either way, so a tool can stream
  // the log to a file and collect what its report needs without keeping the rest.
  const std::vector<IoLogEntry> &IoLog() const { return IoLog_; }
  void WriteIoLog(std::ostream &Out) const;
  void SetIoLogEnabled(bool Enabled) { IoLogEnabled_ = Enabled; }
  void AddIoLogObserver(std::function<void(const IoLogEntry &)> Observer);
  // The last kRecentKept entries, oldest first, kept whether or not the log is (with the log
  // off, while an observer or a deadline is set): what code that had to be stopped was doing.
  static constexpr size_t kRecentKept = 16;
  std::vector<IoLogEntry> RecentEntries() const;
  // A "pei" entry: {"service":Service} plus the members of Details.
  void LogPei(std::string Service, nlohmann::json Details);
  // While a service name is set, port, memory and MSR accesses are logged with "service":
  // the accesses a PEI service makes on a module's behalf ("" ends it).
  void SetAccessService(std::string Service) { AccessService_ = std::move(Service); }
  // The service acting now ("" while the module itself runs), for an observer of entries that
  // do not carry it: an SMBus transaction is logged by the port write that started it.
  const std::string &AccessService() const { return AccessService_; }
  // Used by the devices: appends an entry with the next Seq and the current time.
  void AppendLog(IoLogEntry Entry);

  // The debug texts, the first kTraceKept of them; TraceCount() counts them all. Observers
  // see every one.
  static constexpr size_t kTraceKept = 100'000;
  const std::vector<std::string> &Trace() const { return Trace_; }
  uint64_t TraceCount() const { return TraceCount_; }
  void AddTraceObserver(std::function<void(std::string_view)> Observer);
  const Counters &Count() const { return Counters_; }
  Counters &MutableCount() { return Counters_; }
  // Board faults seen during the run (an MSR the board lacks, ...), one text each, the first
  // kFaultsKept of them; FaultCount() counts them all.
  static constexpr size_t kFaultsKept = 1000;
  const std::vector<std::string> &Faults() const { return Faults_; }
  uint64_t FaultCount() const { return FaultCount_; }
  void RecordFault(std::string Text);
  // The unclaimed accesses, one text each ("io r8 0x0080"), at most kUnclaimedKept of them.
  static constexpr size_t kUnclaimedKept = 1000;
  const std::vector<std::string> &Unclaimed() const { return Unclaimed_; }
  // What the board knows of why an access of Space ("io" or "mem") went unclaimed.
  std::string UnclaimedReason(const std::string &Space, uint64_t Address, unsigned Width) const;
  // Observers see every fault text as it is recorded, kept or not.
  void AddFaultObserver(std::function<void(const std::string &)> Observer);

  // Devices.
  PciConfigSpace &Pci() { return *Pci_; }
  const PciConfigSpace &Pci() const { return *Pci_; }
  SmbusBus &Smbus() { return *Smbus_; }
  const SmbusBus &Smbus() const { return *Smbus_; }
  SmbusController &SmbusHost() { return *SmbusHost_; }
  const SmbusController &SmbusHost() const { return *SmbusHost_; }
  Mcu &GetMcu() { return Smbus_->GetMcu(); }
  const Mcu &GetMcu() const { return Smbus_->GetMcu(); }
  Cmos &GetCmos() { return *Cmos_; }
  const Cmos &GetCmos() const { return *Cmos_; }
  Rtc &GetRtc() { return Cmos_->Clock(); }
  const Rtc &GetRtc() const { return Cmos_->Clock(); }
  const std::map<uint32_t, uint64_t> &Msrs() const { return Msrs_; }
  // A memory region's bytes by name, or null.
  std::vector<uint8_t> *MemoryBytes(const std::string &Name);

 private:
  struct Region {
    MemoryRegion Config;
  };
  void LogAccess(const char *Space, const char *Op, unsigned Width, uint64_t Address,
                 uint64_t Value, const char *Device);
  void NoteUnclaimed(const char *Space, const char *Op, unsigned Width, uint64_t Address);
  Region *FindRegion(uint32_t Address, unsigned Width);
  void Charge(uint64_t Ns);
  bool CmosDecodes(uint16_t Port, unsigned Width) const;
  bool AcpiTimerDecodes(uint16_t Port, unsigned Width) const;

  BoardConfig Board_;
  uint64_t PowerOnNs_ = 0;
  uint64_t NowNs_ = 0;
  uint64_t DeadlineNs_ = kNoDeadline;
  uint64_t NextSeq_ = 1;
  bool IoLogEnabled_ = true;
  std::string AccessService_;
  std::vector<IoLogEntry> IoLog_;
  std::vector<std::function<void(const IoLogEntry &)>> IoLogObservers_;
  std::vector<IoLogEntry> Recent_;  // ring of kRecentKept while the log is not kept
  size_t RecentNext_ = 0;
  std::vector<std::string> Trace_;
  uint64_t TraceCount_ = 0;
  std::vector<std::function<void(std::string_view)>> TraceObservers_;
  std::vector<std::string> Faults_;
  uint64_t FaultCount_ = 0;
  std::vector<std::function<void(const std::string &)>> FaultObservers_;
  std::vector<std::string> Unclaimed_;
  Counters Counters_;
  std::unique_ptr<PciConfigSpace> Pci_;
  std::unique_ptr<SmbusBus> Smbus_;
  std::unique_ptr<SmbusController> SmbusHost_;
  std::unique_ptr<Cmos> Cmos_;
  std::map<uint32_t, uint64_t> Msrs_;
  std::vector<Region> Regions_;
};

// Makes one machine current for Sim/CpuPort.h while it lives; nesting restores the previous
// one. A CpuPort call with no current machine aborts with a message.
class ScopedMachine {
 public:
  explicit ScopedMachine(Machine &Current);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine &) = delete;
  ScopedMachine &operator=(const ScopedMachine &) = delete;

 private:
  Machine *Previous_;
};

// The machine made current, or null.
Machine *CurrentMachine();

}  // namespace sim
