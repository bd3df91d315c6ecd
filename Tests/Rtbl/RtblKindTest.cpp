// What each kind's handler does beyond the op table: its accesses, operand width, Result and
// trace sequence; the IO/memory forms and their early return; the delay record.
#include <cstdio>

#include "Tests/Rtbl/RtblTestFixture.h"

namespace rtbl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Packed PCI address with the device from bit 15, the function from bit 12 and the register in the
// low bits: 0x1F << 15 | 3 << 12 | 0x0A = 0x000FB00A, on bus 0.
constexpr uint32_t kProbeAddress = 0x000FB00A;

// ---- PCI ----

// The SMBus discovery's probe: the class word reaches Result also when the record fails.
TEST_F(RtblTest, PciDiscoveryProbeDeliversTheClassWord) {
  // Any nonzero value makes the record fail, because the probe expects 0. The fake gives 0 for
  // absent registers, so the mismatch has to be planted here.
  Hw.Pci[kProbeAddress] = 0x0C05;
  Bytes Record = PciClassProbe();

  // The probe's op word has a code in the high set only. Under the low set the record would be
  // skipped and return TRUE without an access.
  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_HIGH, &Result), FALSE);

  // A failed comparison still moves the offset past the whole 29-byte record, so a run can go on
  // with the record behind it.
  EXPECT_EQ(Offset, 29u);
  EXPECT_EQ(Result.Low, 0x0C05u);
  EXPECT_EQ(Result.High, 0u);
  EXPECT_EQ(Hw.Log, (std::vector<Access>{{"pci", 'r', WIDTH_16, kProbeAddress, 0x0C05}}));
  EXPECT_EQ(Hw.Trace,
            (Lines{"RTBL: Pci Read And Data : ", "Data = 00000C05, GetValue = 00000000", "\n"}));
}

TEST_F(RtblTest, PciReadMatchingExpectedSucceedsAlsoWithoutResult) {
  Bytes Record = PciClassProbe();  // the register reads 0, as Expected

  // Result is optional: with a null pointer the handler still has to read, compare and trace, and
  // only the store is left out.
  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_HIGH, nullptr), TRUE);

  EXPECT_EQ(Hw.Log.size(), 1u);
  EXPECT_EQ(Hw.Trace,
            (Lines{"RTBL: Pci Read And Data : ", "Data = 00000000, GetValue = 00000000", "\n"}));
}

// A narrow write is handed the full 32-bit result; only the primitive narrows it.
TEST_F(RtblTest, PciByteWriteIsGivenTheFullValue) {
  // The old value must vanish from the outcome: 0x12 & 0xFFFFFF00 = 0, then 0 | 0x1FF = 0x1FF.
  // That is wider than the byte access, so narrowing inside the handler would show up as 0xFF.
  Hw.Pci[kProbeAddress] = 0x12;
  Bytes Record = PciClassProbe();
  Record[0] = 0x10;  // WIDTH_8, kind PCI
  PutOp(Record, RTBL_OP_WRITE_AND_OR);
  Put32(Record, offsetof(RTBL_PCI_RECORD, AndMask), 0xFFFFFF00);
  Put32(Record, offsetof(RTBL_PCI_RECORD, OrValue), 0x1FF);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), TRUE);

  // The log holds the value as passed, whereas the fake's register keeps only its low 8 bits.
  // Checking the register would therefore not tell an early narrowing from a late one. The last
  // entry is the write, since the read of the old value comes first.
  EXPECT_EQ(Hw.Log.back(), (Access{"pci", 'w', WIDTH_8, kProbeAddress, 0x1FF}));
  EXPECT_EQ(Hw.Trace,
            (Lines{"RTBL: Pci Write And Or Data", "Reg = 000FB00A, Data = 000001FF  ", "\n"}));
  EXPECT_TRUE(ResultUntouched());
}

