// The SMBus host controller on the simulated board: discovery, transactions, status polls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"
#include "Sim/Machine.h"
#include "Tests/Hw/PortTrace.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

sim::PciFunction &SmbusFunction(sim::BoardConfig &Board) {
  sim::PciFunction *Function = Board.FindPci(0, 0x1F, 3);
  EXPECT_NE(Function, nullptr);
  return *Function;
}

// Moves the default board's SMBus controller to another device and function of bus 0.
void MoveController(sim::BoardConfig &Board, uint8_t Device, uint8_t Function) {
  sim::PciFunction &Smbus = SmbusFunction(Board);
  Smbus.Device = Device;
  Smbus.Function = Function;
  Board.SmbusController.Device = Device;
  Board.SmbusController.Function = Function;
}

// Accesses other than PCI configuration: what a transaction touched.
std::vector<std::string> NonPciAccesses(const sim::Machine &Machine) {
  std::vector<std::string> Texts;
  for (const std::string &Text : hwtest::PortAccesses(Machine)) {
    if (Text.find(" 0CF") == std::string::npos) {
      Texts.push_back(Text);
    }
  }
  return Texts;
}

TEST(SmbusFindHostBase, ProbesDevice31UpToTheControllerThenReadsItsBase) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  EXPECT_EQ(SmbusFindHostBase(), 0xEFA1);

  std::vector<std::string> Accesses;
  hwtest::AppendDefaultDiscovery(Accesses);
  EXPECT_THAT(hwtest::FoldPolls(hwtest::PortAccesses(Machine)), ElementsAreArray(Accesses));
  std::vector<std::string> Trace;
  for (uint16_t Word : {0x0601, 0xFFFF, 0x0106, 0x0C05, 0xEFA1}) {  // LPC, none, SATA, SMBus
    hwtest::AppendProbeTrace(Trace, Word);
  }
  EXPECT_THAT(Machine.Trace(), ElementsAreArray(Trace));
}

TEST(SmbusFindHostBase, BridgeEndsTheProbesOfItsDevice) {
  struct Case {
    const char *Name;
    uint8_t BridgeFunction;
    std::vector<hwtest::PciFunctionId> Device30Probes;
  };
  const Case kCases[] = {
      {"bridge at function 0", 0, {{30, 0}}},
      {"bridge at function 2", 2, {{30, 0}, {30, 1}, {30, 2}}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    MoveController(Board, 29, 2);
    Board.Pci.push_back(
        {.Device = 30, .Function = C.BridgeFunction, .ClassWord = 0x0604, .HeaderType = 0x81});
    sim::Machine Machine(Board);
    sim::ScopedMachine Use(Machine);
    EXPECT_EQ(SmbusFindHostBase(), 0xEFA1);

    std::vector<hwtest::PciFunctionId> Probes;
    for (uint8_t Function = 0; Function < 8; Function++) {
      Probes.push_back({31, Function});
    }
    Probes.insert(Probes.end(), C.Device30Probes.begin(), C.Device30Probes.end());
    Probes.insert(Probes.end(), {{29, 0}, {29, 1}, {29, 2}});
    std::vector<std::string> Accesses;
    hwtest::AppendDiscovery(Accesses, Probes, true);
    EXPECT_THAT(hwtest::FoldPolls(hwtest::PortAccesses(Machine)), ElementsAreArray(Accesses));
  }
}

TEST(SmbusFindHostBase, ControllerAtDevice0Function7IsTheLastProbe) {
  sim::BoardConfig Board = sim::DefaultBoard();
  std::erase_if(Board.Pci, [](const sim::PciFunction &F) { return F.Device == 0; });
  MoveController(Board, 0, 7);
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);
  EXPECT_EQ(SmbusFindHostBase(), 0xEFA1);
  // 256 functions, less the seven that the root port's bridge at device 0x1C cuts off, and
  // the base read.
  EXPECT_EQ(hwtest::CountOf(hwtest::PortAccesses(Machine), "r16 0CFE"), 256u - 7);
  EXPECT_EQ(hwtest::PortAccesses(Machine).back(), "r16 0CFC");
}

