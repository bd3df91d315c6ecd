// The dispatcher and the two runners: order, outcomes, Result across records, and the bounds
// of malformed tables (run on exact-size heap copies, so that a read past the end is caught
// by the sanitizer build).
#include <algorithm>
#include <cstdio>
#include <memory>

#include "Tests/Rtbl/RtblTestFixture.h"

namespace rtbl_test {
namespace {

using ::testing::IsEmpty;

constexpr uint32_t kProbeAddress = 0x000FB00A;

// A table on the heap with nothing after its last byte.
struct HeapTable {
  HeapTable(const Bytes &Source, size_t Length)
      : Data(new uint8_t[Length == 0 ? 1 : Length]), Size((uint32_t)Length) {
    std::copy(Source.begin(), Source.begin() + (ptrdiff_t)Length, Data.get());
  }
  std::unique_ptr<uint8_t[]> Data;
  uint32_t Size;
};

using KindWithoutHandler = RtblCases<uint8_t>;

TEST_P(KindWithoutHandler, IsRejectedByTheDispatcher) {
  Bytes Record = PciClassProbe();
  Record[0] = (uint8_t)(0x40 | GetParam());
  Offset = 5;

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_HIGH, &Result), FALSE);

  EXPECT_EQ(Offset, 5u);
  EXPECT_THAT(Hw.Trace, IsEmpty());
  EXPECT_THAT(Hw.Log, IsEmpty());
  EXPECT_TRUE(ResultUntouched());
}

INSTANTIATE_TEST_SUITE_P(KindBits, KindWithoutHandler, ::testing::Range<uint8_t>(0x18, 0x40, 4),
                         [](const ::testing::TestParamInfo<uint8_t> &Info) {
                           char Name[16];
                           std::snprintf(Name, sizeof(Name), "Kind0x%02X", Info.param);
                           return std::string(Name);
                         });

// RtblRunTable runs every record in order whatever the outcomes.
TEST_F(RtblTest, RunTableRunsEveryRecordAlsoAfterAFailure) {
  Bytes Failing = SmbusMcuWrite();
  PutOp(Failing, RTBL_OP_READ);
  Put16(Failing, offsetof(RTBL_SMBUS_RECORD, Expected), 0x0077);  // the register reads 0
  Bytes Table = Concat({Failing, SmbusMcuWrite()});

  RtblRunTable(Table.data(), 42);

  EXPECT_EQ(Hw.Log, (std::vector<Access>{{"smbus", 'r', WIDTH_8, 0xBA000F, 0},
                                         {"smbus", 'r', WIDTH_8, 0xBA000F, 0},
                                         {"smbus", 'w', WIDTH_8, 0xBA000F, 0xA5}}));
  EXPECT_EQ(Hw.Trace.back(), "\n");
}

// The module's built-in table and the same record under the other op set.
TEST_F(RtblTest, McuTableActsOnlyUnderTheLowOpSet) {
  Hw.Smbus[{0xBA, 0x0F}] = 0x3C;
  Bytes Table = SmbusMcuWrite();

  EXPECT_EQ(RtblRunTableChecked(Table.data(), 21, &Result), TRUE);
  EXPECT_THAT(Hw.Log, IsEmpty());

  RtblRunTable(Table.data(), 21);
  EXPECT_EQ((Hw.Smbus[{0xBA, 0x0F}]), 0xA5);
  EXPECT_TRUE(ResultUntouched());
}

// RtblRunTableChecked stops at the first failing record; Result holds the last value read.
struct CheckedCase {
  const char *Name;
  uint32_t FirstWord;  // the probed register; the record expects 0
  BOOLEAN Outcome;
  size_t Accesses;
};
using CheckedRun = RtblCases<CheckedCase>;