// Operands and the comparison are 32 bits wide whatever the access width.
struct PciReadOrCase {
  const char *Name;
  // The register gives 0x34 and the record ORs in 0x100, so the value compared is 0x134. A
  // comparison cut to 8 bits would reverse both cases: 0x134 would no longer match and 0x34 would.
  uint32_t Expected;
  BOOLEAN Outcome;
};
using PciByteReadOr = RtblCases<PciReadOrCase>;

TEST_P(PciByteReadOr, ComparesOn32Bits) {
  const PciReadOrCase &Case = GetParam();
  Hw.Pci[kProbeAddress] = 0x34;
  Bytes Record = PciClassProbe();
  Record[0] = 0x10;  // WIDTH_8
  PutOp(Record, RTBL_OP_READ_OR);
  Put32(Record, offsetof(RTBL_PCI_RECORD, OrValue), 0x100);
  Put32(Record, offsetof(RTBL_PCI_RECORD, Expected), Case.Expected);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), Case.Outcome);
  // The value is delivered on a mismatch too, so this holds for both cases.
  EXPECT_EQ(Result.Low, 0x134u);
}

INSTANTIATE_TEST_SUITE_P(Expected, PciByteReadOr,
                         ::testing::Values(PciReadOrCase{"0x134 matches", 0x134, TRUE},
                                           PciReadOrCase{"0x34 does not", 0x34, FALSE}),
                         ByCaseName());

// The width bits go to every access unchanged, the no-width code 0xC0 included; the record
// otherwise runs as usual. MSR records ignore Flags.
struct WidthCase {
  const char *Name;
  Bytes (*Fixture)();
  // The new top two bits of the record's first byte; the fixture's own width is replaced.
  uint8_t WidthBits;
};
using WidthBits = RtblCases<WidthCase>;