// No controller to talk to: none on bus 0, or one whose base register masks to 0. Discovery
// says so, a read yields 0 and a write still traces, and neither touches a port beyond the
// discovery's PCI accesses.
TEST(SmbusHostNotFound, TransactionsTouchNoPort) {
  struct Case {
    const char *Name;
    void (*Change)(sim::BoardConfig &);
    uint16_t Found;
  };
  const Case kCases[] = {
      {"no SMBus function on bus 0",
       [](sim::BoardConfig &Board) {
         std::erase_if(Board.Pci, [](const sim::PciFunction &F) { return F.ClassWord == 0x0C05; });
       },
       SMBUS_HOST_NOT_FOUND},
      {"controller missing from PCI",
       [](sim::BoardConfig &Board) { Board.Faults.ControllerMissing = true; },
       SMBUS_HOST_NOT_FOUND},
      {"base register never programmed",
       [](sim::BoardConfig &Board) {
         SmbusFunction(Board).Registers[0] = {0x20, 32, 0x0001};
       },
       0x0001},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Mcu.PowerOn[0x0F] = 0x3C;
    C.Change(Board);
    sim::Machine Machine(Board);
    sim::ScopedMachine Use(Machine);

    EXPECT_EQ(SmbusFindHostBase(), C.Found);
    EXPECT_EQ(SmbusReadData(0xBA, 0x0F, WIDTH_8), 0);
    SmbusWriteData(0xBA, 0x0F, 0x55, WIDTH_8);
    EXPECT_THAT(NonPciAccesses(Machine), IsEmpty());
    EXPECT_THAT(hwtest::SmbusTransfers(Machine), IsEmpty());
    EXPECT_EQ(Machine.Trace().back(), "Reg = 0000000F, Data = 00000055  ");
    EXPECT_EQ(Machine.Count().UnclaimedAccesses, 0u);
  }
}

TEST(SmbusReadData, ByteReadFollowsThePageSelectWrite) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Mcu.PowerOn[0x0F] = 0x3C;
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);
  EXPECT_EQ(SmbusReadData(0xBA, 0x0F, WIDTH_8), 0x3C);

  std::vector<std::string> Accesses;
  hwtest::AppendDefaultDiscovery(Accesses);  // the read's own
  hwtest::AppendDefaultDiscovery(Accesses);  // the page select's
  hwtest::AppendTransaction(Accesses, {.SlaveAddress = 0x6C, .Command = 0x00, .Value = 0});
  hwtest::AppendTransaction(Accesses, {.SlaveAddress = 0xBA, .Command = 0x0F, .Read = true});
  EXPECT_THAT(hwtest::FoldPolls(hwtest::PortAccesses(Machine)), ElementsAreArray(Accesses));
  EXPECT_THAT(hwtest::SmbusTransfers(Machine), ElementsAre("w 36 0x00", "r 5D 0x0F"));
  // Only the page select traces: two discoveries of five probes, then its write line.
  ASSERT_EQ(Machine.Trace().size(), 31u);
  EXPECT_EQ(Machine.Trace().back(), "Reg = 00000000, Data = 00000000  ");
  EXPECT_EQ(Machine.Count().UnclaimedAccesses, 0u);
}

TEST(SmbusReadData, PageSelectFollowsTheWholeCommand) {
  struct Case {
    uint16_t Command;
    const char *PageSelect;
    const char *Read;  // the low byte of Command went to the host command register
  };
  constexpr Case kCases[] = {
      {0x00FF, "w 36 0x00", "r 5D 0xFF"},
      {0x0100, "w 37 0x00", "r 5D 0x00"},
      {0x01FF, "w 37 0x00", "r 5D 0xFF"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Command);
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    SmbusReadData(0xBA, C.Command, WIDTH_8);
    EXPECT_THAT(hwtest::SmbusTransfers(Machine), ElementsAre(C.PageSelect, C.Read));
  }
}

