// The engine with the real primitives, SMBus host and DebugMessage, on the simulated board:
// one table of every kind, and an SMBus read whose host discovery re-enters the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Sim/Machine.h"
#include "Tests/Rtbl/RtblRecords.h"

namespace rtbl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RtblOnBoard, TableOfEveryKindActsOnTheBoard) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  Bytes Table = {
      // CMOS register D through the RTC index/data pair: "RAM and time valid".
      0x06,              // Flags: WIDTH_8, kind IO, index/data
      LE16(0x0008),      // Op: Read
      LE32(0x00000070),  // IndexPort
      LE32(0x00000071),  // DataPort
      LE32(0x0000000D),  // IndexValue
      LE32(0xFFFFFFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x00000080),  // Expected
      NO_PARAM,
      // Local APIC version register, version byte only.
      0x81,              // Flags: WIDTH_32, kind memory, direct
      LE16(0x000A),      // Op: Read And
      LE32(0xFEE00030),  // Address
      LE32(0x000000FF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x00000014),  // Expected
      NO_PARAM,
      // Bit 32 set in MSR 0x8B.
      0x08,                         // Flags: kind MSR
      LE16(0x0005),                 // Op: Write Or
      LE32(0x0000008B),             // MsrIndex
      LE64(0x0000000000000000ull),  // AndMask
      LE64(0x0000000100000000ull),  // OrValue
      LE64(0x0000000000000000ull),  // Expected
      NO_PARAM,
      // The SMBus controller's I/O base register.
      0x90,              // Flags: WIDTH_32, kind PCI
      LE16(0x0008),      // Op: Read
      0x00,              // Bus
      0x1F,              // Device
      0x03,              // Function
      LE16(0x0020),      // Register: base address
      LE32(0xFFFFFFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x0000EFA1),  // Expected
      NO_PARAM,
      // 20 microseconds.
      0x14,          // Flags: kind delay
      LE16(0x0001),  // Op: waits under the low set
      0x01,          // Unit: microseconds
      LE16(20),      // Count
      NO_PARAM,
  };
  ASSERT_EQ(Table.size(), 36u + 28 + 40 + 29 + 15);

  RtblRunTable(Table.data(), (uint32_t)Table.size());

  EXPECT_EQ(Machine.Msrs().at(0x8B), 0x0000000100000000ull);
  EXPECT_GE(Machine.NowNs(), 20000u);
  // The memory read matched, so its line stays open; every "\n" arrives as "\r\n".
  EXPECT_THAT(Machine.Trace(),
              ElementsAre("RTBL: Io Read Data : ", "Reg = 00000070, Data = 0000000D  ",
                          "Data = 00000080, GetValue = 00000080", "\r\n",
                          "RTBL: Mem Read And Data : ", "Data = 00000014, GetValue = 00000014",
                          "RTBL: Msr Write Or Data : ", "Reg = 0000008B, Data = 0000000100000000  ",
                          "\r\n", "RTBL: Pci Read Data : ", "Data = 0000EFA1, GetValue = 0000EFA1",
                          "\r\n", "RTBL: Delay 20 uS\r\n"));
  EXPECT_EQ(Machine.Count().UnclaimedAccesses, 0u);
  EXPECT_THAT(Machine.Faults(), IsEmpty());
}

// The SMBus handler's read finds the host through the checked runner while the outer checked
// run is in the middle of its own record; both keep their own offset and result.
TEST(RtblOnBoard, SmbusReadInACheckedRunReentersTheEngine) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  Bytes Table = {
      0x0C,          // Flags: WIDTH_8, kind SMBus
      LE16(0x0080),  // Op: Read (high set)
      0xBA,          // SlaveAddress: the MCU
      LE16(0x0002),  // Command: firmware revision register
      LE16(0x0000),  // AndMask
      LE16(0x0000),  // OrValue
      LE16(0x0012),  // Expected: revision 1.2
      NO_PARAM,
  };
  RTBL_RESULT Result = {0xDEADBEEF, 0xDEADBEEF};

  EXPECT_EQ(RtblRunTableChecked(Table.data(), 21, &Result), TRUE);

  EXPECT_EQ(Result.Low, 0x12u);
  EXPECT_EQ(Result.High, 0u);
  const std::vector<std::string> &Trace = Machine.Trace();
  ASSERT_GE(Trace.size(), 3u);
  EXPECT_EQ(Trace.front(), "RTBL: Smbus Read Data : ");
  EXPECT_EQ(Trace[Trace.size() - 2], "Data = 00000012, GetValue = 00000012");
  EXPECT_EQ(Trace.back(), "\r\n");
  EXPECT_EQ(Machine.Count().UnclaimedAccesses, 0u);
}

}  // namespace
}  // namespace rtbl_test