TEST_P(WidthBits, ArePassedUnchanged) {
  const WidthCase &Case = GetParam();
  Bytes Record = Case.Fixture();
  // Masking with 0x3F keeps the kind and addressing bits, so only the width changes. For example,
  // 0x0C with WIDTH_16 (0x40) becomes 0x4C.
  Record[0] = (uint8_t)((Record[0] & 0x3F) | Case.WidthBits);

  // Byte 1 is the low byte of the op word, and 0xA0 there marks the PCI probe, which has a code in
  // the high set only. The other fixtures run under the low set. The return value is left
  // unchecked because this test is about widths, not about whether a comparison matches.
  RtblExecuteRecord(Record.data(), &Offset, Record[1] == 0xA0 ? RTBL_OP_SET_HIGH : RTBL_OP_SET_LOW,
                    nullptr);

  EXPECT_EQ(Offset, Record.size());
  // Without this the loop below would pass on an empty log, for instance when a record is skipped
  // under the wrong op set.
  ASSERT_FALSE(Hw.Log.empty());
  // For the index/data forms this includes the index write, which must carry the same width code
  // as the data access.
  for (const Access &Each : Hw.Log) {
    EXPECT_EQ(Each.Width, Case.WidthBits) << Each.Space << " " << Each.Op;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WidthBits,
                         ::testing::ValuesIn(std::vector<WidthCase>{
                             {"PCI 0xC0", PciClassProbe, WIDTH_NONE},
                             {"PCI 32", PciClassProbe, WIDTH_32},
                             {"IO 0xC0", IoDirectRead, WIDTH_NONE},
                             {"IO index 16", IoIndexRead, WIDTH_16},
                             {"IO index 32", IoIndexRead, WIDTH_32},
                             {"IO index 0xC0", IoIndexRead, WIDTH_NONE},
                             {"memory 8", MemDirectRead, WIDTH_8},
                             {"memory index 16", MemIndexRead, WIDTH_16},
                             {"SMBus 0xC0", SmbusMcuWrite, WIDTH_NONE},
                             {"SMBus 32", SmbusMcuWrite, WIDTH_32},
                         }),
                         ByCaseName());

// ---- MSR ----

Bytes MsrRecord(uint16_t Op, uint64_t AndMask, uint64_t OrValue, uint64_t Expected) {
  // Starting from the fixture keeps its flags and its register, 0x1A0; just the op and the three
  // 64-bit operands are replaced.
  Bytes Record = MsrRead();
  PutOp(Record, Op);
  Put64(Record, offsetof(RTBL_MSR_RECORD, AndMask), AndMask);
  Put64(Record, offsetof(RTBL_MSR_RECORD, OrValue), OrValue);
  Put64(Record, offsetof(RTBL_MSR_RECORD, Expected), Expected);
  return Record;
}

// Both halves take part in the comparison: equal low halves are not enough.
struct MsrReadCase {
  const char *Name;
  uint64_t Expected;
  BOOLEAN Outcome;
  // The middle trace line. MSR values are printed with 16 digits, where the other kinds use 8.
  const char *ValueLine;
};
using MsrRead64 = RtblCases<MsrReadCase>;

TEST_P(MsrRead64, ComparesAndStoresAll64Bits) {
  const MsrReadCase &Case = GetParam();
  // The mask clears the low half: 0x0000000100000002 & 0xFFFFFFFF00000000 = 0x0000000100000000.
  // Both cases then have equal low halves of 0, so a comparison of the low half alone would
  // wrongly accept the second one.
  Hw.Msr[0x1A0] = 0x0000000100000002ull;
  Bytes Record = MsrRecord(RTBL_OP_READ_AND, 0xFFFFFFFF00000000ull, 0, Case.Expected);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), Case.Outcome);

  EXPECT_EQ(Offset, 40u);
  // The 64-bit value is split over the two Result fields, low half 0 and high half 1, whether or
  // not the comparison matched.
  EXPECT_EQ(Result.Low, 0u);
  EXPECT_EQ(Result.High, 1u);
  EXPECT_EQ(Hw.Trace, (Lines{"RTBL: Msr Read And Data : ", Case.ValueLine, "\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Expected, MsrRead64,
    ::testing::Values(MsrReadCase{"both halves equal", 0x0000000100000000ull, TRUE,
                                  "Data = 0000000100000000, GetValue = 0000000100000000"},
                      MsrReadCase{"low halves equal only", 0x0000000000000000ull, FALSE,
                                  "Data = 0000000100000000, GetValue = 0000000000000000"}),
    ByCaseName());

struct MsrWriteCase {
  const char *Name;
  uint8_t Flags;
  uint16_t Op;
  uint64_t Before, AndMask, OrValue, After;
  const char *OpLine;
};
using MsrWrites = RtblCases<MsrWriteCase>;

TEST_P(MsrWrites, CombineBothHalves) {
  const MsrWriteCase &Case = GetParam();
  Hw.Msr[0x1A0] = Case.Before;
  Bytes Record = MsrRecord(Case.Op, Case.AndMask, Case.OrValue, 0);
  // Set after the record is built, so that the last case can add the width bits (0xC0) to the
  // usual 0x08 and show that they change nothing.
  Record[0] = Case.Flags;

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), TRUE);

  EXPECT_EQ(Hw.Msr[0x1A0], Case.After);
  char WriteLine[64];
  // The cast makes the argument fit %llX on platforms where uint64_t is unsigned long.
  std::snprintf(WriteLine, sizeof(WriteLine), "Reg = 000001A0, Data = %016llX  ",
                (unsigned long long)Case.After);
  EXPECT_EQ(Hw.Trace, (Lines{Case.OpLine, WriteLine, "\n"}));
  EXPECT_EQ(Result.Low, kUntouched);
}

