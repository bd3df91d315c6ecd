// The flash budgets of cmake/SizeBudgets.cmake on the TE images `make images` wrote: an image
// whose budget is met stays within it; one whose budget is not met yet is held at its current
// size, so it can neither grow nor shrink without its figure changing with it.
#include <gtest/gtest.h>

#include <filesystem>

#include "Tests/Images/BuiltImageDir.h"
#include "Tools/FfsPack/SizeTable.h"

namespace flash {
namespace {

struct Budget {
  const char *Module;
  uint64_t Bytes;  // the design's budget for the TE image
  uint64_t Held;   // the figure the image is held at: the budget, or its size while above it
};

const Budget kBudgets[] = {
    {"McuCmosGuardPei", MCU_TE_BUDGET_McuCmosGuardPei, MCU_TE_HELD_McuCmosGuardPei},
    {"McuSetupPei", MCU_TE_BUDGET_McuSetupPei, MCU_TE_HELD_McuSetupPei},
};

TEST(SizeBudget, TeImagesAreHeldAtTheirFigures) {
  for (const Budget &Row : kBudgets) {
    SCOPED_TRACE(Row.Module);
    const std::filesystem::path Te = BuiltImageDir() / (std::string(Row.Module) + ".te");
    ASSERT_TRUE(std::filesystem::exists(Te)) << Te << " is missing (make images)";
    const uint64_t Size = ffspack::ReadFileBytes(Te).size();
    const uint64_t Efi =
        ffspack::ReadFileBytes(BuiltImageDir() / (std::string(Row.Module) + ".efi")).size();
    std::printf("%-16s TE %5llu bytes, budget %5llu (%+lld), PE32 %5llu bytes\n", Row.Module,
                static_cast<unsigned long long>(Size), static_cast<unsigned long long>(Row.Bytes),
                static_cast<long long>(Size) - static_cast<long long>(Row.Bytes),
                static_cast<unsigned long long>(Efi));
    const std::string Figure =
        std::string("MCU_TE_HELD_") + Row.Module + " in cmake/SizeBudgets.cmake";
    if (Row.Held <= Row.Bytes) {
      EXPECT_EQ(Row.Held, Row.Bytes) << "a budget that is met is held at the budget: " << Figure;
      EXPECT_LE(Size, Row.Bytes) << "the TE image grew beyond its budget";
    } else {
      EXPECT_LE(Size, Row.Held) << "the TE image grew from " << Row.Held << " to " << Size
                                << " bytes: " << Figure << " changes with it, or the growth goes";
      EXPECT_GE(Size, Row.Held) << "the TE image shrank from " << Row.Held << " to " << Size
                                << " bytes: lower " << Figure << " to "
                                << std::max(Size, Row.Bytes);
    }
  }
}

// The size table prints every budget with the distance to it, and says in words when an image
// is beyond it and that this reports rather than fails.
TEST(SizeBudget, TableSaysWhenAnImageIsOverItsBudget) {
  const std::filesystem::path Te = BuiltImageDir() / "McuSetupPei.te";
  ASSERT_TRUE(std::filesystem::exists(Te)) << Te << " is missing (make images)";
  const uint64_t Size = ffspack::ReadFileBytes(Te).size();
  const std::string Over = ffspack::SizeTable({Te}, {{"McuSetupPei.te", Size - 4}});
  EXPECT_NE(Over.find(std::to_string(Size - 4) + " +4 "), std::string::npos) << Over;
  EXPECT_NE(Over.find("; 4 bytes over budget (a report, not a failure)\n"), std::string::npos)
      << Over;
  for (const uint64_t Budget : {Size, Size + 4}) {
    const std::string Within = ffspack::SizeTable({Te}, {{"McuSetupPei.te", Budget}});
    EXPECT_EQ(Within.find("over budget"), std::string::npos) << Within;
  }
}

}  // namespace
}  // namespace flash
