// Each engine test gets fresh fake hardware, a running offset and a result that holds a
// marker, so that "untouched" can be seen.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"
#include "Tests/Rtbl/RtblFake.h"
#include "Tests/Rtbl/RtblRecords.h"

namespace rtbl_test {

constexpr uint32_t kUntouched = 0xDEADBEEF;

class RtblTest : public ::testing::Test {
 protected:
  bool ResultUntouched() const { return Result.Low == kUntouched && Result.High == kUntouched; }

  FakeHardware Hw;
  ScopedFake Use{Hw};
  uint32_t Offset = 0;
  RTBL_RESULT Result = {kUntouched, kUntouched};
};

using Lines = std::vector<std::string>;

}  // namespace rtbl_test
