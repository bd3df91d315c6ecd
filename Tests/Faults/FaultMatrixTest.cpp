// The fault matrix: both modules booted through the host PEI foundation on every board of
// Tests/Faults/Boards, each row stating what must happen: the statuses, the MCU registers
// written and with what, a bound on the port accesses worked out from the modules' defined
// sequences and their poll limits, and that nothing is written anywhere the fault should not
// lead to. docs/fault-matrix.md is this table, checked row by row; MCU_FAULT_MATRIX_MARKDOWN=1
// prints the rows.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostPei/Boot.h"
#include "HostPei/SmbusPpi.h"
#include "HostPei/StatusName.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Sim/FaultKeys.h"
#include "Sim/Machine.h"

namespace {

using McuWrites = std::vector<std::pair<int, int>>;  // (register, value) in order

constexpr int kControl = MCU_CONTROL_VALUE;
constexpr int kOption = sim::kDefaultSetupMcuOption;

// --- Port-access bounds -----------------------------------------------------------------
//
// Every port access costs 1 us and a poll has nothing between its reads, so a wait that ends
// on the event it polls for takes at most one read per microsecond of the event's delay, plus
// one. A wait that never sees its event runs to its limit.
constexpr uint64_t Ends(uint64_t Microseconds) {
  return Microseconds + 1;
}
constexpr uint64_t kByteDataWriteUs = 290;  // the bus times of docs/simulated-board.md
constexpr uint64_t kByteDataReadUs = 390;

// The guard's waits per transaction: completion (24,576 reads of 0x9E), settle (16,383 reads
// of 0x1E) and the 10 us delay (35 ticks) on the ACPI timer.
constexpr uint64_t kCompletionLimit = 24'576;
constexpr uint64_t kSettleLimit = 16'383;
// A counting timer passes 35 ticks once 37 have gone by at most (each of the two readings
// compared may lag a tick); a poll costs 1,010 ns (read and PAUSE), so at a rate of Hz that
// takes at most ceil(37 ticks / 1,010 ns) polls after the start reading.
constexpr uint64_t DelayPolls(uint64_t Hz) {
  return 1 + (37 * 1'000'000'000ull / Hz + sim::cost::kPortAccessNs + sim::cost::kPauseNs - 1) /
                 (sim::cost::kPortAccessNs + sim::cost::kPauseNs);
}
constexpr uint64_t kDelayCounting = DelayPolls(sim::kAcpiTimerHz);
// A dead timer: the start reading and the run of unchanged polls that ends the wait.
constexpr uint64_t kDelayDead = 1 + ACPI_TIMER_STOPPED_POLLS;

struct GuardWaits {
  uint64_t Completion = Ends(kByteDataReadUs);
  uint64_t Settle = 1;  // the event that ended the completion wait is still set
  uint64_t Delay = kDelayCounting;
};

// McuSetupPei's direct write polls at most 16,383 times; Execute's driver waits at most
// kSmbusDriverPolls reads for the controller and as many for the transaction.
constexpr uint64_t kDirectLimit = 16'383;
constexpr uint64_t kDriverLimit = hostpei::kSmbusDriverPolls;

struct SetupWaits {
  uint64_t Direct = Ends(kByteDataWriteUs);
  uint64_t Claim = 1;
  uint64_t Completion = Ends(kByteDataWriteUs);
};

// The guard's scan as its definition walks bus 0: device 31 down to 0, functions 0 to 7, a
// bridge ends its device, the SMBus class word ends the scan with a read of register 0x20.
struct Scan {
  uint64_t Reads = 0;  // PCI configuration reads of one discovery, 2 port accesses each
  bool Found = false;
  uint16_t Base = 0;  // the base register's word, as the scan returns it
};

Scan ScanBus0(const sim::Machine &Machine) {
  Scan Out;
  for (int Device = 31; Device >= 0; Device--) {
    for (uint8_t Function = 0; Function < 8; Function++) {
      Out.Reads++;
      const uint32_t Class =
          Machine.Pci().Read(0, static_cast<uint8_t>(Device), Function, 0x0A, 16);
      if (Class == 0x0604) {
        break;
      }
      if (Class == 0x0C05) {
        Out.Reads++;
        Out.Found = true;
        Out.Base = static_cast<uint16_t>(
            Machine.Pci().Read(0, static_cast<uint8_t>(Device), Function, 0x20, 16));
        return Out;
      }
    }
  }
  return Out;
}

// Two tables, each a read (with its page select) and a write: six discoveries and six
// transactions. With no controller to talk to (none found, or a masked base of 0) a read is
// its discovery alone and a write likewise: four discoveries. Around its waits a transaction
// makes 12 accesses: status read, 0xBE, command, address (a read: twice), data 0 and 1 (a
// write) or data 0 read back (a read), host control twice, 0xBE, host control read and
// write, 0x40.
uint64_t GuardBound(const Scan &S, const GuardWaits &W) {
  const uint64_t Discovery = 2 * S.Reads;
  if (!S.Found || (S.Base & 0xFFF0) == 0) {
    return 4 * Discovery;
  }
  return 6 * Discovery + 6 * (12 + W.Completion + W.Settle + W.Delay);
}

// The direct write: 4 register writes, its poll, 0xBF, auxiliary control read and write,
// 0x40. Execute: the base read (0xCF8, 0xCFC), its claim, 0xBE, command, address, data 0,
// start, its completion wait, the kill and its undoing on a time-out, the final clear.
uint64_t SetupBound(bool ExecuteCalled, const SetupWaits &W) {
  return 8 + W.Direct + (ExecuteCalled ? 10 + W.Claim + W.Completion : 0);
}

// --- The rows ---------------------------------------------------------------------------

struct Row {
  const char *Board;  // Tests/Faults/Boards/<Board>.json
  const char *Shows;  // what the row shows, for the table in docs/
  bool SetupFirst = false;
  bool SetupAlone = false;  // McuSetupPei started alone
  EFI_STATUS Setup = EFI_SUCCESS;
  const char *Execute = "EFI_SUCCESS";  // Execute's status, or null: not called
  McuWrites Writes;
  GuardWaits Guard = {};
  SetupWaits SetupW = {};
  bool Unclaimed = false;  // any access nobody claims
  size_t Faults = 0;       // board faults the machine records
  // What mcufw's boot report says: its result and the board faults it names, in order.
  const char *Report = "pass";
};

const McuWrites kAllFour = {{0x0F, kControl}, {0x10, kControl}, {0x0F, kControl}, {0x20, kOption}};
const McuWrites kNoOption = {{0x0F, kControl}, {0x10, kControl}, {0x0F, kControl}};

const GuardWaits kGuardStuck = {kCompletionLimit, kSettleLimit, kDelayCounting};
const GuardWaits kGuardAtOnce = {1, 1, kDelayCounting};        // an event bit at the first read
const SetupWaits kSetupControllerGone = {1, kDriverLimit, 0};  // reads float: 0xFF

const std::vector<Row> &Rows() {
  static const std::vector<Row> kRows = {
      {.Board = "default", .Shows = "the healthy board", .Writes = kAllFour},
      // SMBus devices and the bus.
      {.Board = "mcu-no-ack",
       .Shows = "the MCU never acknowledges: nothing written, Execute reports it",
       .Execute = "EFI_DEVICE_ERROR",
       .Report = "fail: SMBus address 0x5D does not acknowledge"},
      {.Board = "page-select-no-ack",
       .Shows = "the page-select addresses do not acknowledge: the reads still run",
       .Writes = kAllFour,
       .Report = "pass: SMBus address 0x36 does not acknowledge; SMBus address 0x37 does not "
                 "acknowledge"},
      {.Board = "no-spd-eeprom",
       .Shows = "no SPD EEPROM: nobody acknowledges the page select",
       .Writes = kAllFour},
      {.Board = "bus-error",
       .Shows = "every transaction ends in a bus error",
       .Execute = "EFI_DEVICE_ERROR",
       .Report = "fail: every SMBus transaction ends in a bus error"},
      {.Board = "mcu-keeps-0x0f",
       .Shows = "MCU register 0x0F acknowledges the control value and keeps 0x01",
       .Writes = {{0x10, kControl}, {0x20, kOption}},
       .Report = "fail: MCU keeps its value in registers 0x0F"},
      {.Board = "mcu-bus-error-0x10",
       .Shows = "a bus error on MCU register 0x10 only: the guard's read and write of it fail",
       .Writes = {{0x0F, kControl}, {0x0F, kControl}, {0x20, kOption}},
       .Report = "fail: bus error on MCU registers 0x10"},
      {.Board = "faults-from-boot-2",
       .Shows = "a bus error from boot 2 of --boots: the first boot runs without it",
       .Writes = kAllFour,
       .Report = "pass: board faults held until boot 2"},
      // The controller's state and behaviour.
      {.Board = "controller-never-completes",
       .Shows = "a started transaction never ends: every wait to its limit, later starts ignored",
       .Execute = "EFI_TIMEOUT",
       .Guard = kGuardStuck,
       .SetupW = {kDirectLimit, kDriverLimit, 0},
       .Faults = 6,
       .Report = "fail: SMBus controller never completes"},
      {.Board = "smbus-busy-500us",
       .Shows = "another agent's transaction until 500 us swallows the first page select",
       .Writes = kAllFour,
       .Guard = {Ends(500), 1, kDelayCounting},
       .Faults = 1,
       .Report = "fail: controller busy until 500 us after power-on"},
      {.Board = "smbus-busy-200us",
       .Shows = "McuSetupPei first: another agent's transaction swallows the direct write",
       .SetupFirst = true,
       .Writes = {{0x20, kOption}, {0x0F, kControl}, {0x10, kControl}},
       .SetupW = {Ends(200), 1, Ends(kByteDataWriteUs)},
       .Faults = 1,
       .Report = "fail: controller busy until 200 us after power-on"},
      {.Board = "smbus-busy-forever",
       .Shows = "another agent's transaction never ends: every start ignored",
       .Execute = "EFI_TIMEOUT",
       .Guard = kGuardStuck,
       .SetupW = {kDirectLimit, kDriverLimit, 0},
       .Faults = 7,
       .Report = "fail: controller busy for ever"},
      {.Board = "smbus-in-use",
       .Shows = "the in-use bit held: the modules do not wait for it and release it",
       .Writes = kAllFour,
       .Report = "pass: SMBus in-use bit held at power-on"},
      {.Board = "smbus-stale-status",
       .Shows = "stale event bits: the guard clears them first",
       .Writes = kAllFour,
       .Report = "pass: stale SMBus status bits 0xBE at power-on"},
      {.Board = "smbus-stale-status",
       .Shows = "McuSetupPei first: its poll ends at once, Execute waits for its write to end",
       .SetupFirst = true,
       .Writes = {{0x0F, kControl}, {0x20, kOption}, {0x0F, kControl}, {0x10, kControl}},
       .SetupW = {1, Ends(kByteDataWriteUs), Ends(kByteDataWriteUs)},
       .Report = "pass: stale SMBus status bits 0xBE at power-on"},
      {.Board = "smbus-byte-done-only",
       .Shows = "only byte done is reported: every byte arrives, every party sees a failure",
       .Execute = "EFI_TIMEOUT",
       .Writes = kAllFour,
       .Guard = {Ends(kByteDataReadUs), kSettleLimit, kDelayCounting},
       .SetupW = {kDirectLimit, 1, kDriverLimit},
       .Report = "fail: SMBus controller reports only byte done"},
      {.Board = "smbus-failed-only",
       .Shows = "every start fails at once: nothing reaches the bus",
       .Execute = "EFI_DEVICE_ERROR",
       .Guard = kGuardAtOnce,
       .SetupW = {1, 1, 1},
       .Report = "fail: SMBus controller fails every start"},
      // An MCU that keeps its registers over a warm reset powers on holding the control value:
      // a refused write leaves it looking right, and the verdict counts writes, not values.
      {.Board = "mcu-holds-control-no-ack",
       .Shows = "the MCU powers on holding 0xA5 in 0x0F and 0x10 and never acknowledges: "
                "nothing written, the boot fails",
       .Execute = "EFI_DEVICE_ERROR",
       .Report = "fail: SMBus address 0x5D does not acknowledge"},
      {.Board = "mcu-holds-control-refuses-0x0f",
       .Shows = "holding 0xA5, the MCU refuses register 0x0F, the first write: 0x0F already "
                "held, write refused",
       .Writes = {{0x10, kControl}, {0x20, kOption}},
       .Report = "fail: MCU refuses registers 0x0F"},
      {.Board = "mcu-holds-control-refuses-0x10",
       .Shows = "holding 0xA5, the MCU refuses register 0x10, the second write",
       .Writes = {{0x0F, kControl}, {0x0F, kControl}, {0x20, kOption}},
       .Report = "fail: MCU refuses registers 0x10"},
      {.Board = "mcu-holds-control-refuses-0x0f",
       .Shows = "McuSetupPei alone: its direct write to 0x0F refused on an MCU holding 0xA5",
       .SetupAlone = true,
       .Writes = {{0x20, kOption}},
       .Report = "fail: MCU refuses registers 0x0F"},
      // Where the controller is, and how it is set up.
      {.Board = "controller-missing",
       .Shows = "no SMBus function (switch): the guard sends nothing, the direct write floats",
       .Execute = "EFI_DEVICE_ERROR",
       .SetupW = {1, 0, 0},
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      {.Board = "no-controller",
       .Shows = "no SMBus function in the board file: as the switch",
       .Execute = "EFI_DEVICE_ERROR",
       .SetupW = {1, 0, 0},
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      {.Board = "controller-function-5",
       .Shows = "the controller at 00:1F.5: two more probes a discovery",
       .Writes = kAllFour},
      {.Board = "controller-device-30",
       .Shows = "the controller at 00:1E.3: all of device 31 probed first",
       .Writes = kAllFour},
      {.Board = "controller-behind-bridge",
       .Shows = "the controller at 01:00.0 behind a forwarding bridge: the guard's scan of "
                "bus 0 misses it, the fixed base and Execute reach it",
       .Writes = {{0x0F, kControl}, {0x20, kOption}},
       .Report = "fail"},
      {.Board = "controller-behind-closed-bridge",
       .Shows = "the same behind a bridge whose window does not forward 0xEFA0: nothing reaches "
                "the controller",
       .Execute = "EFI_TIMEOUT",
       .SetupW = kSetupControllerGone,
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      {.Board = "base-0",
       .Shows = "base register 0: no controller to talk to",
       .Execute = "EFI_DEVICE_ERROR",
       .SetupW = {1, 0, 0},
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      {.Board = "base-1",
       .Shows = "base register 1 (I/O flag only): as 0",
       .Execute = "EFI_DEVICE_ERROR",
       .SetupW = {1, 0, 0},
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      {.Board = "base-ffff",
       .Shows = "base register 0xFFFF: the guard polls unimplemented registers of the controller "
                "at 0xFFE0 to its limits, the direct write floats, Execute works at 0xFFE0",
       .Writes = {{0x20, kOption}},
       .Guard = kGuardStuck,
       .Unclaimed = true,
       .Report = "fail"},
      {.Board = "base-on-pm-block",
       .Shows = "base 0x1801, on the ACPI PM block: the timer keeps its ports, the guard and "
                "Execute work at 0x1800, the fixed-base direct write floats",
       .Writes = {{0x0F, kControl}, {0x10, kControl}, {0x20, kOption}},
       .Unclaimed = true,
       .Report = "fail"},
      {.Board = "io-decode-off",
       .Shows = "PCI I/O decode off: every register floats (0xFF), every wait ends at once",
       .Execute = "EFI_TIMEOUT",
       .Guard = kGuardAtOnce,
       .SetupW = kSetupControllerGone,
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      {.Board = "host-enable-off",
       .Shows = "host enable off: as I/O decode off",
       .Execute = "EFI_TIMEOUT",
       .Guard = kGuardAtOnce,
       .SetupW = kSetupControllerGone,
       .Unclaimed = true,
       .Report = "fail: SMBus controller decodes no ports"},
      // The ACPI timer.
      {.Board = "acpi-timer-stopped",
       .Shows = "the PM timer stopped: each delay ends after its run of unchanged readings",
       .Writes = kAllFour,
       .Guard = {Ends(kByteDataReadUs), 1, kDelayDead},
       .Report = "fail: ACPI timer stopped"},
      {.Board = "acpi-timer-not-decoded",
       .Shows = "the PM timer not decoded (all ones): as stopped",
       .Writes = kAllFour,
       .Guard = {Ends(kByteDataReadUs), 1, kDelayDead},
       .Unclaimed = true,
       .Report = "fail: ACPI timer not decoded"},
      {.Board = "acpi-timer-slow",
       .Shows = "the PM timer at half its rate: each 10 us delay takes 20 us",
       .Writes = kAllFour,
       .Guard = {Ends(kByteDataReadUs), 1, DelayPolls(sim::kAcpiTimerHz / 2)},
       .Report = "pass: ACPI timer at 1789772 Hz (-500000 ppm)"},
      {.Board = "acpi-timer-fast",
       .Shows = "the PM timer at the crystal's 14.31818 MHz, undivided: each delay a quarter",
       .Writes = kAllFour,
       .Guard = {Ends(kByteDataReadUs), 1, DelayPolls(14'318'180)},
       .Report = "pass: ACPI timer at 14318180 Hz"},
      {.Board = "acpi-timer-wraps",
       .Shows = "the PM timer wraps from 0xFFFFFF to 0 during the boot",
       .Writes = kAllFour},
      // CMOS, RTC and MSRs: neither module touches them on these boots.
      {.Board = "cmos-progress-garbage",
       .Shows = "garbage in the extended bank's progress bytes: left as it is",
       .Writes = kAllFour},
      {.Board = "cmos-extended-missing",
       .Shows = "no extended CMOS bank",
       .Writes = kAllFour,
       .Report = "pass: no extended CMOS bank"},
      {.Board = "rtc-binary",
       .Shows = "RTC values not BCD (register B binary)",
       .Writes = kAllFour},
      {.Board = "msr-missing", .Shows = "no MSRs at all", .Writes = kAllFour},
      // The "Setup" variable and the PPIs.
      {.Board = "setup-missing",
       .Shows = "no \"Setup\": no option byte sent",
       .Setup = EFI_NOT_FOUND,
       .Execute = nullptr,
       .Writes = kNoOption,
       .Report = "fail"},
      {.Board = "setup-short",
       .Shows = "\"Setup\" of 0xD3F bytes ends before the option byte",
       .Setup = EFI_BAD_BUFFER_SIZE,
       .Execute = nullptr,
       .Writes = kNoOption,
       .Report = "fail"},
      {.Board = "setup-exact",
       .Shows = "\"Setup\" of 0xD40 bytes ends with the option byte",
       .Writes = {{0x0F, kControl}, {0x10, kControl}, {0x0F, kControl}, {0x20, 0x5A}}},
      {.Board = "setup-oversized",
       .Shows = "\"Setup\" larger than the buffer",
       .Setup = EFI_BUFFER_TOO_SMALL,
       .Execute = nullptr,
       .Writes = kNoOption,
       .Report = "fail"},
      {.Board = "no-smbus-ppi",
       .Shows = "no SMBus PPI",
       .Setup = EFI_NOT_FOUND,
       .Execute = nullptr,
       .Writes = kNoOption,
       .Report = "fail: no SMBus PPI"},
      {.Board = "no-variable-ppi",
       .Shows = "no variable PPI",
       .Setup = EFI_NOT_FOUND,
       .Execute = nullptr,
       .Writes = kNoOption,
       .Report = "fail: no variable PPI"},
      {.Board = "execute-error",
       .Shows = "Execute fails: McuSetupPei still returns success",
       .Execute = "EFI_DEVICE_ERROR",
       .Writes = kNoOption,
       .SetupW = {Ends(kByteDataWriteUs), 0, 0},
       .Report = "fail: Execute forced to return EFI_DEVICE_ERROR"},
  };
  return kRows;
}

// --- What a boot did --------------------------------------------------------------------

struct Outcome {
  std::vector<hostpei::ModuleRun> Runs;
  std::string Execute = "-";  // status of the Execute call, "-" when none
  McuWrites Writes;
  uint64_t PortAccesses = 0;
  uint64_t Unclaimed = 0;
  std::vector<std::string> Faults;
};

// The registers a controller at Base has that the modules and the driver write.
void AddRegisters(std::set<uint16_t> &Ports, uint16_t Base,
                  std::initializer_list<uint8_t> Offsets) {
  for (uint8_t Offset : Offsets) {
    Ports.insert(static_cast<uint16_t>(Base + Offset));
  }
}

std::string WritesText(const McuWrites &Writes) {
  std::string Text;
  for (const auto &[Register, Value] : Writes) {
    Text += fmt::format("{}0x{:02X}:=0x{:02X}", Text.empty() ? "" : " ", Register, Value);
  }
  return Text.empty() ? "none" : Text;
}

// mcufw boot on the row's board, in the row's order, as a user runs it: its standard output.
std::string McufwBoot(const Row &R, const std::string &Options) {
  const std::string Command =
      fmt::format("{} boot --board {}/{}.json {}{}", MCUFW_PATH, MCU_FAULT_BOARDS_DIR, R.Board,
                  R.SetupAlone   ? "--module McuSetupPei "
                  : R.SetupFirst ? "--module McuSetupPei --module McuCmosGuardPei "
                                 : "",
                  Options);
  std::string Out;
  if (FILE *Pipe = ::popen(Command.c_str(), "r")) {
    char Buffer[4096];
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) != 0;) {
      Out.append(Buffer, Got);
    }
    ::pclose(Pipe);
  }
  return Out;
}

// What the report says of the row's board: its result, every failed service call as a reason,
// every active board fault by name, repeats counted rather than listed.
void CheckReport(const Row &R) {
  const nlohmann::json Json = nlohmann::json::parse(McufwBoot(R, "--json"));
  EXPECT_EQ(Json["board"], R.Board);
  std::vector<std::string> Names;
  for (const nlohmann::json &Fault : Json["board_faults"]) {
    Names.push_back(Fault["name"]);
  }
  EXPECT_EQ(fmt::format("{}{}{}", Json["result"].get<std::string>(), Names.empty() ? "" : ": ",
                        fmt::join(Names, "; ")),
            R.Report);

  const std::string Text = McufwBoot(R, "");
  EXPECT_EQ(Text.rfind(fmt::format("Boot of board \"{}\": {}", R.Board,
                                   Json["result"] == "pass" ? "pass" : "FAIL"),
                       0),
            0u)
      << Text;
  for (const std::string &Name : Names) {
    EXPECT_NE(Text.find("\n  " + Name + " ("), std::string::npos) << Name << " in\n" << Text;
  }
  if (R.Execute != nullptr && std::string(R.Execute) != "EFI_SUCCESS") {
    EXPECT_NE(Text.find(fmt::format("  fails: McuSetupPei: Execute ")), std::string::npos) << Text;
    EXPECT_NE(Text.find(fmt::format(") returned {}\n", R.Execute)), std::string::npos) << Text;
  }
  // Thousands of polls of a dead timer or a floating port make a line each, not a line a poll.
  EXPECT_LT(std::count(Text.begin(), Text.end(), '\n'), 60) << Text;
}

class FaultMatrix : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultMatrix, BootsEndAsTheRowStates) {
  const Row &R = Rows()[GetParam()];
  // The first boot, as mcufw boot runs it: faults held until faults.from_boot stay off.
  const sim::BoardConfig Board = sim::BoardForBoot(
      sim::LoadBoardFile(std::string(MCU_FAULT_BOARDS_DIR) + "/" + R.Board + ".json"), 1);
  sim::Machine Machine(Board);
  const Scan S = ScanBus0(Machine);

  // The ports anything may write: the PCI address port, the registers at the base the guard's
  // scan found, at the direct write's fixed base and at the base Execute's driver reads.
  std::set<uint16_t> Writable = {0xCF8};
  if (S.Found && (S.Base & 0xFFF0) != 0) {
    AddRegisters(Writable, S.Base & 0xFFF0, {0x00, 0x02, 0x03, 0x04, 0x05, 0x06});
  }
  AddRegisters(Writable, 0xEFA0, {0x00, 0x02, 0x03, 0x04, 0x05, 0x0D});
  const sim::SmbusControllerConfig &C = Board.SmbusController;
  const uint32_t Bar = Machine.Pci().Read(C.Bus, C.Device, C.Function, 0x20, 32);
  AddRegisters(Writable, static_cast<uint16_t>(Bar & ~static_cast<uint32_t>(C.IoSize - 1)),
               {0x00, 0x02, 0x03, 0x04, 0x05, 0x06});

  std::array<uint8_t, 256> CmosBefore{};
  for (unsigned Address = 0; Address < 256; Address++) {
    CmosBefore[Address] = Machine.GetCmos().Get(static_cast<uint8_t>(Address));
  }

  const std::vector<std::string> Order =
      R.SetupAlone   ? std::vector<std::string>{"McuSetupPei"}
      : R.SetupFirst ? std::vector<std::string>{"McuSetupPei", "McuCmosGuardPei"}
                     : hostpei::kDefaultModules;
  Outcome Out;
  Out.Runs = hostpei::BootModules(Machine, Order, MCU_MODULE_DIR);

  // The modules return, with the statuses the row gives.
  ASSERT_EQ(Out.Runs.size(), Order.size());
  for (const hostpei::ModuleRun &Run : Out.Runs) {
    ASSERT_TRUE(Run.Started) << Run.Name << ": " << Run.Error;
    EXPECT_EQ(Run.Status, Run.Name == "McuSetupPei" ? R.Setup : EFI_SUCCESS)
        << Run.Name << " returned " << hostpei::EfiStatusName(Run.Status);
  }
  std::vector<std::string> Executes;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space == "pei" && Entry.Details.value("service", "") == "Execute") {
      Executes.push_back(Entry.Details.value("status", ""));
    }
  }
  ASSERT_LE(Executes.size(), 1u);
  EXPECT_EQ(Executes.empty() ? std::string("-") : Executes[0],
            R.Execute == nullptr ? "-" : R.Execute);

  // The MCU registers written, and with what; nothing else on the bus but the page select.
  for (const sim::Mcu::RegisterWrite &Write : Machine.GetMcu().Writes()) {
    Out.Writes.emplace_back(Write.Register, Write.Value);
  }
  EXPECT_EQ(WritesText(Out.Writes), WritesText(R.Writes));
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space != "smbus") {
      continue;
    }
    const std::string Command = Entry.Details.value("command", "");
    const bool Allowed = Entry.Op == "w"
                             ? (Entry.Address == 0x36 && Command == "0x00") ||
                                   (Entry.Address == 0x5D &&
                                    (Command == "0x0F" || Command == "0x10" || Command == "0x20"))
                             : Entry.Address == 0x5D && (Command == "0x0F" || Command == "0x10");
    EXPECT_TRUE(Allowed) << "smbus " << Entry.Op << " " << Entry.Address << " " << Command;
  }

  // The port accesses stay within the bound of the sequences; no port is written that the
  // fault does not lead to; no CMOS byte, MSR or memory changes.
  Out.PortAccesses = Machine.Count().PortAccesses;
  const uint64_t Bound =
      (R.SetupAlone ? 0 : GuardBound(S, R.Guard)) + SetupBound(R.Execute != nullptr, R.SetupW);
  EXPECT_LE(Out.PortAccesses, Bound);
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space == "io" && Entry.Op == "w") {
      EXPECT_TRUE(Writable.contains(static_cast<uint16_t>(Entry.Address)))
          << fmt::format("write of 0x{:X} to port 0x{:04X}", Entry.Value, Entry.Address);
    }
  }
  for (unsigned Address = 0; Address < 256; Address++) {
    const bool Clock = Address <= 9 && Address != 1 && Address != 3 && Address != 5;
    if (!Clock) {
      EXPECT_EQ(Machine.GetCmos().Get(static_cast<uint8_t>(Address)), CmosBefore[Address])
          << fmt::format("CMOS 0x{:02X}", Address);
    }
  }
  EXPECT_EQ(Machine.Count().MsrAccesses, 0u);
  EXPECT_EQ(Machine.Count().MemoryAccesses, 0u);
  Out.Unclaimed = Machine.Count().UnclaimedAccesses;
  EXPECT_EQ(Out.Unclaimed != 0, R.Unclaimed) << Out.Unclaimed << " unclaimed";
  Out.Faults = Machine.Faults();
  EXPECT_EQ(Out.Faults.size(), R.Faults) << (Out.Faults.empty() ? "" : Out.Faults[0]);

  CheckReport(R);

  // The row as docs/fault-matrix.md shows it: the page must hold it as it is, figures
  // included (the page is of the default control value).
  const std::string Line = fmt::format(
      "| `{}` | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} |", R.Board,
      R.SetupAlone   ? "setup"
      : R.SetupFirst ? "setup, guard"
                     : "guard, setup",
      R.SetupAlone ? "not started" : hostpei::EfiStatusName(Out.Runs[R.SetupFirst ? 1 : 0].Status),
      hostpei::EfiStatusName(R.Setup), R.Execute ? R.Execute : "not called", WritesText(Out.Writes),
      Out.PortAccesses, Bound, Out.Unclaimed, R.Report, R.Shows);
  if (std::getenv("MCU_FAULT_MATRIX_MARKDOWN") != nullptr) {
    std::cout << Line << "\n";
  }
  if (kControl == 0xA5) {
    std::ifstream Page(MCU_FAULT_MATRIX_PAGE);
    std::string PageLine;
    bool Listed = false;
    while (!Listed && std::getline(Page, PageLine)) {
      Listed = PageLine == Line;
    }
    EXPECT_TRUE(Listed) << "docs/fault-matrix.md lacks the row (MCU_FAULT_MATRIX_MARKDOWN=1 "
                           "prints it):\n"
                        << Line;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultMatrix, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &Info) {
                           std::string Name =
                               fmt::format("{}{}", Rows()[Info.param].Board,
                                           Rows()[Info.param].SetupAlone   ? "_setup_alone"
                                           : Rows()[Info.param].SetupFirst ? "_setup_first"
                                                                           : "");
                           for (char &Ch : Name) {
                             Ch = Ch == '-' ? '_' : Ch;
                           }
                           return Name;
                         });