// "And Or" gives 0x3 & ~1 = 0x2, then bit 32 is set: 0x0000000100000002. "Or" has an AndMask of 0
// to show that the mask is ignored: had it been applied, the old bits 0x0000000200000001 would be
// missing from the result.
INSTANTIATE_TEST_SUITE_P(
    Ops, MsrWrites,
    ::testing::ValuesIn(std::vector<MsrWriteCase>{
        {"And Or", 0x08, RTBL_OP_WRITE_AND_OR, 0x3, 0xFFFFFFFFFFFFFFFEull, 0x0000000100000000ull,
         0x0000000100000002ull, "RTBL: Msr Write And Or Data"},
        {"Or", 0x08, RTBL_OP_WRITE_OR, 0x0000000200000001ull, 0, 0x8000000000000010ull,
         0x8000000200000011ull, "RTBL: Msr Write Or Data : "},
        {"Flags 0xC8 as 0x08", 0xC8, RTBL_OP_WRITE_AND, 0xFFFFFFFFFFFFFFFFull,
         0x00000000FFFF0000ull, 0, 0x00000000FFFF0000ull, "RTBL: Msr Write And Data : "},
    }),
    ByCaseName());

TEST_F(RtblTest, MsrParamOpTracesBothLinesAndWritesTheParameter) {
  Hw.Msr[0x1A0] = 0;
  // OrValue starts as 0 and the mask keeps everything, so a nonzero value in the register can only
  // come from the parameter.
  Bytes Record = MsrRecord(RTBL_OP_WRITE_AND_OR_PARAM, 0xFFFFFFFFFFFFFFFFull, 0, 0);
  Put32(Record, offsetof(RTBL_MSR_RECORD, ParamIndex), 0);
  const uint64_t Params[] = {0x0000000500000006ull};

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result, Params), TRUE);

  // The parameter 0x0000000500000006 must arrive in both halves of OrValue: 6 in the low one and 5
  // in the high one, which sits RTBL_MSR_HIGH_HALF bytes further on.
  EXPECT_EQ(Get(Record, offsetof(RTBL_MSR_RECORD, OrValue), 4), 6u);
  EXPECT_EQ(Get(Record, offsetof(RTBL_MSR_RECORD, OrValue) + RTBL_MSR_HIGH_HALF, 4), 5u);
  EXPECT_EQ(Hw.Trace, (Lines{"RTBL: Msr Write And Or Param Data : ", "RTBL: Msr Write And Or Data",
                             "Reg = 000001A0, Data = 0000000500000006  ", "\n"}));
}

// ---- SMBus ----

TEST_F(RtblTest, SmbusWriteAndOrWritesBackTheCombinedByte) {
  // The combination is (0x3C & 0xF0) | 0x05 = 0x30 | 0x05 = 0x35.
  Hw.Smbus[{0xBA, 0x0F}] = 0x3C;
  Bytes Record = SmbusMcuWrite();
  Put16(Record, offsetof(RTBL_SMBUS_RECORD, AndMask), 0x00F0);
  Put16(Record, offsetof(RTBL_SMBUS_RECORD, OrValue), 0x0005);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), TRUE);

  EXPECT_EQ(Offset, 21u);
  // The log address packs slave and command as 0xBA << 16 | 0x0F = 0xBA000F, while the trace line
  // below names just the command, 0x0F.
  EXPECT_EQ(Hw.Log, (std::vector<Access>{{"smbus", 'r', WIDTH_8, 0xBA000F, 0x3C},
                                         {"smbus", 'w', WIDTH_8, 0xBA000F, 0x35}}));
  EXPECT_EQ(Hw.Trace,
            (Lines{"RTBL: Smbus Write And Or Data", "Reg = 0000000F, Data = 00000035  ", "\n"}));
  EXPECT_TRUE(ResultUntouched());
}

// Values are 16 bits: a byte read compares as a zero-extended u16, a word read keeps both
// bytes, and a failed transaction reads 0.
struct SmbusReadCase {
  const char *Name;
  // Selects the transaction size: 0x0C is a byte read and 0x4C, with WIDTH_16 added, a word read.
  uint8_t Flags;
  uint16_t Op;
  uint16_t Register, OrValue, Expected;
  bool Fails;
  // The value after the op has been applied, as it appears in Result and in the trace.
  uint32_t Value;
  BOOLEAN Outcome;
};
using SmbusReads = RtblCases<SmbusReadCase>;