TEST(SmbusReadData, WordReadPutsData1InTheHighByte) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Mcu.PowerOn[0x20] = 0x34;
  Board.Mcu.PowerOn[0x21] = 0x12;
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);
  EXPECT_EQ(SmbusReadData(0xBA, 0x20, WIDTH_16), 0x1234);

  std::vector<std::string> Accesses;
  hwtest::AppendDefaultDiscovery(Accesses);
  hwtest::AppendDefaultDiscovery(Accesses);
  hwtest::AppendTransaction(Accesses, {.SlaveAddress = 0x6C, .Command = 0x00, .Value = 0});
  hwtest::AppendTransaction(
      Accesses, {.SlaveAddress = 0xBA, .Command = 0x20, .Read = true, .Protocol = 0x0C});
  EXPECT_THAT(hwtest::FoldPolls(hwtest::PortAccesses(Machine)), ElementsAreArray(Accesses));
}

// Failed completions: the read returns 0 without touching the data registers, and the
// clean-up runs as after a success.
TEST(SmbusReadData, FailedCompletionYieldsZeroAndReadsNoData) {
  struct Case {
    const char *Name;
    void (*Change)(sim::BoardConfig &);
    size_t StatusReadsAfterStart;  // 0: not checked
  };
  const Case kCases[] = {
      {"device error", [](sim::BoardConfig &Board) { Board.Faults.NoAcknowledge = {0x5D}; }, 0},
      {"bus error", [](sim::BoardConfig &Board) { Board.Faults.BusError = true; }, 0},
      // A controller that never completes: both waits run to their bounds, 24,576 and 16,383
      // status reads, written out so that a change of either constant fails here.
      {"time-out", [](sim::BoardConfig &Board) { Board.Faults.ControllerNeverCompletes = true; },
       24'576 + 16'383},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Mcu.PowerOn[0x0F] = 0x3C;
    C.Change(Board);
    sim::Machine Machine(Board);
    sim::ScopedMachine Use(Machine);
    EXPECT_EQ(SmbusReadData(0xBA, 0x0F, WIDTH_8), 0);

    std::vector<std::string> Accesses = hwtest::PortAccesses(Machine);
    EXPECT_EQ(hwtest::CountOf(Accesses, "r8 EFA5"), 0u);
    EXPECT_EQ(Accesses.back().substr(0, 8), "r32 1808");  // the closing delay still runs
    EXPECT_THAT(Accesses, Contains("w8 EFA0=40"));
    if (C.StatusReadsAfterStart != 0) {
      std::vector<std::string> Folded = hwtest::FoldPolls(Accesses, true);
      EXPECT_THAT(Folded, Contains("r8 EFA0 x" + std::to_string(C.StatusReadsAfterStart)));
    }
  }
}

TEST(SmbusWriteData, LoadsBothDataBytesStartsAndTracesCommandAndValue) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  SmbusWriteData(0xBA, 0x0F, 0xABCD1234, WIDTH_8);  // bits 15..0 are sent and traced

  std::vector<std::string> Accesses;
  hwtest::AppendDefaultDiscovery(Accesses);
  hwtest::AppendTransaction(Accesses, {.SlaveAddress = 0xBA, .Command = 0x0F, .Value = 0x1234});
  EXPECT_THAT(hwtest::FoldPolls(hwtest::PortAccesses(Machine)), ElementsAreArray(Accesses));
  EXPECT_THAT(hwtest::SmbusTransfers(Machine), ElementsAre("w 5D 0x0F"));
  EXPECT_EQ(Machine.GetMcu().Registers()[0x0F], 0x34);
  EXPECT_EQ(Machine.Trace().back(), "Reg = 0000000F, Data = 00001234  ");
}

TEST(SmbusWriteData, FailedWriteStillCleansUpAndTraces) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.NoAcknowledge = {0x5D};
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);
  SmbusWriteData(0xBA, 0x10, 0xA5, WIDTH_8);
  EXPECT_THAT(hwtest::PortAccesses(Machine), Contains("w8 EFA0=40"));
  EXPECT_EQ(Machine.Trace().back(), "Reg = 00000010, Data = 000000A5  ");
}

