// Loading module images and booting a list of them.
#include <gtest/gtest.h>

#include <string>

#include "HostPei/Boot.h"
#include "HostPei/ModuleImage.h"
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

}  // namespace
