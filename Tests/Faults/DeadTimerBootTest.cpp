// Both modules on a board whose ACPI timer does not count: every 10 us delay of the guard's
// SMBus transactions gives up after its bounded run of unchanged readings, so the boot ends,
// and nothing but those delays differs from a boot with a counting timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HostPei/Boot.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Sim/Machine.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

struct BootResult {
  std::vector<hostpei::ModuleRun> Runs;
  std::vector<std::pair<int, int>> McuWrites;
  std::vector<std::string> OtherPorts;  // every port access but the timer's, in order
  uint64_t TimerReads = 0;
  uint64_t NowNs = 0;
};

BootResult BootBoth(sim::AcpiTimerState Timer) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.AcpiTimer = Timer;
  sim::Machine Machine(Board);
  BootResult Out;
  Out.Runs = hostpei::BootModules(Machine, hostpei::kDefaultModules, MCU_MODULE_DIR);
  for (const sim::Mcu::RegisterWrite &Write : Machine.GetMcu().Writes()) {
    Out.McuWrites.emplace_back(Write.Register, Write.Value);
  }
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space != "io") {
      continue;
    }
    if (Entry.Address == ACPI_TIMER_PORT) {
      Out.TimerReads++;
    } else {
      Out.OtherPorts.push_back(Entry.Op + std::to_string(Entry.Width) + " " +
                               std::to_string(Entry.Address) + " " + std::to_string(Entry.Value));
    }
  }
  Out.NowNs = Machine.NowNs();
  return Out;
}

TEST(DeadAcpiTimer, BothModulesReturnAndTheGuardStillWritesBothRegisters) {
  const BootResult Healthy = BootBoth(sim::AcpiTimerState::Running);
  for (const sim::AcpiTimerState Timer :
       {sim::AcpiTimerState::Stopped, sim::AcpiTimerState::NotDecoded}) {
    SCOPED_TRACE(static_cast<int>(Timer));
    const BootResult Dead = BootBoth(Timer);
    ASSERT_EQ(Dead.Runs.size(), 2u);
    for (const hostpei::ModuleRun &Run : Dead.Runs) {
      EXPECT_TRUE(Run.Started) << Run.Name << ": " << Run.Error;
      EXPECT_EQ(Run.Status, EFI_SUCCESS) << Run.Name;
    }
    EXPECT_THAT(
        Dead.McuWrites,
        ElementsAre(Pair(0x0F, MCU_CONTROL_VALUE), Pair(0x10, MCU_CONTROL_VALUE),
                    Pair(0x0F, MCU_CONTROL_VALUE), Pair(0x20, sim::kDefaultSetupMcuOption)));
    EXPECT_EQ(Dead.McuWrites, Healthy.McuWrites);
    // The guard's six transactions (page select, read and write for each of two registers)
    // end with one delay each; a dead timer costs each delay its start reading and the
    // bounded run of unchanged polls. Every other access is the healthy boot's.
    EXPECT_EQ(Dead.TimerReads, 6u * (1 + ACPI_TIMER_STOPPED_POLLS));
    EXPECT_THAT(Dead.OtherPorts, ElementsAreArray(Healthy.OtherPorts));
    EXPECT_LT(Dead.NowNs, Healthy.NowNs + 6 * (1 + ACPI_TIMER_STOPPED_POLLS) *
                                              (sim::cost::kPortAccessNs + sim::cost::kPauseNs));
  }
}

}  // namespace
