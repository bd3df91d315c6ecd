// Each engine test gets fresh fake hardware, a running offset and a result that holds a
// marker, so that "untouched" can be seen.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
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

// A table of cases as a parameterised test: each case runs on a fixture of its own, with fresh
// fake hardware, offset 0 and an untouched result.
template <typename Case>
class RtblCases : public RtblTest, public ::testing::WithParamInterface<Case> {};

// A case's name as a test name: its letters and digits, each word capitalised ("IO index 16"
// becomes "IOIndex16").
inline std::string CaseTestName(const std::string &Name) {
  std::string Out;
  bool WordStart = true;
  for (char Character : Name) {
    if (std::isalnum(static_cast<unsigned char>(Character))) {
      Out += WordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(Character)))
                       : Character;
      WordStart = false;
    } else {
      WordStart = true;
    }
  }
  return Out;
}

// The name generator of a table whose cases carry a Name.
struct ByCaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &Info) const {
    return CaseTestName(Info.param.Name);
  }
};

}  // namespace rtbl_test
