// McuCmosGuardPei's entry on the simulated board: the whole road of a boot, and boots on
// boards where every SMBus transaction fails.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "McuCmosGuardPei/McuCmosGuardPei.h"
#include "Sim/Machine.h"
#include "Tests/Hw/PortTrace.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint8_t kControl = MCU_CONTROL_VALUE;

EFI_STATUS Boot() {
  return _ModuleEntryPoint(nullptr, nullptr);
}

// The trace of one table: the op line, the discoveries of the read, of its page select and of
// the write, the page select's and the write's lines, and the closing line break.
void AppendTableTrace(std::vector<std::string> &Trace, uint8_t Register) {
  auto Discovery = [&] {
    for (uint16_t Word : {0x0601, 0xFFFF, 0x0106, 0x0C05, 0xEFA1}) {
      hwtest::AppendProbeTrace(Trace, Word);
    }
  };
  Trace.push_back("RTBL: Smbus Write And Or Data");
  Discovery();
  Discovery();
  Trace.push_back("Reg = 00000000, Data = 00000000  ");
  Discovery();
  Trace.push_back(fmt::format("Reg = {:08X}, Data = {:08X}  ", Register, kControl));
  Trace.push_back("\r\n");
}

void AppendTableAccesses(std::vector<std::string> &Accesses, uint8_t Register) {
  hwtest::AppendDefaultDiscovery(Accesses);
  hwtest::AppendDefaultDiscovery(Accesses);
  hwtest::AppendTransaction(Accesses, {.SlaveAddress = 0x6C, .Command = 0x00, .Value = 0});
  hwtest::AppendTransaction(Accesses, {.SlaveAddress = 0xBA, .Command = Register, .Read = true});
  hwtest::AppendDefaultDiscovery(Accesses);
  hwtest::AppendTransaction(Accesses,
                            {.SlaveAddress = 0xBA, .Command = Register, .Value = kControl});
}

TEST(McuCmosGuardPeiEntry, TypicalBootFollowsTheRoadExactly) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  EXPECT_EQ(Boot(), EFI_SUCCESS);

  std::vector<std::string> Trace = {"aStatusCodePeiInit: Disable MCU Clear CMOS function\r\n"};
  AppendTableTrace(Trace, 0x0F);
  AppendTableTrace(Trace, 0x10);
  EXPECT_THAT(Machine.Trace(), ElementsAreArray(Trace));

  std::vector<std::string> Accesses;
  AppendTableAccesses(Accesses, 0x0F);
  AppendTableAccesses(Accesses, 0x10);
  EXPECT_THAT(hwtest::FoldPolls(hwtest::PortAccesses(Machine)), ElementsAreArray(Accesses));

  // Each MCU register is read before it is written, 0x0F before 0x10, each read after a page
  // select.
  EXPECT_THAT(hwtest::SmbusTransfers(Machine), ElementsAre("w 36 0x00", "r 5D 0x0F", "w 5D 0x0F",
                                                           "w 36 0x00", "r 5D 0x10", "w 5D 0x10"));
  std::vector<std::pair<int, int>> Writes;
  for (const sim::Mcu::RegisterWrite &Write : Machine.GetMcu().Writes()) {
    Writes.emplace_back(Write.Register, Write.Value);
  }
  EXPECT_THAT(Writes, ElementsAre(std::pair{0x0F, kControl}, std::pair{0x10, kControl}));
  EXPECT_EQ(Machine.Count().UnclaimedAccesses, 0u);
  EXPECT_THAT(Machine.Faults(), IsEmpty());
}

TEST(McuCmosGuardPeiEntry, ControlValueReplacesWhateverTheRegistersHeld) {
  for (uint8_t Before : {0x00, 0xFF, static_cast<int>(kControl ^ 0xFF)}) {
    SCOPED_TRACE(static_cast<int>(Before));
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Mcu.PowerOn[0x0F] = Before;
    Board.Mcu.PowerOn[0x10] = Before;
    sim::Machine Machine(Board);
    sim::ScopedMachine Use(Machine);
    EXPECT_EQ(Boot(), EFI_SUCCESS);
    EXPECT_EQ(Machine.GetMcu().Registers()[0x0F], kControl);
    EXPECT_EQ(Machine.GetMcu().Registers()[0x10], kControl);
  }
}

// Boards on which no SMBus transaction succeeds: the entry still returns success, runs both
// tables to their end and leaves the MCU unwritten.
TEST(McuCmosGuardPeiEntry, ReturnsSuccessWhenEverySmbusTransactionFails) {
  struct Case {
    const char *Name;
    void (*Change)(sim::BoardConfig &);
  };
  const Case kCases[] = {
      {"no device acknowledges",
       [](sim::BoardConfig &Board) {
         Board.Faults.NoAcknowledge = {0x5D, 0x36, 0x37};
       }},
      {"bus error", [](sim::BoardConfig &Board) { Board.Faults.BusError = true; }},
      {"controller never completes",
       [](sim::BoardConfig &Board) { Board.Faults.ControllerNeverCompletes = true; }},
      {"controller missing",
       [](sim::BoardConfig &Board) { Board.Faults.ControllerMissing = true; }},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    C.Change(Board);
    sim::Machine Machine(Board);
    Machine.SetIoLogEnabled(false);  // a dead controller costs some 40,000 polls a transaction
    sim::ScopedMachine Use(Machine);
    EXPECT_EQ(Boot(), EFI_SUCCESS);
    EXPECT_THAT(Machine.GetMcu().Writes(), IsEmpty());
    // Each table ran its one record; the failed read counts as 0, so the write still carries
    // the control value.
    const std::vector<std::string> &Trace = Machine.Trace();
    EXPECT_EQ(std::count(Trace.begin(), Trace.end(), "RTBL: Smbus Write And Or Data"), 2);
    for (uint8_t Register : {0x0F, 0x10}) {
      EXPECT_EQ(std::count(Trace.begin(), Trace.end(),
                           fmt::format("Reg = {:08X}, Data = {:08X}  ", Register, kControl)),
                1);
    }
    EXPECT_EQ(Machine.Trace().back(), "\r\n");
  }
}

}  // namespace
