// The whole simulated board as plain data: what a board file holds and what sim::Machine is
// built from. Every field has a default, so DefaultBoard() and a board file that leaves a
// field out agree.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// A board that cannot be built: the message names the field, e.g.
// "pci[2].class: expected a 16-bit number".
// A key the file's object does not have comes with the key and the keys that object takes,
// so that a tool can name the nearest one.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  BoardError(const std::string &What, std::string Key, std::vector<std::string> Known)
      : std::runtime_error(What), UnknownKey(std::move(Key)), KnownKeys(std::move(Known)) {}
  std::string UnknownKey;              // "clas" of "pci[0].clas: unknown field"; "" for others
  std::vector<std::string> KnownKeys;  // the keys the object takes
};

// A GUID in its UEFI memory layout (same field order and sizes as EFI_GUID).
struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  bool operator==(const Guid &) const = default;
};
// Text form 8-4-4-4-12 hex digits, upper case. ParseGuid returns nothing on a malformed text.
std::string FormatGuid(const Guid &Value);
std::optional<Guid> ParseGuid(const std::string &Text);

// One value placed into a PCI configuration space after the standard header fields.
struct PciRegister {
  uint8_t Offset = 0;
  uint8_t Width = 8;  // 8, 16 or 32; the value is stored little-endian
  uint32_t Value = 0;
  bool operator==(const PciRegister &) const = default;
};

// A PCI function that exists on the board. Its 256-byte configuration space is built from the
// header fields, then the registers are applied in order (see BuildPciConfigSpace).
struct PciFunction {
  uint8_t Bus = 0;
  uint8_t Device = 0;
  uint8_t Function = 0;
  uint16_t VendorId = 0x8086;
  uint16_t DeviceId = 0;
  uint16_t Command = 0x0007;  // register 0x04: I/O, memory and bus-master enable
  uint16_t ClassWord = 0;     // register 0x0A: sub-class low byte, base class high byte
  uint8_t ProgIf = 0;         // register 0x09
  uint8_t Revision = 0;       // register 0x08
  uint8_t HeaderType = 0;     // register 0x0E (0x80: multi-function, 0x01: bridge)
  std::vector<PciRegister> Registers;
  bool operator==(const PciFunction &) const = default;
};
std::array<uint8_t, 256> BuildPciConfigSpace(const PciFunction &Function);

// The chipset's SMBus host controller: which PCI function it is and how many I/O ports its
// base address register decodes. The base itself is that function's register 0x20. A board
// without one (a board file's "smbus_controller": null) keeps the location's default, and
// whatever function sits there is only that function.
struct SmbusControllerConfig {
  uint8_t Bus = 0;
  uint8_t Device = 31;
  uint8_t Function = 3;
  uint16_t IoSize = 32;  // a power of two, 16..256 (this chipset 32, QEMU's ICH9 64)
  bool Present = true;
  bool operator==(const SmbusControllerConfig &) const = default;
};

// The board microcontroller: a 256-register file on the SMBus.
struct McuConfig {
  uint8_t Address = 0x5D;  // 7-bit
  std::array<uint8_t, 256> PowerOn{};
  // Registers whose command byte the MCU does not acknowledge (a register its firmware locks
  // or does not implement): every byte-data and word-data transaction to them fails with a
  // device error, while the other registers answer as usual.
  std::vector<uint8_t> NoAckRegisters;
  // Registers that acknowledge a write and keep their value (a register its firmware holds,
  // e.g. a control byte locked until the next power cycle): the transaction succeeds, nothing
  // is stored or recorded as written.
  std::vector<uint8_t> ReadOnlyRegisters;
  // Registers whose transactions end in a bus error after the command byte (the MCU stretches
  // or drops the clock on them): the host sees the bus-error bit, nothing is stored.
  std::vector<uint8_t> BusErrorRegisters;
  bool operator==(const McuConfig &) const = default;
};
std::array<uint8_t, 256> DefaultMcuPowerOn();