TEST_P(SmbusReads, CompareOn16Bits) {
  const SmbusReadCase &Case = GetParam();
  Hw.Smbus[{0xBA, 0x0F}] = Case.Register;
  // A failure has no outcome of its own: the read gives 0 and the usual comparison decides. With
  // Expected 0x0012 the record fails, with Expected 0 it succeeds.
  Hw.SmbusFails = Case.Fails;
  Bytes Record = SmbusMcuWrite();
  Record[0] = Case.Flags;
  PutOp(Record, Case.Op);
  Put16(Record, offsetof(RTBL_SMBUS_RECORD, OrValue), Case.OrValue);
  Put16(Record, offsetof(RTBL_SMBUS_RECORD, Expected), Case.Expected);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), Case.Outcome);

  EXPECT_EQ(Result.Low, Case.Value);
  EXPECT_EQ(Result.High, 0u);
  // Stops the test here if a line is missing, since the checks below index into the trace.
  ASSERT_EQ(Hw.Trace.size(), 3u);
  char ValueLine[64];
  std::snprintf(ValueLine, sizeof(ValueLine), "Data = %08X, GetValue = %08X", Case.Value,
                Case.Expected);
  EXPECT_EQ(Hw.Trace[1], ValueLine);
  EXPECT_EQ(Hw.Trace[2], "\n");
}

// "byte read or 0x100" gives 0x12 | 0x100 = 0x112 and must match 0x0112, while the plain byte read
// 0x12 must not. Together they show that the operand and the comparison both keep bits 8 to 15,
// although the access is a byte.
INSTANTIATE_TEST_SUITE_P(
    Reads, SmbusReads,
    ::testing::ValuesIn(std::vector<SmbusReadCase>{
        {"byte read matches", 0x0C, RTBL_OP_READ, 0x12, 0, 0x0012, false, 0x12, TRUE},
        {"byte read is not 0x0112", 0x0C, RTBL_OP_READ, 0x12, 0, 0x0112, false, 0x12, FALSE},
        {"byte read or 0x100", 0x0C, RTBL_OP_READ_OR, 0x12, 0x0100, 0x0112, false, 0x112, TRUE},
        {"word read", 0x4C, RTBL_OP_READ, 0xBEEF, 0, 0xBEEF, false, 0xBEEF, TRUE},
        {"failed read", 0x0C, RTBL_OP_READ, 0x12, 0, 0x0012, true, 0, FALSE},
        {"failed read of 0", 0x0C, RTBL_OP_READ, 0x12, 0, 0x0000, true, 0, TRUE},
    }),
    ByCaseName());

// ---- IO and memory ----

// The direct forms return on a match before the closing "\n"; the index/data forms always
// close, and write their index first.
struct FormCase {
  const char *Name;
  Bytes (*Fixture)();
  uint32_t Expected;
  BOOLEAN Outcome;
  Lines Trace;
};
using IoMemReads = RtblCases<FormCase>;

TEST_P(IoMemReads, CloseTheLineExceptOnADirectMatch) {
  const FormCase &Case = GetParam();
  // Fills the data location of each form, so that whichever fixture runs reads 0x5A. The direct
  // forms read theirs straight away; the index/data forms reach 0x71 and 0xFEC00010 after writing
  // an index to 0x70 or 0xFEC00000.
  for (uint32_t Data : {0x80u, 0x71u})
    Hw.Io[Data] = 0x5A;
  for (uint32_t Data : {0xFED00010u, 0xFEC00010u})
    Hw.Mem[Data] = 0x5A;
  Bytes Record = Case.Fixture();
  // The four fixtures use different record structs, but in each of them Expected is the 32-bit
  // field just in front of ParamIndex. Computing the place from the record size lets one test body
  // serve them all.
  Put32(Record, RtblParamIndexOffset(Record.size()) - 4, Case.Expected);  // before ParamIndex

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), Case.Outcome);

  EXPECT_EQ(Offset, Record.size());
  EXPECT_EQ(Hw.Trace, Case.Trace);
  // Holds for the direct match as well, so the early return must come after Result is stored, not
  // before.
  EXPECT_EQ(Result.Low, 0x5Au);
  EXPECT_EQ(Result.High, 0u);
}

