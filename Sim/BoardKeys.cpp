// Every key of a board file, one row each: its name, the member it sets, how its value is read
// and written, and for a fault key the line a boot report gives it. The rows make the list of
// keys each object takes, the parse, the dump (in row order) and the report; adding a fault is
// a row here and the behaviour in the device that misbehaves.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "Sim/BoardRows.h"
#include "Sim/BoardValues.h"
#include "Sim/FaultKeys.h"

namespace sim {

namespace {

using namespace boardfile;

// Chooses the noun by the number alone: 1 takes One, and 0 takes Many, so a fault that was set but
// not met still reads well, as in "0 starts".
std::string Count(uint64_t N, const char *One, const char *Many) {
  return fmt::format("{} {}", N, N == 1 ? One : Many);
}

// Two-digit hex with a comma between entries: registers 15 and 16 give "0x0F, 0x10", and an empty
// list gives an empty string. The MCU rows test for an empty list before they call it.
std::string RegisterList(const std::vector<uint8_t> &Registers) {
  std::string Out;
  for (const uint8_t Register : Registers) {
    Out += fmt::format("{}0x{:02X}", Out.empty() ? "" : ", ", Register);
  }
  return Out;
}

// Compares the numbers, not the texts, so two different durations that happen to be written alike
// still show as a range. With 5 and 5 it gives "5", with 5 and 9 "5..9".
std::string Range(uint64_t Min, uint64_t Max, const std::string &MinText,
                  const std::string &MaxText) {
  return Min == Max ? MinText : MinText + ".." + MaxText;
}

// The timer's rate as a board sets it, in ticks a second (rounded down).
uint64_t TimerRate(const FaultSwitches &F) {
  // Multiplies before dividing so the fraction is lost just once, at the end. 3 Hz at -500000 ppm
  // gives 3 * 500000 / 1000000 = 1. The signed wide type lets a negative ppm enter the sum without
  // turning into a huge unsigned value.
  return static_cast<uint64_t>(static_cast<__int128>(F.AcpiTimerHz) * (1'000'000 + F.AcpiTimerPpm) /
                               1'000'000);
}

// Reports two keys in one line. It hangs on the acpi_timer_hz row, and the acpi_timer_ppm row has
// no report function, so the line appears once even when both are set.
void ReportTimerRate(const BoardConfig &Board, const FaultEvidence &Run,
                     std::vector<FaultLine> &Out) {
  const FaultSwitches &F = Board.Faults;
  // Both settings must be at their neutral values for silence: a nominal crystal with a ppm offset
  // still makes a line.
  if (F.AcpiTimerHz == kAcpiTimerHz && F.AcpiTimerPpm == 0) {
    return;
  }
  std::string Name = fmt::format("ACPI timer at {} Hz", TimerRate(F));
  std::string Field = "faults.acpi_timer_hz";
  if (F.AcpiTimerPpm != 0) {
    Name += fmt::format(" ({:+} ppm)", F.AcpiTimerPpm);
    // Field is filled in here, not left empty, because ReportBoardFaults would put acpi_timer_hz
    // in an empty one. That would name the wrong key when just the ppm was changed, and half of
    // the cause when both were.
    Field = F.AcpiTimerHz == kAcpiTimerHz ? "faults.acpi_timer_ppm"
                                          : "faults.acpi_timer_hz, faults.acpi_timer_ppm";
  }
  const FaultEvidence::TimerWaits W = Run.Waits();
  std::string Effect = Count(W.Count, "wait on it", "waits on it");
  // The minima and maxima describe waits that took place, so they are left out when the count is 0
  // and the line ends at "0 waits on it".
  if (W.Count != 0) {
    Effect += fmt::format(
        ", each {} ticks in {} of virtual time",
        Range(W.MinTicks, W.MaxTicks, std::to_string(W.MinTicks), std::to_string(W.MaxTicks)),
        Range(W.MinNs, W.MaxNs, Run.Duration(W.MinNs), Run.Duration(W.MaxNs)));
  }
  Out.push_back({std::move(Name), std::move(Field), std::move(Effect)});
}

// ChoiceKey takes this table and the next as template arguments, so they must be constants with
// static storage. A new enumerator needs a row here to have a spelling in a board file.
constexpr std::pair<AcpiTimerState, const char *> kAcpiTimerNames[] = {
    {AcpiTimerState::Running, "running"},
    {AcpiTimerState::Stopped, "stopped"},
    {AcpiTimerState::NotDecoded, "not_decoded"},
};
constexpr std::pair<SmbusCompletion, const char *> kCompletionNames[] = {
    {SmbusCompletion::Normal, "normal"},
    {SmbusCompletion::ByteDoneOnly, "byte_done_only"},
    {SmbusCompletion::FailedOnly, "failed_only"},
};

// The part of Path before its last key: "pci[0].registers[1]" of "...registers[1].width".
std::string Parent(const std::string &Path) {
  // A path without a dot comes back whole, since rfind then gives npos and substr runs to the end.
  return Path.substr(0, Path.rfind('.'));
}

// The order of the rows matters: the width check uses the offset already read, and the limit on
// value uses the width already read.
constexpr Key<PciRegister> kPciRegisterKeys[] = {
    NumberKey<&PciRegister::Offset, 0xFF, 2>("offset", true),
    {"width",
     [](const Json &V, const std::string &P, PciRegister &R) {
       const uint64_t Width = Number(V, P, 32);
       // Number has already capped the value at 32. This leaves the byte, word and dword accesses,
       // so the division by 8 below is exact.
       if (Width != 8 && Width != 16 && Width != 32) {
         Fail(P, "expected 8, 16 or 32");
       }
       R.Width = static_cast<uint8_t>(Width);
       // The end may equal 256 but not pass it: offset 0xFE with width 16 ends at 254 + 2 = 256
       // and is accepted, with width 32 it ends at 258 and is refused. The error is filed under
       // offset, the sibling key, though it is found while width is read.
       if (R.Offset + R.Width / 8 > 256) {
         Fail(Join(Parent(P), "offset"), "runs past the 256-byte configuration space");
       }
     },
     [](const PciRegister &R) -> OrderedJson { return R.Width; }},
    {"value",
     [](const Json &V, const std::string &P, PciRegister &R) {
       // The largest value that fits the width: 8 gives (1 << 8) - 1 = 0xFF and 16 gives 0xFFFF.
       // The dump follows the same width with Width / 4 hex digits, so an 8-bit value is written
       // with two.
       R.Value =
           static_cast<uint32_t>(Number(V, P, R.Width == 32 ? 0xFFFFFFFF : (1ull << R.Width) - 1));
     },
     [](const PciRegister &R) -> OrderedJson { return Hex(R.Value, R.Width / 4); }, true},
};

// The limits on device and function are the 5-bit and 3-bit fields of a PCI address. ParsePci
// packs the three numbers into one and relies on these limits to keep them from running into each
// other.
constexpr Key<PciFunction> kPciKeys[] = {
    NumberKey<&PciFunction::Bus, 0xFF, kDecimal>("bus"),
    NumberKey<&PciFunction::Device, 31, kDecimal>("device", true),
    NumberKey<&PciFunction::Function, 7, kDecimal>("function", true),
    NumberKey<&PciFunction::VendorId, 0xFFFF, 4>("vendor_id"),
    NumberKey<&PciFunction::DeviceId, 0xFFFF, 4>("device_id"),
    NumberKey<&PciFunction::Command, 0xFFFF, 4>("command"),
    NumberKey<&PciFunction::ClassWord, 0xFFFF, 4>("class"),
    NumberKey<&PciFunction::ProgIf, 0xFF, 2>("prog_if"),
    NumberKey<&PciFunction::Revision, 0xFF, 2>("revision"),
    NumberKey<&PciFunction::HeaderType, 0xFF, 2>("header_type"),
    {"registers",
     [](const Json &V, const std::string &P, PciFunction &F) {
       // The parsed list replaces the function's registers as a whole; nothing is merged with what
       // was there.
       F.Registers = ParseList<PciRegister>(V, P, kPciRegisterKeys);
     },
     [](const PciFunction &F) { return DumpList<PciRegister>(F.Registers, kPciRegisterKeys); }},
};

constexpr Key<SmbusControllerConfig> kControllerKeys[] = {
    NumberKey<&SmbusControllerConfig::Bus, 0xFF, kDecimal>("bus"),
    NumberKey<&SmbusControllerConfig::Device, 31, kDecimal>("device"),
    NumberKey<&SmbusControllerConfig::Function, 7, kDecimal>("function"),
    {"io_size",
     [](const Json &V, const std::string &P, SmbusControllerConfig &C) {
       const uint64_t Size = Number(V, P, 256);
       // A power of two has a single bit set, so Size & (Size - 1) is 0: 32 & 31 = 0 passes, 48 &
       // 47 = 32 is refused. Zero would pass that test too, and the lower bound of 16 is what
       // stops it.
       if (Size < 16 || (Size & (Size - 1)) != 0) {
         Fail(P, "expected a power of two from 16 to 256");
       }
       C.IoSize = static_cast<uint16_t>(Size);
     },
     [](const SmbusControllerConfig &C) -> OrderedJson { return C.IoSize; }},
};

// Shared by the MCU and the EEPROM rows, so neither kind of device can be placed on the
// page-select addresses. Whether two devices collide is a separate question, answered by
// CheckDistinctSmbusAddresses once the whole board is read.
void CheckSmbusAddress(uint8_t Address, const std::string &Path) {
  if (Address == 0x36 || Address == 0x37) {
    Fail(Path, "0x36 and 0x37 are the SPD page-select addresses");
  }
}

// power_on must stay above registers, because the patches are written into the bytes it sets. The
// registers row has no dump: the patched bytes already come out under power_on. The report
// functions leave Field empty, and ReportBoardFaults then fills in the key, such as
// "mcu.no_ack_registers".
constexpr Key<McuConfig> kMcuKeys[] = {
    {"address",
     [](const Json &V, const std::string &P, McuConfig &M) {
       M.Address = static_cast<uint8_t>(Number(V, P, 0x7F));
       CheckSmbusAddress(M.Address, P);
     },
     [](const McuConfig &M) -> OrderedJson { return Hex(M.Address, 2); }},
    BytesKey<&McuConfig::PowerOn>("power_on"),
    // Patches of power_on, read after it: {"0x0F": "0xA5"}.
    AsLaid<McuConfig>({"registers",
                       [](const Json &V, const std::string &P, McuConfig &M) {
                         // JSON member names are text, so the register number has to be read out
                         // of the name. One object serves the whole map, and its Take gives the
                         // number, with 0xFF as the limit.
                         SpelledKeys Seen;
                         for (const auto &[Register, Byte] : Map(V, P).items()) {
                           const std::string RP = Join(P, Register);
                           // Changes this one byte and leaves the rest of PowerOn as it was. The
                           // right side of an assignment is evaluated first, so a bad byte is
                           // reported ahead of a bad register number in the same entry.
                           M.PowerOn[Seen.Take(Register, RP, 0xFF)] =
                               static_cast<uint8_t>(Number(Byte, RP, 0xFF));
                         }
                       },
                       nullptr}),
    AsFault(ByteListKey<&McuConfig::NoAckRegisters, 0xFF>("no_ack_registers"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              // The count goes by the MCU's address and the outcome, not by register, which is why
              // the text speaks of transactions to the MCU and not to these registers.
              if (!B.Mcu.NoAckRegisters.empty()) {
                Out.push_back({"MCU refuses registers " + RegisterList(B.Mcu.NoAckRegisters), "",
                               Count(Run.SmbusTo(B.Mcu.Address, "no_ack"),
                                     "transaction to the MCU not acknowledged",
                                     "transactions to the MCU not acknowledged")});
              }
            }),
    AsFault(ByteListKey<&McuConfig::ReadOnlyRegisters, 0xFF>("read_only_registers"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              // Unlike its neighbours this row counts writes that were acknowledged: on the bus
              // they look like successes, so the bus outcomes alone would show nothing.
              if (!B.Mcu.ReadOnlyRegisters.empty()) {
                Out.push_back(
                    {"MCU keeps its value in registers " + RegisterList(B.Mcu.ReadOnlyRegisters),
                     "",
                     Count(Run.KeptWrites(), "write acknowledged and not stored",
                           "writes acknowledged and not stored")});
              }
            }),
    AsFault(ByteListKey<&McuConfig::BusErrorRegisters, 0xFF>("bus_error_registers"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (!B.Mcu.BusErrorRegisters.empty()) {
                Out.push_back(
                    {"bus error on MCU registers " + RegisterList(B.Mcu.BusErrorRegisters), "",
                     Count(Run.SmbusTo(B.Mcu.Address, "bus_error"),
                           "transaction to the MCU ended in a bus error",
                           "transactions to the MCU ended in a bus error")});
              }
            }),
};

// The address has to be known before the contents: ParseSpd makes default contents from it for an
// entry that gives no bytes.
constexpr Key<SpdConfig> kSpdKeys[] = {
    {"address",
     [](const Json &V, const std::string &P, SpdConfig &S) {
       S.Address = static_cast<uint8_t>(Number(V, P, 0x7F));
       CheckSmbusAddress(S.Address, P);
     },
     [](const SpdConfig &S) -> OrderedJson { return Hex(S.Address, 2); }, true},
    {"bytes", [](const Json &V, const std::string &P, SpdConfig &S) { S.Bytes = Bytes(V, P, 512); },
     [](const SpdConfig &S) -> OrderedJson { return BytesToJson(S.Bytes); }},
};

// Both banks are members of BoardConfig itself, so these rows, and the cmos section that uses
// them, read into the whole board and not into a record of their own.
constexpr Key<BoardConfig> kCmosKeys[] = {
    BytesKey<&BoardConfig::CmosStandard>("standard"),
    BytesKey<&BoardConfig::CmosExtended>("extended"),
};

// base comes before size and size before bytes, since each of the later checks uses the value read
// just before it: the end of the region needs the base, and the length of the bytes needs the
// size.
constexpr Key<MemoryRegion> kMemoryKeys[] = {
    {"name",
     [](const Json &V, const std::string &P, MemoryRegion &R) {
       R.Name = Text(V, P);
       if (R.Name.empty()) {
         Fail(P, "expected a non-empty string");
       }
     },
     [](const MemoryRegion &R) -> OrderedJson { return R.Name; }, true},
    NumberKey<&MemoryRegion::Base, 0xFFFFFFFF, 8>("base", true),
    {"size",
     [](const Json &V, const std::string &P, MemoryRegion &R) {
       R.Size = static_cast<uint32_t>(Number(V, P, 0x10000000));
       // Widened to 64 bits because the sum may reach exactly 4 GiB: base 0xFFFF0000 with size
       // 0x10000 gives 0x100000000 and is accepted, where a 32-bit sum would wrap to 0. Refusing
       // size 0 also matters to the overlap search in ParseMemory, which needs non-empty regions.
       if (R.Size == 0 || static_cast<uint64_t>(R.Base) + R.Size > 0x100000000ull) {
         Fail(P, "expected a non-empty region below 4 GiB");
       }
     },
     [](const MemoryRegion &R) -> OrderedJson { return Hex(R.Size); }, true},
    FlagKey<&MemoryRegion::ReadOnly>("read_only"),
    {"bytes",
     [](const Json &V, const std::string &P, MemoryRegion &R) {
       // No length is passed here, as the limit is the region's own size. Fewer bytes are fine:
       // ParseMemory fills the remainder with zeros.
       R.Bytes = Bytes(V, P, std::nullopt);
       if (R.Bytes.size() > R.Size) {
         Fail(P, "more bytes than the region's size");
       }
     },
     [](const MemoryRegion &R) -> OrderedJson { return BytesToJson(R.Bytes); }},
};

constexpr Key<UefiVariable> kVariableKeys[] = {
    {"name",
     [](const Json &V, const std::string &P, UefiVariable &Variable) {
       Variable.Name = Text(V, P);
       if (Variable.Name.empty()) {
         Fail(P, "expected a non-empty string");
       }
     },
     [](const UefiVariable &Variable) -> OrderedJson { return Variable.Name; }, true},
    {"guid",
     [](const Json &V, const std::string &P, UefiVariable &Variable) {
       // Stored in parsed form, not as the file's text, so the spelling is not kept. FormatGuid
       // writes it back in one form, and ParseVariables uses that same form to find duplicates.
       const std::optional<Guid> VendorGuid = ParseGuid(Text(V, P));
       if (!VendorGuid) {
         Fail(P, "expected a GUID 8-4-4-4-12 hex digits");
       }
       Variable.VendorGuid = *VendorGuid;
     },
     [](const UefiVariable &Variable) -> OrderedJson { return FormatGuid(Variable.VendorGuid); },
     true},
    NumberKey<&UefiVariable::Attributes, 0xFFFFFFFF, 8>("attributes"),
    BytesKey<&UefiVariable::Data>("bytes"),
};

// A report function gets the whole board and the run's evidence and may add no line, one or
// several. A fault row needs a working dump as well as a parse, because ResetKey switches the
// fault off by passing the default value through both. The order here is also the order in the
// report.
constexpr Key<FaultSwitches> kFaultKeys[] = {
    AsFault(ByteListKey<&FaultSwitches::NoAcknowledge, 0x7F>("no_ack"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              // One line for each address, so the counts stay apart. The lines share a key, and
              // ReportBoardFaults fills it in for the whole run of new lines.
              for (const uint8_t Address : B.Faults.NoAcknowledge) {
                Out.push_back(
                    {fmt::format("SMBus address 0x{:02X} does not acknowledge", Address), "",
                     Count(Run.SmbusTo(Address, "no_ack"), "transaction to it not acknowledged",
                           "transactions to it not acknowledged")});
              }
            }),
    AsFault(FlagKey<&FaultSwitches::BusError>("bus_error"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (B.Faults.BusError) {
                Out.push_back(
                    {"every SMBus transaction ends in a bus error", "",
                     Count(Run.SmbusOutcomes("bus_error"), "transaction ended in a bus error",
                           "transactions ended in a bus error")});
              }
            }),
    AsFault(FlagKey<&FaultSwitches::ControllerNeverCompletes>("controller_never_completes"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (B.Faults.ControllerNeverCompletes) {
                // The first start stays in progress for good, which makes the later ones ignored
                // starts; the line gives both numbers so that retries can be told from a single
                // attempt.
                const SmbusHostCounts Host = Run.HostCounts();
                Out.push_back(
                    {"SMBus controller never completes", "",
                     fmt::format("{}; the first never ended, {} ignored",
                                 Count(Host.Starts, "start", "starts"),
                                 Count(Host.IgnoredStarts, "later start", "later starts"))});
              }
            }),
    // Reported whenever the controller decodes nothing, by the switch or by the board's PCI.
    AsFault(FlagKey<&FaultSwitches::ControllerMissing>("controller_missing"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              // The condition is what the run found, not the switch, so the line can appear with
              // the switch off. Field then points at the sections that describe the controller
              // instead of at a fault key nobody set.
              if (const std::optional<std::string> Reason = Run.NotDecoding()) {
                Out.push_back({"SMBus controller decodes no ports",
                               B.Faults.ControllerMissing ? "faults.controller_missing"
                                                          : "smbus_controller, pci",
                               fmt::format("{}; {} in all", *Reason,
                                           Count(Run.UnclaimedAccesses(), "unclaimed access",
                                                 "unclaimed accesses"))});
              }
            }),
    AsFault(ChoiceKey<&FaultSwitches::AcpiTimer, kAcpiTimerNames>("acpi_timer"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              // Both remaining states end a wait in the same way, by the limit on unchanged
              // readings, so they share the effect and differ just in the name.
              if (B.Faults.AcpiTimer != AcpiTimerState::Running) {
                Out.push_back({B.Faults.AcpiTimer == AcpiTimerState::Stopped
                                   ? "ACPI timer stopped"
                                   : "ACPI timer not decoded",
                               "",
                               fmt::format("{} by the stall rule ({} unchanged readings)",
                                           Count(Run.TimerStalls(), "wait ended", "waits ended"),
                                           Run.StallPolls()),
                               true});
              }
            }),
    AsFault(ChoiceKey<&FaultSwitches::Completion, kCompletionNames>("smbus_completion"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (B.Faults.Completion == SmbusCompletion::ByteDoneOnly) {
                Out.push_back(
                    {"SMBus controller reports only byte done", "",
                     fmt::format("{} on the bus, each ended with byte done only",
                                 Count(Run.SmbusOutcomes(""), "transaction", "transactions"))});
              } else if (B.Faults.Completion == SmbusCompletion::FailedOnly) {
                Out.push_back({"SMBus controller fails every start", "",
                               fmt::format("{} with the failed bit, nothing reached the bus",
                                           Count(Run.HostCounts().RefusedStarts, "start refused",
                                                 "starts refused"))});
              }
            }),
    AsFault(NumberKey<&FaultSwitches::SmbusBusyUntilNs, ~0ull, kDecimal>("smbus_busy_until_ns"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              const uint64_t Until = B.Faults.SmbusBusyUntilNs;
              // Zero means no foreign transaction. The largest 64-bit value is shown as "for ever"
              // and is kept away from Duration, which would print it as an ordinary time.
              if (Until != 0) {
                Out.push_back({Until == UINT64_MAX
                                   ? "controller busy for ever"
                                   : fmt::format("controller busy until {} after power-on",
                                                 Run.Duration(Until)),
                               "",
                               fmt::format("another agent's transaction; {} while it ran",
                                           Count(Run.HostCounts().IgnoredForeign, "start ignored",
                                                 "starts ignored"))});
              }
            }),
    AsFault(FlagKey<&FaultSwitches::SmbusInUse>("smbus_in_use"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (B.Faults.SmbusInUse) {
                // Looks at the host status in the run's evidence, so the line tells what became of
                // the bit and not just that it was set at power-on.
                const bool Held = (Run.HostStatus() & smbus_reg::kStatusInUse) != 0;
                Out.push_back({"SMBus in-use bit held at power-on", "",
                               Held ? "still held at the end" : "released by the end"});
              }
            }),
    AsFault(Key<FaultSwitches>{
                "smbus_stale_status",
                [](const Json &V, const std::string &P, FaultSwitches &F) {
                  const uint64_t Bits = Number(V, P, 0xFF);
                  // Whatever remains outside 0xBE is refused: 0x06 leaves 0 and passes, 0x44
                  // leaves 0x40 and fails. The excluded bits are 0x01 and 0x40.
                  if ((Bits & ~0xBEull) != 0) {
                    Fail(P,
                         "expected event bits within 0xBE (busy and in use "
                         "have their own settings)");
                  }
                  F.SmbusStaleStatus = static_cast<uint8_t>(Bits);
                },
                [](const FaultSwitches &F) -> OrderedJson { return Hex(F.SmbusStaleStatus, 2); }},
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              const uint8_t Stale = B.Faults.SmbusStaleStatus;
              if (Stale != 0) {
                // Keeps the bits that were stale at power-on and drops the others, so unrelated
                // status does not count. With stale bits 0x06 and a final status of 0x42 the
                // result is 0x02, reported as still set.
                const uint8_t Left = Run.HostStatus() & Stale;
                Out.push_back({fmt::format("stale SMBus status bits 0x{:02X} at power-on", Stale),
                               "",
                               Left == 0 ? "cleared by the end"
                                         : fmt::format("0x{:02X} still set at the end", Left)});
              }
            }),
    AsFault(FlagKey<&FaultSwitches::CmosExtendedMissing>("cmos_extended_missing"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (B.Faults.CmosExtendedMissing) {
                Out.push_back({"no extended CMOS bank", "",
                               Count(Run.UnclaimedIo(0x72, 0x73), "access to 0x72/0x73 unclaimed",
                                     "accesses to 0x72/0x73 unclaimed")});
              }
            }),
    // The timer's crystal and how far it is off: one report line for both.
    AsFault(Key<FaultSwitches>{"acpi_timer_hz",
                               [](const Json &V, const std::string &P, FaultSwitches &F) {
                                 const uint64_t Hz = Number(V, P, 1'000'000'000);
                                 // Zero is refused here because a stopped timer has its own
                                 // setting, and the two would otherwise describe the same board
                                 // with different report lines.
                                 if (Hz == 0) {
                                   Fail(P,
                                        "expected a frequency from 1 to 1000000000 Hz (a "
                                        "timer that does not count is acpi_timer \"stopped\")");
                                 }
                                 F.AcpiTimerHz = static_cast<uint32_t>(Hz);
                               },
                               [](const FaultSwitches &F) -> OrderedJson { return F.AcpiTimerHz; }},
            ReportTimerRate),
    AsFault(Key<FaultSwitches>{
                "acpi_timer_ppm",
                [](const Json &V, const std::string &P, FaultSwitches &F) {
                  // The lower limit keeps the factor 1000000 + ppm at 1 or more, so TimerRate
                  // cannot go negative; the upper one doubles the rate. The row has no report of
                  // its own since ReportTimerRate covers it, but it remains a fault row so that
                  // BoardForBoot resets it.
                  F.AcpiTimerPpm = static_cast<int32_t>(SignedNumber(V, P, -999'999, 1'000'000));
                },
                [](const FaultSwitches &F) -> OrderedJson { return F.AcpiTimerPpm; }},
            nullptr),
    AsFault(Key<FaultSwitches>{"from_boot",
                               [](const Json &V, const std::string &P, FaultSwitches &F) {
                                 const uint64_t Boot = Number(V, P, 1000);
                                 // Boots count from 1, and 1 means the faults apply from the first
                                 // boot on.
                                 if (Boot == 0) {
                                   Fail(P, "expected a boot from 1 to 1000");
                                 }
                                 F.FromBoot = static_cast<uint16_t>(Boot);
                               },
                               [](const FaultSwitches &F) -> OrderedJson { return F.FromBoot; }},
            [](const BoardConfig &B, const FaultEvidence &, std::vector<FaultLine> &Out) {
              // BoardForBoot sets FromBoot to 1 once the faults are in force and leaves it alone
              // while they are held back. In a board it returned, a value above 1 therefore marks
              // a boot without the faults.
              if (B.Faults.FromBoot > 1) {
                Out.push_back({fmt::format("board faults held until boot {}", B.Faults.FromBoot),
                               "", "this boot ran without them"});
              }
            }),
};

// The two flags say that a service is present, so the fault is the false value and the tests run
// the other way from those on the fault switches.
constexpr Key<PeiSwitches> kPeiKeys[] = {
    AsFault(FlagKey<&PeiSwitches::SmbusPpiPresent>("smbus_ppi"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (!B.Pei.SmbusPpiPresent) {
                Out.push_back({"no SMBus PPI", "",
                               Count(Run.SmbusPpiLookups(), "LocatePpi call for it",
                                     "LocatePpi calls for it")});
              }
            }),
    AsFault(FlagKey<&PeiSwitches::VariablePpiPresent>("variable_ppi"),
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (!B.Pei.VariablePpiPresent) {
                Out.push_back({"no variable PPI", "",
                               Count(Run.VariablePpiLookups(), "LocatePpi call for it",
                                     "LocatePpi calls for it")});
              }
            }),
    AsFault(Key<PeiSwitches>{"smbus_execute_status",
                             [](const Json &V, const std::string &P, PeiSwitches &S) {
                               // Null means that nothing is forced, which differs from forcing
                               // status 0. The dump writes null for an unset status, so the pair
                               // round-trips, as ResetKey requires.
                               S.SmbusExecuteStatus =
                                   V.is_null() ? std::nullopt
                                               : std::optional<uint32_t>(static_cast<uint32_t>(
                                                     Number(V, P, 0xFFFFFFFF)));
                             },
                             [](const PeiSwitches &S) -> OrderedJson {
                               return S.SmbusExecuteStatus
                                          ? OrderedJson(Hex(*S.SmbusExecuteStatus, 8))
                                          : OrderedJson(nullptr);
                             }},
            [](const BoardConfig &B, const FaultEvidence &Run, std::vector<FaultLine> &Out) {
              if (B.Pei.SmbusExecuteStatus) {
                Out.push_back(
                    {"Execute forced to return " + Run.StatusName(*B.Pei.SmbusExecuteStatus), "",
                     Count(Run.ServiceCalls("Execute"), "Execute call", "Execute calls")});
              }
            }),
};

constexpr Key<CaptureRecord> kCaptureKeys[] = {
    TextKey<&CaptureRecord::From>("from"),
    TextsKey<&CaptureRecord::Unread>("unread"),
    TextsKey<&CaptureRecord::Notes>("notes"),
};

// The board's memory regions and variables may hold kBoardMemoryLimit bytes in all: a machine
// allocates every byte, and a short board file could otherwise ask for gigabytes. Counted as
// the list is read, from what the rest of the board holds.
class MemoryBudget {
 public:
  // Others is what the board already holds outside the list about to be read. The caller must
  // empty that list first, or the entries being replaced would count as well.
  explicit MemoryBudget(uint64_t Others) : Total_(Others) {}
  void Add(uint64_t Bytes, const std::string &Path) {
    // Added before the test so that the message can give the total including this entry. A total
    // of exactly the limit is accepted. Fail does not return, so a caller that gets past Add is
    // within the limit.
    Total_ += Bytes;
    if (Total_ > kBoardMemoryLimit) {
      Fail(Path, "the board's memory regions and variables may hold at most " +
                     std::to_string(kBoardMemoryLimit >> 20) +
                     " MiB in all; with this one they would hold " + std::to_string(Total_) +
                     " bytes");
    }
  }

 private:
  uint64_t Total_;
};

void ParsePci(const Json &V, const std::string &P, BoardConfig &Board) {
  std::unordered_set<uint32_t> Seen;
  Board.Pci = ParseList<PciFunction>(
      V, P, kPciKeys, [&](const Json &, const std::string &Element, const PciFunction &F, auto &) {
        // Packs the location into one number: bus 0, device 31, function 3 gives 31 * 8 + 3 =
        // 0xFB. The limits in kPciKeys leave no two locations with the same number, and a failed
        // insert means a repeat.
        if (!Seen.insert(uint32_t{F.Bus} << 8 | uint32_t{F.Device} << 3 | F.Function).second) {
          Fail(Element, "function " + PciName(F) + " is listed twice");
        }
      });
}

void ParseMemory(const Json &V, const std::string &P, BoardConfig &Board) {
  // Cleared before BoardMemoryBytes counts, so that the default board's regions, which the file
  // replaces, do not use up the budget.
  Board.Memory.clear();
  MemoryBudget Budget(BoardMemoryBytes(Board));
  std::unordered_map<std::string, size_t> Names;
  std::map<uint64_t, size_t> ByBase;  // the regions so far, which do not overlap, by base
  Board.Memory = ParseList<MemoryRegion>(
      V, P, kMemoryKeys,
      [&](const Json &, const std::string &Element, MemoryRegion &R,
          const std::vector<MemoryRegion> &Before) {
        // Charged before the resize below, so a region over the budget is refused while its bytes
        // are still unallocated. The resize cannot cut given bytes off, because the bytes row has
        // already refused more than the size.
        Budget.Add(R.Size, Join(Element, "size"));
        R.Bytes.resize(R.Size, 0);
        // Before holds the elements ahead of this one, so its size is this element's index. When
        // the name is taken, emplace leaves the old entry in place and Named gives the index of
        // its first user.
        const auto [Named, New] = Names.emplace(R.Name, Before.size());
        if (!New) {
          Fail(Join(Element, "name"), "\"" + R.Name + "\" is used by " + Index(P, Named->second));
        }
        // The regions before it are disjoint, so their ends rise with their bases: the ones it
        // overlaps lie just below its end. The first listed of them is named.
        const uint64_t Start = R.Base, End = Start + R.Size;
        // Stays empty when nothing overlaps. A new region can cover several earlier ones, and the
        // walk below visits them by address, not in the order of the file.
        std::optional<size_t> First;
        // A region that starts at or after End cannot overlap, so the walk starts just below that
        // point and goes down. Take A at 0x1000..0x2000 and B at 0x3000..0x4000: a new
        // 0x1800..0x3800 meets B, then A, and names whichever the file lists first.
        for (auto It = ByBase.lower_bound(End); It != ByBase.begin();) {
          --It;
          // Ends are exclusive, so a region that ends exactly at Start touches without
          // overlapping. Those below it end lower still, and the walk can stop.
          if (It->first + Before[It->second].Size <= Start) {
            break;
          }
          // Keeps the smallest list index seen; on the first hit value_or compares the index with
          // itself.
          First = std::min(First.value_or(It->second), It->second);
        }
        if (First) {
          Fail(Join(Element, "base"),
               "overlaps " + Index(P, *First) + " (" + Before[*First].Name + ")");
        }
        // Entered after the check has passed, which keeps the map free of overlaps for the next
        // element. The base is new to the map, since two non-empty regions with the same base
        // would have overlapped.
        ByBase.emplace(Start, Before.size());
      });
}

void ParseVariables(const Json &V, const std::string &P, BoardConfig &Board) {
  // Emptied before the count for the same reason as the memory list: the variables about to be
  // replaced must not be charged.
  Board.Variables.clear();
  MemoryBudget Budget(BoardMemoryBytes(Board));
  std::set<std::pair<std::string, std::string>> Seen;  // name and GUID text
  Board.Variables = ParseList<UefiVariable>(
      V, P, kVariableKeys,
      [&](const Json &Entry, const std::string &Element, const UefiVariable &Variable, auto &) {
        // An entry without bytes adds nothing to the budget, and a budget error can point at a key
        // that the entry really has.
        if (Entry.contains("bytes")) {
          Budget.Add(Variable.Data.size(), Join(Element, "bytes"));
        }
        // Name and GUID together identify a variable, so the same name under another GUID is a
        // different one and is accepted.
        if (!Seen.emplace(Variable.Name, FormatGuid(Variable.VendorGuid)).second) {
          Fail(Element, "variable \"" + Variable.Name + "\" is listed twice");
        }
      });
}

void ParseSpd(const Json &V, const std::string &P, BoardConfig &Board) {
  Board.Spd = ParseList<SpdConfig>(
      V, P, kSpdKeys, [](const Json &Entry, const std::string &, SpdConfig &S, auto &) {
        // Asks the file's entry and not S.Bytes, so contents the file gives are left alone. This
        // runs after the entry's keys are read, when the address is known.
        if (!Entry.contains("bytes")) {
          S.Bytes = DefaultSpdContents(S.Address);
        }
      });
}

// The controller's location, or null: a board without one.
void ParseController(const Json &V, const std::string &P, BoardConfig &Board) {
  if (V.is_null()) {
    // Resets the location as well, so values from an earlier controller do not linger behind
    // Present being false.
    Board.SmbusController = {};
    Board.SmbusController.Present = false;
    return;
  }
  // Reads into the controller the board already has, so a location key the file leaves out keeps
  // its present value.
  ParseRecord<SmbusControllerConfig>(V, P, kControllerKeys, Board.SmbusController);
}

// A board without the controller's function has no controller: the file says so by leaving
// both out (a location naming no function is refused), or by null when another function sits
// at the default location.
OrderedJson DumpController(const BoardConfig &Board) {
  // Three results: null for a controller that is switched off, nothing at all when its location
  // names no function, and otherwise the record. Writing the location in the second case would
  // produce a file that CheckControllerFunction refuses.
  const SmbusControllerConfig &C = Board.SmbusController;
  if (!C.Present) {
    return nullptr;
  }
  if (Board.FindPci(C.Bus, C.Device, C.Function) == nullptr) {
    return Omitted();
  }
  return DumpRecord<SmbusControllerConfig>(C, kControllerKeys);
}

// Must follow the tables it refers to. The fault rows sit in nested sections, so the one laid row
// at this level is acpi_timer_start; it is a property of the board and not a fault, and
// BoardForBoot leaves it alone.
constexpr Key<BoardConfig> kBoardKeys[] = {
    TextKey<&BoardConfig::Name>("name"),
    {"pci", ParsePci, [](const BoardConfig &B) { return DumpList<PciFunction>(B.Pci, kPciKeys); }},
    {"smbus_controller", ParseController, DumpController},
    SectionKey<&BoardConfig::Mcu, kMcuKeys>("mcu"),
    {"spd", ParseSpd, [](const BoardConfig &B) { return DumpList<SpdConfig>(B.Spd, kSpdKeys); }},
    {"cmos",
     [](const Json &V, const std::string &P, BoardConfig &B) {
       ParseRecord<BoardConfig>(V, P, kCmosKeys, B);
     },
     [](const BoardConfig &B) { return DumpRecord<BoardConfig>(B, kCmosKeys); }},
    {"rtc", [](const Json &V, const std::string &P, BoardConfig &B) { B.Rtc = ParseRtc(V, P); },
     [](const BoardConfig &B) -> OrderedJson { return RtcText(B.Rtc); }},
    AsLaid(NumberKey<&BoardConfig::AcpiTimerStart, 0xFFFFFF, 6>("acpi_timer_start")),
    {"msrs",
     [](const Json &V, const std::string &P, BoardConfig &B) {
       // Collected aside and moved in at the end: the file's map replaces the board's instead of
       // patching it, as mcu.registers does, and an error halfway leaves B.Msrs untouched.
       std::map<uint32_t, uint64_t> Msrs;
       SpelledKeys Seen;
       for (const auto &[Index, Msr] : Map(V, P).items()) {
         const std::string MP = Join(P, Index);
         Msrs[static_cast<uint32_t>(Seen.Take(Index, MP, 0xFFFFFFFF))] = Number(Msr, MP, ~0ull);
       }
       B.Msrs = std::move(Msrs);
     },
     [](const BoardConfig &B) {
       OrderedJson Out = OrderedJson::object();
       // The map is ordered by index, so the dump comes out in ascending order whatever the order
       // in the file.
       for (const auto &[Index, Value] : B.Msrs) {
         Out[Hex(Index, 8)] = Hex(Value, 16);
       }
       return Out;
     }},
    {"memory", ParseMemory,
     [](const BoardConfig &B) { return DumpList<MemoryRegion>(B.Memory, kMemoryKeys); }},
    SectionKey<&BoardConfig::Faults, kFaultKeys>("faults"),
    {"variables", ParseVariables,
     [](const BoardConfig &B) { return DumpList<UefiVariable>(B.Variables, kVariableKeys); }},
    SectionKey<&BoardConfig::Pei, kPeiKeys>("pei"),
    {"captured",
     [](const Json &V, const std::string &P, BoardConfig &B) {
       // A fresh record, so nothing carries over from an earlier one. Captured is set just when
       // the section is read, and an unset one is left out of the dump.
       CaptureRecord Record;
       ParseRecord<CaptureRecord>(V, P, kCaptureKeys, Record);
       B.Captured = std::move(Record);
     },
     [](const BoardConfig &B) {
       return B.Captured ? DumpRecord<CaptureRecord>(*B.Captured, kCaptureKeys) : Omitted();
     }},
};

// The MCU and the EEPROMs share the bus: no two of them on one address. Checked once both are
// known, whichever of the two sections the file gives.
void CheckDistinctSmbusAddresses(const BoardConfig &Board) {
  // Starts with the MCU's address, so the loop catches an EEPROM that clashes with the MCU as well
  // as with an earlier EEPROM. The error is filed under the later EEPROM.
  std::set<uint8_t> Used = {Board.Mcu.Address};
  for (size_t At = 0; At < Board.Spd.size(); At++) {
    if (!Used.insert(Board.Spd[At].Address).second) {
      Fail(Join(Index("spd", At), "address"),
           Hex(Board.Spd[At].Address, 2) + " is already used by another device");
    }
  }
}

// The controller is one of the board's PCI functions, and one with an I/O base register: a
// location the file names that holds no function, or a bridge wherever the controller is,
// describes no board. A file that leaves smbus_controller out and its function out of pci
// describes a board without the controller; so does "smbus_controller": null.
void CheckControllerFunction(const Json &Root, const BoardConfig &Board) {
  const SmbusControllerConfig &C = Board.SmbusController;
  if (!C.Present) {
    return;
  }
  const bool Named = Root.contains("smbus_controller");
  const std::string Where = fmt::format("{:02X}:{:02X}.{}", C.Bus, C.Device, C.Function);
  const PciFunction *Function = Board.FindPci(C.Bus, C.Device, C.Function);
  // A location the file named must exist. When the file did not name it, the board simply has no
  // controller function; Present stays true, and DumpController recognises the case by the same
  // lookup.
  if (Function == nullptr) {
    if (Named) {
      Fail("smbus_controller", Where + " is no function of pci" +
                                   (Root.contains("pci") ? "" : " (the default board's)"));
    }
    return;
  }
  // Bit 7 of the header type marks a multi-function device and is masked off: 0x81 and 0x01 are
  // both bridges.
  if ((Function->HeaderType & 0x7F) == 0x01) {
    // FindPci's result points into Board.Pci, so subtracting the start of the list gives the
    // index: the third function is named "pci[2]".
    const std::string Bridge = fmt::format(
        "{}, a PCI-to-PCI bridge (header_type 0x{:02X}) whose register 0x20 is no "
        "I/O base register",
        Index("pci", static_cast<size_t>(Function - Board.Pci.data())), Function->HeaderType);
    // The same conflict is blamed on the key that can cure it: the location if the file chose it,
    // otherwise the pci list that put a bridge at the default place.
    if (Named) {
      Fail("smbus_controller", Where + " is " + Bridge);
    }
    Fail("pci", Where + ", the SMBus controller's default location, is " + Bridge +
                    "; a board without a controller says \"smbus_controller\": null");
  }
}

// Every fault key, section by section, in the order a report names them.
// The top-level rows last: of them only acpi_timer_start is laid.
template <typename Visit>
void ForEachFaultSection(Visit &&Each) {
  // Hands over the key prefix, the rows and a function that picks the section's record from a
  // board. That function is generic so that it works on const and mutable boards alike, which
  // BoardForBoot needs. The rows come unfiltered, ordinary keys such as "mcu.address" among them,
  // so a visitor must test Laid, Fault or ReportFault itself.
  Each(
      "faults", Keys<FaultSwitches>(kFaultKeys), [](auto &B) -> auto & { return B.Faults; });
  Each(
      "mcu", Keys<McuConfig>(kMcuKeys), [](auto &B) -> auto & { return B.Mcu; });
  Each(
      "pei", Keys<PeiSwitches>(kPeiKeys), [](auto &B) -> auto & { return B.Pei; });
  Each(
      "", Keys<BoardConfig>(kBoardKeys), [](auto &B) -> auto & { return B; });
}

// Value as the default board has it, read back into the record: a fault switched off.
template <typename Record>
void ResetKey(const Key<Record> &Row, const Record &Default, Record &Into) {
  // Goes through text because a dump yields ordered JSON while a parse takes the plain kind. The
  // default value must be one the row's own parse accepts, and a row without a dump cannot be
  // reset this way.
  Row.Parse(Json::parse(Row.Dump(Default).dump()), Row.Name, Into);
}

}  // namespace

// Starts from the default board, so a file states just what differs. The two checks at the end
// compare sections with each other and have to wait until the whole file is read. The second also
// needs Root, to tell a location the file chose from the default one.
BoardConfig ParseBoardJson(const nlohmann::json &Root) {
  BoardConfig Board = DefaultBoard();
  ParseRecord<BoardConfig>(Root, "", kBoardKeys, Board);
  CheckDistinctSmbusAddresses(Board);
  CheckControllerFunction(Root, Board);
  return Board;
}

namespace {

OrderedJson BoardToOrderedJson(const BoardConfig &Board) {
  return DumpRecord<BoardConfig>(Board, kBoardKeys);
}

}  // namespace

// Reading the text back gives the plain JSON type, which sorts its keys; the row order survives in
// BoardToText alone.
nlohmann::json BoardToJson(const BoardConfig &Board) {
  return Json::parse(BoardToOrderedJson(Board).dump());
}

std::string BoardToText(const BoardConfig &Board) {
  return BoardToOrderedJson(Board).dump(2) + "\n";
}

std::vector<FaultLine> ReportBoardFaults(const BoardConfig &Board, const FaultEvidence &Run) {
  std::vector<FaultLine> Out;
  ForEachFaultSection([&](const char *Section, auto Rows, auto) {
    for (const auto &Row : Rows) {
      if (Row.ReportFault == nullptr) {
        continue;
      }
      // Marks where this row's lines begin, so the loop below fills in the key for the new lines
      // and not for those of earlier rows. A row that set Field itself keeps it.
      const size_t First = Out.size();
      Row.ReportFault(Board, Run, Out);
      for (size_t At = First; At < Out.size(); At++) {
        if (Out[At].Field.empty()) {
          Out[At].Field = Join(Section, Row.Name);
        }
      }
    }
  });
  return Out;
}

std::vector<std::string> FaultKeyNames() {
  std::vector<std::string> Names;
  ForEachFaultSection([&](const char *Section, auto Rows, auto) {
    for (const auto &Row : Rows) {
      // Goes by Laid and not by Fault, so the list also holds "mcu.registers" and
      // "acpi_timer_start", which may be laid over a board though they are not faults.
      if (Row.Laid) {
        Names.push_back(Join(Section, Row.Name));
      }
    }
  });
  return Names;
}

namespace {

// The laid row of Key ("faults.bus_error", "acpi_timer_start"), with the part of the board it
// reads into: Visit(Row, Part). False when Key names none.
template <typename Visit>
bool WithLaidKey(BoardConfig &Board, const std::string &Key, Visit &&Each) {
  bool Found = false;
  ForEachFaultSection([&](const char *Section, auto Rows, auto Part) {
    for (const auto &Row : Rows) {
      // Found stops a second call, not the walk, which has no early exit. The visitor must accept
      // rows of different record types, as each section has its own.
      if (!Found && Row.Laid && Key == Join(Section, Row.Name)) {
        Each(Row, Part(Board));
        Found = true;
      }
    }
  });
  return Found;
}

// The exception carries the list of accepted keys along with the message, so a handler can offer
// them. Why is appended directly and must bring its own leading space.
[[noreturn]] void FailNoFaultKey(const std::string &Key, const std::string &Why) {
  throw BoardError(Key + ": no fault key" + Why, Key, FaultKeyNames());
}

}  // namespace

// Replaces this one key's value and reads nothing else. The laid keys hold no device address and
// no PCI function, so the cross-checks of ParseBoardJson still hold afterwards.
void LayFault(BoardConfig &Board, const std::string &Key, const nlohmann::json &Value) {
  if (!WithLaidKey(Board, Key, [&](const auto &Row, auto &Part) { Row.Parse(Value, Key, Part); })) {
    FailNoFaultKey(Key, "");
  }
}

void LayFaultText(BoardConfig &Board, std::string_view Assignment) {
  // Splits at the first equals sign, so the value may contain more of them. An empty key is
  // refused here, an empty value is not.
  const size_t Equals = Assignment.find('=');
  if (Equals == std::string_view::npos || Equals == 0) {
    throw BoardError(fmt::format("'{}' is no KEY=VALUE", Assignment));
  }
  const std::string Key(Assignment.substr(0, Equals));
  const std::string Text(Assignment.substr(Equals + 1));
  // Whether the key takes a list: its value now tells.
  bool List = false;
  // The result is ignored on purpose: an unknown key leaves List false, and LayFault at the end
  // reports it. The dump is tested for null because "mcu.registers" has none; its value must be
  // given as a JSON object.
  WithLaidKey(Board, Key, [&](const auto &Row, auto &Part) {
    List = Row.Dump != nullptr && Row.Dump(Part).is_array();
  });
  // The last argument turns off exceptions, so text that is not JSON gives a discarded value.
  // "true" and "5" arrive typed, while "stopped" and "0x0F" are not JSON and go on as strings.
  Json Value = Json::parse(Text, nullptr, false);
  if (Value.is_discarded() && List) {
    Value = Json::array();
    // "0x0F,0x10" has 9 characters: the comma at 4 gives "0x0F", then From is 5 and the end stands
    // in for a comma, giving "0x10", and From = 10 ends the loop. The test is <= so that a
    // trailing comma yields an empty item instead of vanishing.
    for (size_t From = 0; From <= Text.size();) {
      const size_t Comma = std::min(Text.find(',', From), Text.size());
      Value.push_back(Text.substr(From, Comma - From));
      From = Comma + 1;
    }
  } else if (Value.is_discarded()) {
    Value = Text;
  } else if (List && !Value.is_array()) {
    // A lone value for a list key becomes a list of one, so 5 is laid as [5]. Without this the
    // list parser would be handed a bare number.
    Value = Json::array({Value});
  }
  LayFault(Board, Key, Value);
}

void LayFaults(BoardConfig &Board, const nlohmann::json &File) {
  if (!File.is_object()) {
    Fail("", "expected an object");
  }
  const std::string Why = " (faults lay over a board; this is the board's own)";
  // Fetched once and used to test each path before LayFault sees it, so that a key which belongs
  // to the board gets the message that says so.
  const std::vector<std::string> Laid = FaultKeyNames();
  const auto IsLaid = [&](const std::string &Path) {
    return std::find(Laid.begin(), Laid.end(), Path) != Laid.end();
  };
  for (auto Top = File.begin(); Top != File.end(); ++Top) {
    const std::string &Key = Top.key();
    // A name is permitted in such a file and has no effect on the board.
    if (Key == "name") {
      continue;
    }
    if (IsLaid(Key)) {
      // Keys are laid as they are read, so an error further on leaves the earlier ones in Board. A
      // caller that needs all or nothing must work on a copy.
      LayFault(Board, Key, *Top);
      continue;
    }
    if (Key != "faults" && Key != "mcu" && Key != "pei") {
      FailNoFaultKey(Key, Why);
    }
    // Tested before the inner loop, so a section given as a plain value or a list is refused under
    // its own name.
    if (!Top->is_object()) {
      Fail(Key, "expected an object");
    }
    for (auto Item = Top->begin(); Item != Top->end(); ++Item) {
      const std::string Path = Join(Key, Item.key());
      if (!IsLaid(Path)) {
        FailNoFaultKey(Path, Why);
      }
      LayFault(Board, Path, *Item);
    }
  }
}

BoardConfig BoardForBoot(const BoardConfig &Board, unsigned Boot) {
  BoardConfig Out = Board;
  // With FromBoot 3, boots 1 and 2 run without the faults and boot 3 is the first with them.
  // Setting it to 1 in the copy tells the report that nothing was held back.
  if (Boot >= Board.Faults.FromBoot) {
    Out.Faults.FromBoot = 1;
    return Out;
  }
  const BoardConfig Default = DefaultBoard();
  ForEachFaultSection([&](const char *, auto Rows, auto Part) {
    for (const auto &Row : Rows) {
      // Goes by Fault and not by Laid, so laid board values such as the timer's start and the
      // patched MCU bytes stay. from_boot is left as it is because its report line needs the
      // number.
      if (Row.Fault && std::strcmp(Row.Name, "from_boot") != 0) {
        ResetKey(Row, Part(Default), Part(Out));
      }
    }
  });
  return Out;
}

}  // namespace sim