// A DDR4 SPD EEPROM (EE1004): 512 bytes in two pages, page chosen bus-wide by a write to
// 7-bit 0x36 (page 0) or 0x37 (page 1).
struct SpdConfig {
  uint8_t Address = 0x50;                                     // 7-bit, 0x50..0x57
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(512, 0);  // exactly 512
  bool operator==(const SpdConfig &) const = default;
};
std::vector<uint8_t> DefaultSpdContents(uint8_t Address);

// Calendar time of the RTC at power-on, 24-hour. Advances with virtual time.
struct RtcTime {
  uint16_t Year = 2000;  // 2000..2099
  uint8_t Month = 1;     // 1..12
  uint8_t Day = 1;       // 1..31, valid for the month
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  bool operator==(const RtcTime &) const = default;
};

// A memory-mapped region: reads and writes inside [Base, Base + Size) reach Bytes.
struct MemoryRegion {
  std::string Name;
  uint32_t Base = 0;
  uint32_t Size = 0;
  bool ReadOnly = false;
  std::vector<uint8_t> Bytes;  // Size bytes (a board file may give fewer: the rest is 0)
  bool operator==(const MemoryRegion &) const = default;
};

// The ACPI power-management timer's state. Chipsets can switch the timer off (it then holds
// its count) or leave its port undecoded (reads float: all ones).
enum class AcpiTimerState : uint8_t {
  Running,     // counts from acpi_timer_start at 3,579,545 Hz
  Stopped,     // reads acpi_timer_start for ever
  NotDecoded,  // ports 0x1808..0x180B are unclaimed
};

// The ACPI power-management timer's rate on a healthy board: the 14.31818 MHz crystal / 4.
constexpr uint32_t kAcpiTimerHz = 3'579'545;

// How the SMBus host controller reports the end of a transaction.
enum class SmbusCompletion : uint8_t {
  Normal,        // interrupt, device error or bus error, as the bus outcome says
  ByteDoneOnly,  // the transaction runs on the bus, but only the byte-done bit is set
  FailedOnly,    // nothing reaches the bus; the failed bit is set at once
};

// Fault switches: each one makes a device misbehave the way a broken board would. Plain data,
// so a test or fuzzer can set them without a board file.
struct FaultSwitches {
  std::vector<uint8_t> NoAcknowledge;     // 7-bit addresses that never acknowledge
  bool BusError = false;                  // every SMBus transaction ends with a bus error
  bool ControllerNeverCompletes = false;  // the controller stays busy once started
  bool ControllerMissing = false;  // the SMBus function is absent from PCI and decodes nothing
  AcpiTimerState AcpiTimer = AcpiTimerState::Running;
  SmbusCompletion Completion = SmbusCompletion::Normal;
  // The controller as another agent (SMM, a management engine) left it when the modules
  // start: a transaction of its own running this long after power-on (0: none), which then
  // ends with the interrupt bit; the in-use bit held; event bits (within 0xBE) never cleared.
  uint64_t SmbusBusyUntilNs = 0;
  bool SmbusInUse = false;
  uint8_t SmbusStaleStatus = 0;
  bool CmosExtendedMissing = false;  // ports 0x72/0x73 are unclaimed
  // The ACPI timer's rate: its crystal (AcpiTimerHz) and how far it is off (parts per
  // million); the count advances at AcpiTimerHz * (1 + AcpiTimerPpm / 10^6) ticks a second.
  uint32_t AcpiTimerHz = kAcpiTimerHz;
  int32_t AcpiTimerPpm = 0;
  // The boot of `mcufw boot --boots` from which the faults hold: earlier boots run with every
  // fault key at the default board's value (BoardForBoot, Sim/FaultKeys.h).
  uint16_t FromBoot = 1;
  bool operator==(const FaultSwitches &) const = default;
};

