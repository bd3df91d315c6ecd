// Loading module images and booting a list of them.
#include <gtest/gtest.h>

#include <string>

#include "HostPei/Boot.h"
#include "HostPei/ModuleImage.h"
#include "Sim/IoLog.h"
#include "Tests/HostPei/ModuleBoot.h"

namespace {

TEST(ModuleImage, LoadErrorsNameTheFileAndTheCause) {
  struct Case {
    const char *Name;
    std::string Path;
    const char *Expected;
  };
  const Case kCases[] = {
      {"no file", std::string(MCU_MODULE_DIR) + "/NoSuchModule.so", "no image at"},
      {"not a shared object", std::string(MCU_TEST_FIXTURE_DIR) + "/NotAnImage.so", "cannot load"},
      {"no entry", std::string(MCU_TEST_FIXTURE_DIR) + "/NoEntryModule.so",
       "has no _ModuleEntryPoint"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    try {
      hostpei::ModuleImage Image(C.Path);
      ADD_FAILURE() << "loaded";
    } catch (const hostpei::ModuleLoadError &Error) {
      std::string Message = Error.what();
      EXPECT_NE(Message.find(C.Expected), std::string::npos) << Message;
      EXPECT_NE(Message.find(C.Path), std::string::npos) << Message;
    }
  }
}

TEST(BootModules, MissingModuleIsReportedAndTheOthersStillRun) {
  sim::Machine Machine(sim::DefaultBoard());
  std::vector<hostpei::ModuleRun> Runs =
      hostpei::BootModules(Machine, {"NoSuchModule", "McuSetupPei"}, MCU_MODULE_DIR);
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_FALSE(Runs[0].Started);
  EXPECT_NE(Runs[0].Error.find("NoSuchModule"), std::string::npos);
  EXPECT_TRUE(Runs[1].Started);
  EXPECT_EQ(Runs[1].Status, EFI_SUCCESS);
  EXPECT_EQ(Machine.GetMcu().Registers()[0x0F], MCU_CONTROL_VALUE);
}

// A module still running when its virtual-time budget ends is stopped where it stands (the
// machine unwinds out of its CPU access), reported hung with what it did last, and nothing
// after it is started. The machine stays usable.
TEST(BootModules, AModuleThatNeverReturnsIsStoppedAtItsBudget) {
  sim::Machine Machine(sim::DefaultBoard());
  Machine.SetIoLogEnabled(false);
  constexpr uint64_t kBudgetNs = 2'000'000;
  std::vector<hostpei::ModuleRun> Runs = hostpei::BootModules(
      Machine, {"SpinModule", "NoEntryModule"}, MCU_TEST_FIXTURE_DIR, kBudgetNs);
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_TRUE(Runs[0].Started);
  EXPECT_TRUE(Runs[0].Hung);
  EXPECT_EQ(Runs[0].BudgetNs, kBudgetNs);
  EXPECT_GT(Machine.NowNs(), kBudgetNs);
  EXPECT_LE(Machine.NowNs(), kBudgetNs + sim::cost::kPortAccessNs);
  ASSERT_EQ(Runs[0].LastAccesses.size(), sim::Machine::kRecentKept);
  for (const sim::IoLogEntry &Entry : Runs[0].LastAccesses) {
    EXPECT_EQ(Entry.Space, "io");
    EXPECT_EQ(Entry.Address, sim::kAcpiTimerPort);
    EXPECT_LE(Entry.TimeNs, kBudgetNs);
  }
  EXPECT_EQ(Runs[0].LastAccesses.back().Seq, Runs[0].LastAccesses.front().Seq + 15);

  EXPECT_FALSE(Runs[1].Started);
  EXPECT_NE(Runs[1].Error.find("SpinModule did not return"), std::string::npos) << Runs[1].Error;
  EXPECT_EQ(sim::CurrentMachine(), nullptr);

  // The deadline is gone: the machine runs on, and its last entry says the module hung.
  Machine.Advance(kBudgetNs);
  const std::vector<sim::IoLogEntry> Recent = Machine.RecentEntries();
  EXPECT_EQ(Recent.back().Details.value("event", ""), "hung");
}

}  // namespace