// A width that is neither byte nor word loads the registers but starts nothing: both waits
// poll to their bounds, nothing reaches the bus from the record itself, the write still traces.
TEST(SmbusNoProtocol, Width32StartsNothing) {
  for (uint8_t Width : {WIDTH_32, WIDTH_NONE}) {
    SCOPED_TRACE(static_cast<int>(Width));
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    SmbusWriteData(0xBA, 0x0F, 0x1234, Width);
    std::vector<std::string> Folded = hwtest::FoldPolls(hwtest::PortAccesses(Machine), true);
    std::vector<std::string> Transaction(Folded.begin() + 10, Folded.end());  // past discovery
    EXPECT_THAT(
        Transaction,
        ElementsAre("r8 EFA0", "w8 EFA0=BE", "w8 EFA3=0F", "w8 EFA4=BA", "w8 EFA5=34", "w8 EFA6=12",
                    "r8 EFA0 x" + std::to_string(24'576 + 16'383), "w8 EFA0=BE", "r8 EFA2",
                    "w8 EFA2=00", "w8 EFA0=40", ::testing::StartsWith("r32 1808")));
    EXPECT_THAT(hwtest::SmbusTransfers(Machine), IsEmpty());
    EXPECT_EQ(Machine.Trace().back(), "Reg = 0000000F, Data = 00001234  ");

    sim::Machine ReadMachine(sim::DefaultBoard());
    sim::ScopedMachine UseRead(ReadMachine);
    EXPECT_EQ(SmbusReadData(0xBA, 0x0F, Width), 0);
    EXPECT_THAT(hwtest::SmbusTransfers(ReadMachine), ElementsAre("w 36 0x00"));  // the page select
  }
}

// The completion test on pinned status values. The fixture pins the "status register" by
// pointing the waits at the PCI data port, with a board register that always reads Status.
class PinnedStatus : public ::testing::Test {
 protected:
  static constexpr uint16_t kPinnedBase = 0xCFC;
  void Pin(uint8_t Status) {
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Pci.push_back({.Device = 5, .Registers = {{0x40, 8, Status}}});
    Use_.reset();
    Machine_ = std::make_unique<sim::Machine>(Board);
    Use_ = std::make_unique<sim::ScopedMachine>(*Machine_);
    Machine_->Out(0xCF8, 0x80002840, 32);  // device 5, register 0x40
  }
  size_t StatusReads() const { return hwtest::CountOf(hwtest::PortAccesses(*Machine_), "r8 0CFC"); }
  std::unique_ptr<sim::Machine> Machine_;
  std::unique_ptr<sim::ScopedMachine> Use_;
};

TEST_F(PinnedStatus, CompletionNeedsTheInterruptBitAndNoErrorBit) {
  struct Case {
    uint8_t Status;
    EFI_STATUS Result;
    size_t Reads;
  };
  constexpr Case kCases[] = {
      {0x02, EFI_SUCCESS, 1},
      {0x03, EFI_SUCCESS, 1},  // still busy, but completed
      {0x42, EFI_SUCCESS, 1},  // in use is no event
      {0x06, EFI_DEVICE_ERROR, 1},
      {0x0A, EFI_DEVICE_ERROR, 1},
      {0x12, EFI_DEVICE_ERROR, 1},
      {0x04, EFI_DEVICE_ERROR, 1},
      {0x80, EFI_DEVICE_ERROR, 1},  // byte done alone
      {0x82, EFI_SUCCESS, 1},
      {0x00, EFI_DEVICE_ERROR, 24'576},  // time-out: the completion bound
      {0x01, EFI_DEVICE_ERROR, 24'576},
      {0x60, EFI_DEVICE_ERROR, 24'576},  // alert and in use end nothing
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(static_cast<int>(C.Status));
    Pin(C.Status);
    EXPECT_EQ(SmbusWaitForCompletion(kPinnedBase), C.Result);
    EXPECT_EQ(StatusReads(), C.Reads);
  }
}

TEST_F(PinnedStatus, SettleWaitStopsAtAnEndBitAndAlwaysClears) {
  struct Case {
    uint8_t Status;
    size_t Reads;
  };
  constexpr Case kCases[] = {
      {0x02, 1}, {0x10, 1}, {0x80, 16'383}, {0x00, 16'383}};  // 16,383: the settle bound
  for (const Case &C : kCases) {
    SCOPED_TRACE(static_cast<int>(C.Status));
    Pin(C.Status);
    SmbusWaitAndClearStatus(kPinnedBase);
    EXPECT_EQ(StatusReads(), C.Reads);
    EXPECT_EQ(hwtest::PortAccesses(*Machine_).back(), "w8 0CFC=BE");
  }
}

}  // namespace
