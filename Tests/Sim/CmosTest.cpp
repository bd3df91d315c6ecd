// The RTC in BCD and both CMOS banks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Sim/Machine.h"

namespace {

// The index port keeps the last value written, so the helper writes it before each read and a
// caller needs no knowledge of what was selected earlier. The two accesses cost virtual time, 1 us
// each.
uint8_t ReadStandard(sim::Machine &M, uint8_t Index) {
  M.Out(0x70, Index, 8);
  return static_cast<uint8_t>(M.In(0x71, 8));
}

// The second bank has its own index and data pair, so selecting here leaves the index latched at
// 0x70 alone.
uint8_t ReadExtended(sim::Machine &M, uint8_t Index) {
  M.Out(0x72, Index, 8);
  return static_cast<uint8_t>(M.In(0x73, 8));
}

void WriteExtended(sim::Machine &M, uint8_t Index, uint8_t Value) {
  M.Out(0x72, Index, 8);
  M.Out(0x73, Value, 8);
}

TEST(Rtc, ReadsTheBoardTimeInBcdAndAdvancesWithVirtualTime) {
  sim::BoardConfig Board = sim::DefaultBoard();
  // Two seconds before the year ends, so one short step has to carry through seconds, minutes,
  // hours, day, weekday, month and year.
  Board.Rtc = {2023, 12, 31, 23, 59, 58};
  sim::Machine M(Board);
  struct Case {
    uint8_t Index;
    uint8_t Expected;
  };
  // 2023-12-31 was a Sunday (weekday 1).
  constexpr Case kAtStart[] = {{0x00, 0x58}, {0x02, 0x59}, {0x04, 0x23}, {0x06, 0x01},
                               {0x07, 0x31}, {0x08, 0x12}, {0x09, 0x23}, {0x0B, 0x02}};
  for (const Case &C : kAtStart) {
    SCOPED_TRACE(C.Index);
    EXPECT_EQ(ReadStandard(M, C.Index), C.Expected);
    // Bit 7 is not part of the index: 0x84 reads register 0x04 like 0x04 does. The NMI check must
    // follow this read, since it looks at the bit from the latest write to 0x70.
    EXPECT_EQ(ReadStandard(M, C.Index | 0x80), C.Expected) << "bit 7 is the NMI mask";
    EXPECT_TRUE(M.GetCmos().NmiMasked());
  }
  // The loop above made 32 port accesses, or 32 us, so the clock is still within second 58 and
  // this step lands in second 00.
  M.Advance(2'000'000'000);
  constexpr Case kAfterTwoSeconds[] = {{0x00, 0x00}, {0x02, 0x00}, {0x04, 0x00}, {0x06, 0x02},
                                       {0x07, 0x01}, {0x08, 0x01}, {0x09, 0x24}};
  for (const Case &C : kAfterTwoSeconds) {
    SCOPED_TRACE(C.Index);
    EXPECT_EQ(ReadStandard(M, C.Index), C.Expected);
  }
}

TEST(Rtc, WritesSetTheClockAndInvalidValuesAreRefused) {
  sim::Machine M(sim::DefaultBoard());
  M.Out(0x70, 0x04, 8);
  // The index stays latched after a data write, so this write and the next one to 0x71 both reach
  // the hours register.
  M.Out(0x71, 0x17, 8);
  EXPECT_EQ(M.GetRtc().Now().Hour, 17);
  // Valid BCD digits, but 24 is past the last hour, 23. The write is dropped and recorded as a
  // fault, so the hour stays 17.
  M.Out(0x71, 0x24, 8);  // not an hour
  M.Out(0x70, 0x07, 8);
  // The low nibble is 10, which is no decimal digit. The day keeps the board's 14, and this is the
  // second of the two faults.
  M.Out(0x71, 0x1A, 8);  // not BCD
  EXPECT_EQ(M.GetRtc().Now().Hour, 17);
  EXPECT_EQ(M.GetRtc().Now().Day, 14);
  EXPECT_EQ(M.Faults().size(), 2u);
}

TEST(Rtc, BinaryDataModeGivesClockBytesThatAreNotBcd) {
  sim::BoardConfig Board = sim::DefaultBoard();  // 2025-03-14 09:26:53
  Board.CmosStandard[0x0B] = 0x06;               // 24-hour, binary
  sim::Machine M(Board);
  // 53 is 0x35 here, where BCD mode would give 0x53. Register 0x0B has to be set before the
  // machine is built for the board to start in this mode.
  EXPECT_EQ(ReadStandard(M, 0x00), 53);
  EXPECT_EQ(ReadStandard(M, 0x02), 26);
  EXPECT_EQ(ReadStandard(M, 0x09), 25);
  M.Out(0x70, 0x04, 8);
  M.Out(0x71, 23, 8);  // a binary hour is taken as it is
  EXPECT_EQ(M.GetRtc().Now().Hour, 23);
  EXPECT_TRUE(M.Faults().empty());
}

TEST(Cmos, BanksAreSeparateAndTheExtendedIndexIgnoresBit7) {
  sim::Machine M(sim::DefaultBoard());
  M.Out(0x70, 0x20, 8);
  M.Out(0x71, 0x11, 8);
  // 0xA0 and 0x20 share their low seven bits, so a single shared bank would lose the 0x11 to this
  // write.
  WriteExtended(M, 0xA0, 0x22);
  EXPECT_EQ(ReadStandard(M, 0x20), 0x11);
  EXPECT_EQ(ReadStandard(M, 0xA0), 0x11) << "0x70 index 0xA0 is 0x20 with NMI masked";
  EXPECT_EQ(ReadExtended(M, 0xA0), 0x22);
  EXPECT_EQ(ReadExtended(M, 0x20), 0x22) << "0x72 index 0x20 aliases 0xA0";
  // Get takes one flat index over both banks: the standard bank below 0x80, the extended one from
  // 0x80 up.
  EXPECT_EQ(M.GetCmos().Get(0x20), 0x11);
  EXPECT_EQ(M.GetCmos().Get(0xA0), 0x22);
  EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
}

TEST(Cmos, MissingExtendedBankLeavesItsPortsUnclaimed) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.CmosExtendedMissing = true;
  sim::Machine M(Board);
  WriteExtended(M, 0xA0, 0x22);
  EXPECT_EQ(ReadExtended(M, 0xA0), 0xFF);
  EXPECT_EQ(M.GetCmos().Get(0xA0), 0x00);
  // The write helper and the read helper make two accesses each, and the index writes count as
  // unclaimed just like the data accesses.
  EXPECT_EQ(M.Count().UnclaimedAccesses, 4u);
  EXPECT_EQ(ReadStandard(M, 0x0A), 0x26) << "the standard bank is still there";
  EXPECT_EQ(M.Count().UnclaimedAccesses, 4u);
}

TEST(Cmos, BoardContentsLoadAndSaveAcrossMachines) {
  sim::BoardConfig Board = sim::DefaultBoard();
  // The array starts at the bank's own first byte, so flat index 0x98 is element 0x18.
  Board.CmosExtended[0x98 - 0x80] = 0x01;
  sim::Machine First(Board);
  EXPECT_EQ(ReadExtended(First, 0x98), 0x01);
  WriteExtended(First, 0xA5, 0x7E);

  // The process id keeps test processes that run at the same time from sharing one file.
  const std::filesystem::path File =
      std::filesystem::temp_directory_path() / ("sim-cmos-" + std::to_string(getpid()));
  First.GetCmos().Save(File);
  EXPECT_EQ(std::filesystem::file_size(File), 256u);

  // Built from the unchanged default board, so the byte written to First can reach it only through
  // the file.
  sim::Machine Second(sim::DefaultBoard());
  Second.GetCmos().Load(File);
  EXPECT_EQ(ReadExtended(Second, 0x98), 0x01);
  EXPECT_EQ(ReadExtended(Second, 0xA5), 0x7E);
  EXPECT_EQ(ReadStandard(Second, 0x00), 0x53) << "the clock keeps its own time";

  // A file cut to 100 of its 256 bytes is refused, and once it is removed the missing file gives
  // the same exception type. The truncated case has to run before the removal.
  std::filesystem::resize_file(File, 100);
  EXPECT_THROW(Second.GetCmos().Load(File), std::runtime_error);
  std::filesystem::remove(File);
  EXPECT_THROW(Second.GetCmos().Load(File), std::runtime_error);
}

}  // namespace