// Unclaimed accesses come grouped by the module (and the service acting for it) and a range of
// nearby ports, with the cause the board knows; a dead timer's waits are counted by how they
// ended. Both fail the boot.
TEST(FaultReport, UnclaimedAccessesAndTheTimerNameTheirCause) {
  struct Case {
    const char *Board;
    std::vector<std::string> Groups;  // "module|service|first-last|accesses|reason"
    const char *Reason;               // one of the report's reasons
  };
  const Case kCases[] = {
      {"base-on-pm-block",
       {"McuSetupPei||0xEFA0-0xEFAD|9|no device decodes these ports (the SMBus controller "
        "decodes 0x1800-0x181F)"},
       "9 unclaimed accesses"},
      {"io-decode-off",
       {"McuCmosGuardPei||0xEFA0-0xEFA6|82|no device decodes these ports (the SMBus controller "
        "decodes none: I/O decode is off (PCI command bit 0 of 00:1F.3))",
        "McuSetupPei||0xEFA0-0xEFAD|9|no device decodes these ports (the SMBus controller "
        "decodes none: I/O decode is off (PCI command bit 0 of 00:1F.3))",
        "McuSetupPei|Execute|0xEFA0-0xEFA0|10000|no device decodes these ports (the SMBus "
        "controller decodes none: I/O decode is off (PCI command bit 0 of 00:1F.3))"},
       "McuSetupPei: Execute (WriteByte 0x5D command 0x20 data 0x03) returned EFI_TIMEOUT"},
      {"acpi-timer-not-decoded",
       {"McuCmosGuardPei||0x1808-0x1808|6150|the ACPI timer is not decoded (faults.acpi_timer)"},
       "ACPI timer not decoded: 6 waits ended by the stall rule (1024 unchanged readings)"},
      {"acpi-timer-stopped",
       {},
       "ACPI timer stopped: 6 waits ended by the stall rule (1024 unchanged readings)"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Board);
    const nlohmann::json Json =
        nlohmann::json::parse(McufwBoot(Row{.Board = C.Board, .Shows = ""}, "--json"));
    std::vector<std::string> Groups;
    for (const nlohmann::json &G : Json["unclaimed"]) {
      Groups.push_back(fmt::format("{}|{}|{}-{}|{}|{}", G["module"].get<std::string>(),
                                   G["service"].is_null() ? "" : G["service"].get<std::string>(),
                                   G["first"].get<std::string>(), G["last"].get<std::string>(),
                                   G["reads"].get<uint64_t>() + G["writes"].get<uint64_t>(),
                                   G["reason"].get<std::string>()));
    }
    EXPECT_EQ(Groups, C.Groups);
    EXPECT_EQ(Json["result"], "fail");
    EXPECT_NE(std::find(Json["reasons"].begin(), Json["reasons"].end(), C.Reason),
              Json["reasons"].end())
        << Json["reasons"];
  }
}

// Every board file of the matrix is one of its rows.
TEST(FaultMatrixBoards, EveryBoardFileHasARow) {
  std::set<std::string> Named;
  for (const Row &R : Rows()) {
    Named.insert(std::string(R.Board) + ".json");
  }
  std::set<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(MCU_FAULT_BOARDS_DIR)) {
    Files.insert(Entry.path().filename().string());
  }
  EXPECT_EQ(Files, Named);
}

}  // namespace