// In the index/data cases the "Reg = ..." line reports the index write, which falls between the op
// line and the value line. It is there on a match and on a mismatch.
INSTANTIATE_TEST_SUITE_P(Forms, IoMemReads,
                         ::testing::ValuesIn(std::vector<FormCase>{
                             {"IO direct match",
                              IoDirectRead,
                              0x5A,
                              TRUE,
                              {"RTBL: Io Read Data : ", "Data = 0000005A, GetValue = 0000005A"}},
                             {"IO direct mismatch",
                              IoDirectRead,
                              0x5B,
                              FALSE,
                              {"RTBL: Io Read Data : ", "Data = 0000005A, GetValue = 0000005B",
                               "\n"}},
                             {"IO index match",
                              IoIndexRead,
                              0x5A,
                              TRUE,
                              {"RTBL: Io Read Data : ", "Reg = 00000070, Data = 0000000E  ",
                               "Data = 0000005A, GetValue = 0000005A", "\n"}},
                             {"IO index mismatch",
                              IoIndexRead,
                              0x5B,
                              FALSE,
                              {"RTBL: Io Read Data : ", "Reg = 00000070, Data = 0000000E  ",
                               "Data = 0000005A, GetValue = 0000005B", "\n"}},
                             {"memory direct match",
                              MemDirectRead,
                              0x5A,
                              TRUE,
                              {"RTBL: Mem Read Data : ", "Data = 0000005A, GetValue = 0000005A"}},
                             {"memory index mismatch",
                              MemIndexRead,
                              0x5B,
                              FALSE,
                              {"RTBL: Mem Read Data : ", "Reg = FEC00000, Data = 00000014  ",
                               "Data = 0000005A, GetValue = 0000005B", "\n"}},
                         }),
                         ByCaseName());

TEST_F(RtblTest, IoIndexRecordWritesTheIndexBeforeTheDataAccess) {
  // The expected data write is 0x0F | 0x30 = 0x3F.
  Hw.Io[0x71] = 0x0F;
  Bytes Record = IoIndexRead();
  PutOp(Record, RTBL_OP_WRITE_OR);
  Put32(Record, offsetof(RTBL_IO_INDEX_RECORD, OrValue), 0x30);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), TRUE);

  // The index is written once and serves both the read and the write of the data port. If the data
  // port were read first, the value would belong to whichever register had been selected before.
  EXPECT_EQ(Hw.Log, (std::vector<Access>{{"io", 'w', WIDTH_8, 0x70, 0x0E},
                                         {"io", 'r', WIDTH_8, 0x71, 0x0F},
                                         {"io", 'w', WIDTH_8, 0x71, 0x3F}}));
  // Both writes leave a "Reg" line, but the read of the old value leaves none.
  EXPECT_EQ(Hw.Trace, (Lines{"RTBL: Io Write Or Data : ", "Reg = 00000070, Data = 0000000E  ",
                             "Reg = 00000071, Data = 0000003F  ", "\n"}));
  EXPECT_TRUE(ResultUntouched());
}

