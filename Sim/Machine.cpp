// The machine: routes each processor access to the device that claims it, charges virtual
// time and logs it.
#include "Sim/Machine.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Sim/IoLog.h"

namespace sim {

namespace {

constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint16_t kRtcIndexPort = 0x70;

// Width 32 needs its own branch, as shifting a 32-bit value by 32 is undefined. Width 8 gives
// 0xFF.
uint32_t AllOnes(unsigned Width) {
  return Width >= 32 ? 0xFFFFFFFFu : (1u << Width) - 1;
}

// The whole access must fit, not just its first byte. For the four ports from 0xCFC, a 16-bit
// access at 0xCFE ends at 0xD00 and passes; a 32-bit one ends at 0xD02 and does not. Callers pass
// 16-bit ports, so the sums cannot wrap in 32 bits.
bool Within(uint32_t Address, unsigned Width, uint32_t First, uint32_t Count) {
  return Address >= First && Address + Width / 8 <= First + Count;
}

}  // namespace

DeadlinePassed::DeadlinePassed(uint64_t DeadlineNs)
    : std::runtime_error("virtual-time deadline passed"), DeadlineNs_(DeadlineNs) {}

ClockOverflow::ClockOverflow()
    : std::overflow_error("the virtual clock would pass 2^64 - 1 ns (about 584 years)") {}

void Machine::Charge(uint64_t Ns) {
  // Compares with the room left, because the sum itself could wrap. On overflow the clock stays
  // unchanged.
  if (Ns > std::numeric_limits<uint64_t>::max() - NowNs_) {
    throw ClockOverflow();
  }
  NowNs_ += Ns;
  // The clock has already moved when this throws. Reaching the deadline exactly is still allowed.
  if (NowNs_ > DeadlineNs_) {
    throw DeadlinePassed(DeadlineNs_);
  }
}

// NowNs_ has to be set before the devices are built: the RTC inside Cmos takes its time base from
// it. The devices read Board_, since the parameter has been moved from.
Machine::Machine(BoardConfig Board, uint64_t PowerOnNs)
    : Board_(std::move(Board)), PowerOnNs_(PowerOnNs), NowNs_(PowerOnNs) {
  Pci_ = std::make_unique<PciConfigSpace>(Board_);
  Smbus_ = std::make_unique<SmbusBus>(*this, Board_);
  SmbusHost_ = std::make_unique<SmbusController>(*this, Board_);
  Cmos_ = std::make_unique<Cmos>(*this, Board_);
  Msrs_ = Board_.Msrs;
  for (const MemoryRegion &Config : Board_.Memory) {
    Region Entry{Config};
    // Brings the contents to exactly Config.Size, padding with zeros or cutting. Load and Store
    // index Bytes after a check against Size alone, so the two must agree.
    Entry.Config.Bytes.resize(Config.Size, 0);
    Regions_.push_back(std::move(Entry));
  }
}

Machine::~Machine() = default;

uint32_t Machine::AcpiTimerTicks() const {
  if (Board_.Faults.AcpiTimer == AcpiTimerState::Stopped) {
    // A stopped timer still decodes its port and returns the same start count at each read.
    return Board_.AcpiTimerStart & 0xFFFFFF;
  }
  // The crystal's rate, and how far this board's is off: ticks = ns * Hz * (10^6 + ppm) /
  // (10^9 * 10^6), in 128 bits (at most 2^64 ns * 2^30 Hz * 2^21).
  const FaultSwitches &F = Board_.Faults;
  // Multiplies before dividing, so the fraction is dropped just once. At a rate of 3,579,545 Hz
  // and 0 ppm, 1,000,000 ns give 3579.545, so 3579 ticks. Time counts from this machine's
  // power-on, not from zero.
  const unsigned __int128 Ticks =
      static_cast<unsigned __int128>(NowNs_ - PowerOnNs_) * F.AcpiTimerHz *
      static_cast<uint32_t>(1'000'000 + F.AcpiTimerPpm) / (1'000'000'000'000'000ull);
  // The counter has 24 bits and goes from 0xFFFFFF to 0. Cutting Ticks to 64 bits first does not
  // touch those low bits.
  return static_cast<uint32_t>((Board_.AcpiTimerStart + static_cast<uint64_t>(Ticks)) & 0xFFFFFF);
}

// 0x70/0x71 always; 0x72/0x73 unless the board has no extended bank.
bool Machine::CmosDecodes(uint16_t Port, unsigned Width) const {
  return Within(Port, Width, kRtcIndexPort, 4) && Width == 8 &&
         (Port <= kRtcIndexPort + 1 || !Board_.Faults.CmosExtendedMissing);
}

bool Machine::AcpiTimerDecodes(uint16_t Port, unsigned Width) const {
  return Board_.Faults.AcpiTimer != AcpiTimerState::NotDecoded &&
         Within(Port, Width, kAcpiTimerPort, 4);
}

uint32_t Machine::In(uint16_t Port, unsigned Width) {
  // Time is charged first, so an access that passes the deadline throws before it reaches a
  // device, a counter or the log.
  Charge(cost::kPortAccessNs);
  Counters_.PortAccesses++;
  uint32_t Value = 0;
  const char *Device = nullptr;
  // The devices are asked in a fixed order, and the first match takes the access. Only a 32-bit
  // access reaches the PCI address register; narrower ones at 0xCF8 go on to the tests below.
  if (Port == kPciAddressPort && Width == 32) {
    Value = Pci_->AddressRegister();
    Device = "pci";
  } else if (Within(Port, Width, kPciDataPort, 4)) {
    Counters_.PciConfigAccesses++;
    Value = Pci_->DataIn(Port - kPciDataPort, Width);
    Device = "pci";
  } else if (CmosDecodes(Port, Width)) {
    Value = Cmos_->In(Port);
    Device = Port <= 0x71 ? "rtc" : "cmos";
  } else if (AcpiTimerDecodes(Port, Width)) {
    // A 32-bit register whose bits 31..24 read 0; narrower reads see its bytes.
    Value = (AcpiTimerTicks() >> (8 * (Port - kAcpiTimerPort))) & AllOnes(Width);
    Device = "acpi_timer";
  } else if (SmbusHost_->DecodesRange(Port, Width / 8)) {
    // The controller is read a byte at a time from the lowest port up, with the lowest port in
    // bits 7..0.
    for (unsigned Byte = 0; Byte < Width / 8; Byte++) {
      Value |= static_cast<uint32_t>(SmbusHost_->In(static_cast<uint16_t>(Port + Byte)))
               << (8 * Byte);
    }
    Device = "smbus_host";
  } else {
    // An unclaimed read gives all ones, as on an undriven bus: 0xFF for 8 bits.
    Value = AllOnes(Width);
    NoteUnclaimed("io", "r", Width, Port);
  }
  LogAccess("io", "r", Width, Port, Value, Device ? Device : "none");
  return Value;
}

void Machine::Out(uint16_t Port, uint32_t Value, unsigned Width) {
  Charge(cost::kPortAccessNs);
  Counters_.PortAccesses++;
  // Bits above the width reach neither the device nor the log: an 8-bit write of 0x1234 becomes
  // 0x34.
  Value &= AllOnes(Width);
  const char *Device = nullptr;
  if (Port == kPciAddressPort && Width == 32) {
    Pci_->SetAddressRegister(Value);
    Device = "pci";
  } else if (Within(Port, Width, kPciDataPort, 4)) {
    Counters_.PciConfigAccesses++;
    Pci_->DataOut(Port - kPciDataPort, Value, Width);
    Device = "pci";
  } else if (CmosDecodes(Port, Width)) {
    Cmos_->Out(Port, static_cast<uint8_t>(Value));
    Device = Port <= 0x71 ? "rtc" : "cmos";
  } else if (AcpiTimerDecodes(Port, Width)) {
    Device = "acpi_timer";  // read-only: writes are dropped
  } else if (SmbusHost_->DecodesRange(Port, Width / 8)) {
    for (unsigned Byte = 0; Byte < Width / 8; Byte++) {
      SmbusHost_->Out(static_cast<uint16_t>(Port + Byte),
                      static_cast<uint8_t>(Value >> (8 * Byte)));
    }
    Device = "smbus_host";
  } else {
    NoteUnclaimed("io", "w", Width, Port);
  }
  LogAccess("io", "w", Width, Port, Value, Device ? Device : "none");
}

// The first region in board order that holds the whole access wins; one that crosses a region's
// end finds none. The 64-bit sums keep a region that ends at 4 GiB usable, where a 32-bit end
// would wrap to 0.
Machine::Region *Machine::FindRegion(uint32_t Address, unsigned Width) {
  for (Region &Entry : Regions_) {
    if (Address >= Entry.Config.Base &&
        static_cast<uint64_t>(Address) + Width / 8 <=
            static_cast<uint64_t>(Entry.Config.Base) + Entry.Config.Size) {
      return &Entry;
    }
  }
  return nullptr;
}

uint32_t Machine::Load(uint32_t Address, unsigned Width) {
  Charge(cost::kMemoryAccessNs);
  Counters_.MemoryAccesses++;
  Region *Found = FindRegion(Address, Width);
  uint32_t Value = 0;
  if (Found == nullptr) {
    Value = AllOnes(Width);
    NoteUnclaimed("mem", "r", Width, Address);
  } else {
    // Little-endian: the byte at Address goes to bits 7..0.
    for (unsigned Byte = 0; Byte < Width / 8; Byte++) {
      Value |= static_cast<uint32_t>(Found->Config.Bytes[Address - Found->Config.Base + Byte])
               << (8 * Byte);
    }
  }
  LogAccess("mem", "r", Width, Address, Value, Found ? Found->Config.Name.c_str() : "none");
  return Value;
}

void Machine::Store(uint32_t Address, uint32_t Value, unsigned Width) {
  Charge(cost::kMemoryAccessNs);
  Counters_.MemoryAccesses++;
  Value &= AllOnes(Width);
  Region *Found = FindRegion(Address, Width);
  if (Found == nullptr) {
    NoteUnclaimed("mem", "w", Width, Address);
  } else if (Found->Config.ReadOnly) {
    RecordFault(fmt::format("mem: store to read-only region {} at 0x{:08X} dropped",
                            Found->Config.Name, Address));
  } else {
    for (unsigned Byte = 0; Byte < Width / 8; Byte++) {
      Found->Config.Bytes[Address - Found->Config.Base + Byte] =
          static_cast<uint8_t>(Value >> (8 * Byte));
    }
  }
  LogAccess("mem", "w", Width, Address, Value, Found ? Found->Config.Name.c_str() : "none");
}

uint64_t Machine::ReadMsr(uint32_t Index) {
  Charge(cost::kMsrAccessNs);
  Counters_.MsrAccesses++;
  const auto Found = Msrs_.find(Index);
  uint64_t Value = 0;
  if (Found == Msrs_.end()) {
    // A missing MSR does not stop the run: the fault is recorded and the read returns 0.
    RecordFault(fmt::format("msr: read of 0x{:08X}, which the board lacks", Index));
  } else {
    Value = Found->second;
  }
  LogAccess("msr", "r", 64, Index, Value, Found == Msrs_.end() ? "none" : "msr");
  return Value;
}

void Machine::WriteMsr(uint32_t Index, uint64_t Value) {
  Charge(cost::kMsrAccessNs);
  Counters_.MsrAccesses++;
  const auto Found = Msrs_.find(Index);
  if (Found == Msrs_.end()) {
    // The map is not extended, so a later read of this index still finds nothing.
    RecordFault(fmt::format("msr: write of 0x{:08X}, which the board lacks (dropped)", Index));
  } else {
    Found->second = Value;
  }
  LogAccess("msr", "w", 64, Index, Value, Found == Msrs_.end() ? "none" : "msr");
}

void Machine::Pause() {
  Charge(cost::kPauseNs);
}

void Machine::DebugText(std::string_view Text) {
  TraceCount_++;
  // Observers get each text, even after the kept list is full and only the count goes on.
  for (const auto &Observer : TraceObservers_) {
    Observer(Text);
  }
  if (Trace_.size() < kTraceKept) {
    Trace_.emplace_back(Text);
  }
}

void Machine::AddTraceObserver(std::function<void(std::string_view)> Observer) {
  TraceObservers_.push_back(std::move(Observer));
}

void Machine::AddFaultObserver(std::function<void(const std::string &)> Observer) {
  FaultObservers_.push_back(std::move(Observer));
}

void Machine::RecordFault(std::string Text) {
  FaultCount_++;
  // Has to come before the move below, which empties Text.
  for (const auto &Observer : FaultObservers_) {
    Observer(Text);
  }
  if (Faults_.size() < kFaultsKept) {
    Faults_.push_back(std::move(Text));
  }
}

void Machine::NoteUnclaimed(const char *Space, const char *Op, unsigned Width, uint64_t Address) {
  Counters_.UnclaimedAccesses++;
  if (Unclaimed_.size() < kUnclaimedKept) {
    // Gives lines such as "io r8 0x0080" or "mem w32 0xFED00000"; the first letter of the space
    // picks 4 or 8 digits.
    Unclaimed_.push_back(
        fmt::format("{} {}{} 0x{:0{}X}", Space, Op, Width, Address, Space[0] == 'i' ? 4 : 8));
  }
}

void Machine::LogAccess(const char *Space, const char *Op, unsigned Width, uint64_t Address,
                        uint64_t Value, const char *Device) {
  // With the log off an access only takes its number: long runs (timeouts, fuzzing) would
  // otherwise build and drop an entry for every one of their polls. An observer still sees
  // every entry, and a run under a deadline keeps its last ones for the hung report.
  if (!IoLogEnabled_ && IoLogObservers_.empty() && DeadlineNs_ == kNoDeadline) {
    NextSeq_++;
    return;
  }
  // Seq and TimeNs are left out because AppendLog fills them in for processor accesses and PEI
  // calls alike.
  IoLogEntry Entry{.Space = Space,
                   .Op = Op,
                   .Width = Width,
                   .Address = Address,
                   .Value = Value,
                   .Device = Device};
  if (!AccessService_.empty()) {
    Entry.Details["service"] = AccessService_;
  }
  AppendLog(std::move(Entry));
}

void Machine::AppendLog(IoLogEntry Entry) {
  // Number and time are set before the observers run, so they see the finished entry. The move
  // into storage follows them.
  Entry.Seq = NextSeq_++;
  Entry.TimeNs = NowNs_;
  for (const auto &Observer : IoLogObservers_) {
    Observer(Entry);
  }
  if (IoLogEnabled_) {
    IoLog_.push_back(std::move(Entry));
  } else if (Recent_.size() < kRecentKept) {
    Recent_.push_back(std::move(Entry));
  } else {
    // Once full, Recent_ is a ring and RecentNext_ marks its oldest entry, the next to be
    // overwritten. With room for 4, entries 1 to 6 leave 5, 6, 3, 4 and RecentNext_ at 2.
    Recent_[RecentNext_] = std::move(Entry);
    RecentNext_ = (RecentNext_ + 1) % kRecentKept;
  }
}

void Machine::AddIoLogObserver(std::function<void(const IoLogEntry &)> Observer) {
  IoLogObservers_.push_back(std::move(Observer));
}

std::vector<IoLogEntry> Machine::RecentEntries() const {
  // The ring from its oldest entry, then what the log has kept since it was switched on again.
  std::vector<IoLogEntry> Recent(Recent_.begin() + static_cast<std::ptrdiff_t>(RecentNext_),
                                 Recent_.end());
  // Adds the newer part of the ring, in front of RecentNext_. Until the ring is full RecentNext_
  // is 0, and this adds nothing.
  Recent.insert(Recent.end(), Recent_.begin(),
                Recent_.begin() + static_cast<std::ptrdiff_t>(RecentNext_));
  const size_t FromLog = std::min(IoLog_.size(), kRecentKept);
  Recent.insert(Recent.end(), IoLog_.end() - static_cast<std::ptrdiff_t>(FromLog), IoLog_.end());
  // Ring and log together can hold up to twice kRecentKept entries; the surplus is cut from the
  // front.
  if (Recent.size() > kRecentKept) {
    Recent.erase(Recent.begin(), Recent.end() - static_cast<std::ptrdiff_t>(kRecentKept));
  }
  return Recent;
}

void Machine::LogPei(std::string Service, nlohmann::json Details) {
  IoLogEntry Entry{.Space = "pei"};
  Entry.Details = nlohmann::json::object();
  Entry.Details["service"] = std::move(Service);
  // Copied after "service", so a detail of that name would replace the one set above.
  for (auto &[Key, Value] : Details.items()) {
    Entry.Details[Key] = Value;
  }
  AppendLog(std::move(Entry));
}

void Machine::WriteIoLog(std::ostream &Out) const {
  sim::WriteIoLog(Out, IoLog_);
}

// Returns the live bytes, so changes show in later loads, even for a read-only region. The caller
// must keep the vector's size, which Load and Store rely on. Of two regions with one name the
// first is found; an unknown name gives nullptr.
std::vector<uint8_t> *Machine::MemoryBytes(const std::string &Name) {
  for (Region &Entry : Regions_) {
    if (Entry.Config.Name == Name) {
      return &Entry.Config.Bytes;
    }
  }
  return nullptr;
}

}  // namespace sim