// A UEFI variable the host PEI foundation serves through the read-only variable PPI.
struct UefiVariable {
  std::string Name;  // UTF-8 here; the PPI compares it with the caller's UTF-16 name
  Guid VendorGuid;
  uint32_t Attributes = 0x7;  // non-volatile, boot service, runtime
  std::vector<uint8_t> Data;
  bool operator==(const UefiVariable &) const = default;
};

constexpr Guid kSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr size_t kSetupVariableSize = 0xD89;
constexpr size_t kSetupMcuOptionOffset = 0xD3F;
constexpr uint8_t kDefaultSetupMcuOption = 0x03;  // the default board's MCU option byte

// Switches read by the host PEI foundation, not by any device.
struct PeiSwitches {
  bool SmbusPpiPresent = true;
  bool VariablePpiPresent = true;
  // When set, the SMBus PPI's Execute returns this status without doing the transfer.
  std::optional<uint32_t> SmbusExecuteStatus;
  bool operator==(const PeiSwitches &) const = default;
};

// Where a captured board file came from (mcufw capture): the tree it was read from, every part
// the capture could not read (left at the default board's value, or left out) with the
// reason, and what the board showed that the board file cannot hold. Carried along unchanged;
// nothing in the simulation reads it.
struct CaptureRecord {
  std::string From;
  std::vector<std::string> Unread;
  std::vector<std::string> Notes;
  bool operator==(const CaptureRecord &) const = default;
};

struct BoardConfig {
  std::string Name = "board";
  std::vector<PciFunction> Pci;
  SmbusControllerConfig SmbusController;
  McuConfig Mcu;
  std::vector<SpdConfig> Spd;
  std::array<uint8_t, 128> CmosStandard{};  // bytes 0x00..0x0D are the clock's registers
  std::array<uint8_t, 128> CmosExtended{};  // upper bank, indices 0x80..0xFF
  RtcTime Rtc;
  uint32_t AcpiTimerStart = 0;  // 24-bit tick count at power-on
  std::map<uint32_t, uint64_t> Msrs;
  std::vector<MemoryRegion> Memory;
  FaultSwitches Faults;
  std::vector<UefiVariable> Variables;
  PeiSwitches Pei;
  std::optional<CaptureRecord> Captured;
  bool operator==(const BoardConfig &) const = default;

  // The function with this address, or null.
  const PciFunction *FindPci(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  PciFunction *FindPci(uint8_t Bus, uint8_t Device, uint8_t Function);
  // The variable with this name and GUID, or null.
  const UefiVariable *FindVariable(const std::string &Name, const Guid &VendorGuid) const;
  UefiVariable *FindVariable(const std::string &Name, const Guid &VendorGuid);
};

// The built-in board both modules run on with no unclaimed access (docs/simulated-board.md).
BoardConfig DefaultBoard();

// The bytes of a board's memory regions and variables, which a machine holds in memory; a
// board file may ask for at most kBoardMemoryLimit of them in all.
constexpr uint64_t kBoardMemoryLimit = 64ull << 20;
uint64_t BoardMemoryBytes(const BoardConfig &Board);

// Board files: JSON, every field optional (a missing one takes the default board's value),
// unknown fields rejected. Errors throw BoardError naming the field.
BoardConfig ParseBoardJson(const nlohmann::json &Json);
// A board file's text, read strictly: besides ParseBoardJson's checks, a key given twice in
// one object, and any byte after the JSON value (a NUL included), are errors.
BoardConfig ParseBoardText(std::string_view Text);
// The same text read as strictly, as JSON (for a file whose keys are laid over a board).
nlohmann::json ReadBoardText(std::string_view Text);
// A regular file of at most kMaxBoardFileBytes, parsed by ParseBoardText; errors name the file.
constexpr uint64_t kMaxBoardFileBytes = 16u << 20;
BoardConfig LoadBoardFile(const std::filesystem::path &Path);
nlohmann::json BoardToJson(const BoardConfig &Board);  // ParseBoardJson(BoardToJson(b)) == b
// The same as a board file's text, fields in their documented order, indented.
std::string BoardToText(const BoardConfig &Board);

}  // namespace sim