// The whole 32-bit port field and the whole value go to the primitive and its trace.
TEST_F(RtblTest, IoByteWriteOrTracesFullPortAndValue) {
  // Port and value are both too wide for the access on purpose. The port must not shrink to
  // 0x0080, and 0x12 | 0x100 = 0x112 must not shrink to 0x12.
  Hw.Io[0x12340080] = 0x12;
  Bytes Record = IoDirectRead();
  PutOp(Record, RTBL_OP_WRITE_OR);
  Put32(Record, offsetof(RTBL_IO_RECORD, Port), 0x12340080);
  Put32(Record, offsetof(RTBL_IO_RECORD, OrValue), 0x100);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), TRUE);

  EXPECT_EQ(Hw.Log.back(), (Access{"io", 'w', WIDTH_8, 0x12340080, 0x112}));
  EXPECT_EQ(Hw.Trace,
            (Lines{"RTBL: Io Write Or Data : ", "Reg = 12340080, Data = 00000112  ", "\n"}));
}

TEST_F(RtblTest, IoIndexRecordWithSkippedCodeTouchesNothing) {
  Bytes Record = IoIndexRead();
  PutOp(Record, 0x0080);  // Read in the high set only

  // A skipped record counts as a success and is stepped over, all 36 bytes of it. The index write
  // must be left out as well, so the op has to be decided before the index port is touched.
  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), TRUE);

  EXPECT_EQ(Offset, 36u);
  EXPECT_THAT(Hw.Log, IsEmpty());
  EXPECT_THAT(Hw.Trace, IsEmpty());
}

using IoMemAddressing = RtblCases<uint8_t>;

TEST_P(IoMemAddressing, ZeroAndThreeAreRejected) {
  Bytes Record = IoDirectRead();
  // The two lowest bits select the addressing form. The values tried all have 0 or 3 there, with
  // different kind and width bits above: 0x84 ends in binary 00 and 0xC3 in binary 11.
  Record[0] = GetParam();
  // A nonzero start tells an offset left alone from one reset to 0. Unlike a failed comparison, a
  // rejected record does not advance it.
  Offset = 7;

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result), FALSE);

  EXPECT_EQ(Offset, 7u);
  // The closing newline is traced although no op line came before it.
  EXPECT_EQ(Hw.Trace, (Lines{"\n"}));
  EXPECT_THAT(Hw.Log, IsEmpty());
  EXPECT_EQ(Result.Low, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Flags, IoMemAddressing,
                         ::testing::Values(0x04, 0x07, 0x00, 0x03, 0x84, 0xC3),
                         [](const ::testing::TestParamInfo<uint8_t> &Info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the flags are spelled out as hex.
                           char Name[16];
                           std::snprintf(Name, sizeof(Name), "Flags0x%02X", Info.param);
                           return std::string(Name);
                         });

// ---- delay ----

struct DelayCase {
  const char *Name;
  uint8_t Unit;
  uint16_t Count;
  const char *Line;  // null: no wait
  // Number of DelayMicroseconds calls, which depends on the unit alone: 1, 1000 or 1000000. Count
  // is the argument of each call.
  uint64_t Calls;
};
using DelayUnits = RtblCases<DelayCase>;

TEST_P(DelayUnits, RepeatTheMicrosecondWaitPerUnit) {
  const DelayCase &Case = GetParam();
  // Op word 0x0001 has a bit that the low set keeps, so the gate is open and the outcome depends
  // only on the unit.
  Bytes Record = DelayRecord(Case.Unit, Case.Count, 0x0001);

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, nullptr), TRUE);

  EXPECT_EQ(Offset, 15u);
  // An unknown unit is no error: the record succeeds and is stepped over, but neither traces nor
  // waits.
  if (Case.Line == nullptr) {
    EXPECT_THAT(Hw.Trace, IsEmpty());
    EXPECT_THAT(Hw.DelayCalls, IsEmpty());
  } else {
    EXPECT_EQ(Hw.Trace, (Lines{Case.Line}));
    // Requires a single distinct argument, Count itself. For 5 ms that means 1000 calls of 5 us,
    // not one call of 5000 us. The fake tallies calls per argument, so even a million of them take
    // up one entry.
    EXPECT_THAT(Hw.DelayCalls,
                ElementsAre(std::pair<const uint32_t, uint64_t>(Case.Count, Case.Calls)));
  }
}