TEST_P(CheckedRun, StopsAtTheFirstFailure) {
  const CheckedCase &Case = GetParam();
  Hw.Pci[kProbeAddress] = Case.FirstWord;
  Bytes Second = PciClassProbe();
  Second[offsetof(RTBL_PCI_RECORD, Device)] = 0x1E;
  Bytes Table = Concat({PciClassProbe(), DelayRecord(RTBL_DELAY_UNIT_US, 1, 0), Second});

  EXPECT_EQ(RtblRunTableChecked(Table.data(), (uint32_t)Table.size(), &Result), Case.Outcome);

  EXPECT_EQ(Hw.Log.size(), Case.Accesses);
  EXPECT_EQ(Result.Low, Hw.Log.back().Value);
  EXPECT_EQ(Result.High, 0u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CheckedRun,
                         ::testing::Values(CheckedCase{"both succeed", 0x0000, TRUE, 2},
                                           CheckedCase{"first fails", 0x0C05, FALSE, 1}),
                         ByCaseName());

// Records that would make the Parts' runners read past the table or loop forever end the run.
struct MalformedCase {
  const char *Name;
  Bytes Table;
  size_t Size;
  Lines Trace;      // under RtblRunTableChecked
  size_t Accesses;  // under RtblRunTableChecked
};
using MalformedTable = RtblCases<MalformedCase>;

TEST_P(MalformedTable, EndsTheRunWithinTheTable) {
  const MalformedCase &Case = GetParam();
  HeapTable Table(Case.Table, Case.Size);
  EXPECT_EQ(RtblRunTableChecked(Table.Data.get(), Table.Size, nullptr), FALSE);
  EXPECT_EQ(Hw.Log.size(), Case.Accesses);
  Lines Expected = Case.Trace;
  if (Case.Accesses == 1) {
    Expected.insert(Expected.begin(),
                    {"RTBL: Pci Read And Data : ", "Data = 00000000, GetValue = 00000000", "\n"});
  }
  EXPECT_EQ(Hw.Trace, Expected);

  FakeHardware Fresh;
  ScopedFake UseFresh(Fresh);
  RtblRunTable(Table.Data.get(), Table.Size);  // returns: no record runs twice
  EXPECT_THAT(Fresh.Log, IsEmpty());           // the probe's code is none in the low set
}

std::vector<MalformedCase> MalformedCases() {
  Bytes Probe = PciClassProbe();  // succeeds under the high set: the register reads 0
  Bytes BadAddressing = IoDirectRead();
  BadAddressing[0] = 0x04;
  Bytes NoKind = PciClassProbe();
  NoKind[0] = 0x18;
  return {
      {"empty", {}, 0, {}, 0},
      {"record cut short", Probe, 28, {}, 0},
      {"trailing bytes", Concat({Probe, {0x10, 0, 0, 0, 0}}), 34, {}, 1},
      {"addressing 0 first", Concat({BadAddressing, Probe}), 57, {"\n"}, 0},
      {"addressing 0 in its last byte", Concat({Probe, {0x04}}), 30, {"\n"}, 1},
      {"no kind after a record", Concat({Probe, NoKind}), 58, {}, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Tables, MalformedTable, ::testing::ValuesIn(MalformedCases()),
                         ByCaseName());

// Every cut of a valid table: the checked runner succeeds exactly on record boundaries and
// neither runner reads a byte past the cut.
TEST_F(RtblTest, EveryTruncationOfATableStaysInBounds) {
  Bytes Table = Concat({PciClassProbe(), DelayRecord(RTBL_DELAY_UNIT_US, 1, 0x0010),
                        SmbusMcuWrite(), IoIndexRead(), MsrRead()});
  const std::vector<size_t> Boundaries = {29, 44, 65, 101, 141};
  ASSERT_EQ(Table.size(), Boundaries.back());
  for (size_t Size = 0; Size <= Table.size(); Size++) {
    SCOPED_TRACE(Size);
    FakeHardware Fresh;
    ScopedFake UseFresh(Fresh);
    HeapTable Cut(Table, Size);
    bool OnBoundary = std::find(Boundaries.begin(), Boundaries.end(), Size) != Boundaries.end();

    EXPECT_EQ(RtblRunTableChecked(Cut.Data.get(), Cut.Size, nullptr), OnBoundary ? TRUE : FALSE);
    RtblRunTable(Cut.Data.get(), Cut.Size);
  }
}

// A record is read only within its own size: every Flags byte is run on a heap buffer of
// exactly RtblRecordSize bytes (one byte for a Flags byte of no kind), so a handler that read
// past its record would be caught by the sanitizer, and the cursor moves by that size.
TEST_F(RtblTest, NoHandlerReadsPastItsRecord) {
  for (int Flags = 0; Flags < 256; Flags++) {
    SCOPED_TRACE(Flags);
    uint32_t Size = RtblRecordSize((uint8_t)Flags);
    Bytes Record(Size == 0 ? 1 : Size, 0xFF);  // Op 0xFFFF: no op in either set
    Record[0] = (uint8_t)Flags;
    HeapTable Exact(Record, Record.size());
    uint32_t At = 0;

    RtblExecuteRecord(Exact.Data.get(), &At, RTBL_OP_SET_LOW, nullptr);

    EXPECT_EQ(At, Size);
  }
  EXPECT_THAT(Hw.Log, IsEmpty());
}

}  // namespace
}  // namespace rtbl_test