// A count of 0 does not shorten the loop: "0 s" still makes its 1000000 calls, each with argument
// 0. The largest count, 65535, is passed on as it is, because the unit multiplies the calls and
// not the argument.
INSTANTIATE_TEST_SUITE_P(Units, DelayUnits,
                         ::testing::ValuesIn(std::vector<DelayCase>{
                             {"7 us", RTBL_DELAY_UNIT_US, 7, "RTBL: Delay 7 uS\n", 1},
                             {"5 ms", RTBL_DELAY_UNIT_MS, 5, "RTBL: Delay 5 mS\n", 1000},
                             {"0 s", RTBL_DELAY_UNIT_S, 0, "RTBL: Delay 0 S\n", 1000000},
                             {"65535 ms", RTBL_DELAY_UNIT_MS, 65535, "RTBL: Delay 65535 mS\n",
                              1000},
                             {"unit 0", 0, 5, nullptr, 0},
                             {"unit 4", 4, 5, nullptr, 0},
                         }),
                         ByCaseName());

// Any bit the op-set mask keeps starts the wait; the op table plays no part.
struct GateCase {
  uint16_t Op;
  RTBL_OP_SET OpSet;
  bool Waits;
};
using DelayGate = RtblCases<GateCase>;

TEST_P(DelayGate, WaitsOnlyWhenItsOpSetMaskKeepsABit) {
  const GateCase &Case = GetParam();
  Bytes Record = DelayRecord(RTBL_DELAY_UNIT_US, 3, Case.Op);

  // Calls the delay handler directly instead of going through RtblExecuteRecord. A closed gate
  // still returns TRUE and advances the offset by the 15 bytes of the record.
  EXPECT_EQ(RtblExecuteDelay(Record.data(), &Offset, Case.OpSet), TRUE);

  EXPECT_EQ(Offset, 15u);
  // The size counts distinct arguments, and the record's count is fixed at 3, so one entry means
  // that it waited.
  EXPECT_EQ(Hw.DelayCalls.size(), Case.Waits ? 1u : 0u);
  EXPECT_EQ(Hw.Trace.size(), Case.Waits ? 1u : 0u);
}

constexpr RTBL_OP_SET kLow = RTBL_OP_SET_LOW;
constexpr RTBL_OP_SET kHigh = RTBL_OP_SET_HIGH;
// The low set keeps Op & 0x10F and the high set Op & 0x1F0. Bit 0x0100 lies in both masks and
// waits under either set, 0x0001 and 0x0010 lie in one each, and 0x0E00 lies in neither. For the
// other kinds 0x0001 selects no operation under the low set, yet here it starts the wait.
INSTANTIATE_TEST_SUITE_P(OpWords, DelayGate,
                         ::testing::ValuesIn(std::vector<GateCase>{
                             {0x0100, kLow, true},
                             {0x0100, kHigh, true},
                             {0x0001, kLow, true},
                             {0x0001, kHigh, false},
                             {0x0010, kLow, false},
                             {0x0010, kHigh, true},
                             {0x0000, kLow, false},
                             {0x0000, kHigh, false},
                             {0x0E00, kLow, false},
                             {0x0E00, kHigh, false},
                         }),
                         [](const ::testing::TestParamInfo<GateCase> &Info) {
                           char Name[24];
                           // The set has to be part of the name, because each op word occurs once
                           // per set and GoogleTest requires unique names.
                           std::snprintf(Name, sizeof(Name), "Op0x%04X%s", Info.param.Op,
                                         RtblIsLowSet(Info.param.OpSet) ? "Low" : "High");
                           return std::string(Name);
                         });

}  // namespace
}  // namespace rtbl_test
