// The op word: both op-code sets, the op table, the read-type rule, the op-line literals of
// every kind and form, and the Param op.
#include <cstdio>
#include <tuple>

#include "Tests/Rtbl/RtblTestFixture.h"

namespace rtbl_test {
namespace {

// A WIDTH_32 PCI record on a register holding 0x12345678, with AndMask 0xFF00FF00 and
// OrValue 0x000000F0, so that every operation gives a different value.
constexpr uint32_t kPciAddress = 0x000FB00A;  // bus 0, device 0x1F, function 3, register 0x0A
constexpr uint32_t kRead = 0x12345678;
constexpr uint32_t kOr = 0x123456F8;
constexpr uint32_t kAnd = 0x12005600;
constexpr uint32_t kAndOr = 0x120056F0;

Bytes PciOperandRecord(uint16_t Op, uint32_t Expected) {
  Bytes Record = PciClassProbe();
  Record[0] = 0x90;  // WIDTH_32, kind PCI
  PutOp(Record, Op);
  Put32(Record, offsetof(RTBL_PCI_RECORD, AndMask), 0xFF00FF00);
  Put32(Record, offsetof(RTBL_PCI_RECORD, OrValue), 0x000000F0);
  Put32(Record, offsetof(RTBL_PCI_RECORD, Expected), Expected);
  return Record;
}

enum Kind { kSkip, kWrite, kReadOp };

struct OpCase {
  uint16_t Op;
  uint8_t OpSet;
  Kind Does;
  const char *Line;  // op line, for kWrite and kReadOp
  uint32_t Value;    // value written, or value read and compared
};

constexpr OpCase kOpCases[] = {
    // Low set (RtblRunTable): Op & 0x10F.
    {0x0005, 1, kWrite, "RTBL: Pci Write Or Data : ", kOr},
    {0x0006, 1, kWrite, "RTBL: Pci Write And Data : ", kAnd},
    {0x0007, 1, kWrite, "RTBL: Pci Write And Or Data", kAndOr},
    {0x0008, 1, kReadOp, "RTBL: Pci Read Data : ", kRead},
    {0x0009, 1, kReadOp, "RTBL: Pci Or Data : ", kOr},
    {0x000A, 1, kReadOp, "RTBL: Pci Read And Data : ", kAnd},
    {0x000B, 1, kReadOp, "RTBL: Pci Read And Or Data : ", kAndOr},
    {0x0005, 0x80, kWrite, "RTBL: Pci Write Or Data : ", kOr},  // any nonzero OpSet
    // High set (RtblRunTableChecked): Op & 0x1F0, with 0x180 and 0x1A0 as second codes.
    {0x0050, 0, kWrite, "RTBL: Pci Write Or Data : ", kOr},
    {0x0060, 0, kWrite, "RTBL: Pci Write And Data : ", kAnd},
    {0x0070, 0, kWrite, "RTBL: Pci Write And Or Data", kAndOr},
    {0x0080, 0, kReadOp, "RTBL: Pci Read Data : ", kRead},
    {0x0180, 0, kReadOp, "RTBL: Pci Read Data : ", kRead},
    {0x0090, 0, kReadOp, "RTBL: Pci Or Data : ", kOr},
    {0x00A0, 0, kReadOp, "RTBL: Pci Read And Data : ", kAnd},
    {0x01A0, 0, kReadOp, "RTBL: Pci Read And Data : ", kAnd},
    {0x00B0, 0, kReadOp, "RTBL: Pci Read And Or Data : ", kAndOr},
    // One word, one code per set.
    {0x00A5, 1, kWrite, "RTBL: Pci Write Or Data : ", kOr},
    {0x00A5, 0, kReadOp, "RTBL: Pci Read And Data : ", kAnd},
    // Codes outside the op table of the active set.
    {0x0000, 1, kSkip},
    {0x0000, 0, kSkip},
    {0x0007, 0, kSkip},  // the MCU table's record under the high set
    {0x00A0, 1, kSkip},  // the discovery record under the low set
    {0x0107, 0, kSkip},  // 0x100: the Param op has no high-set code
    {0x0170, 0, kSkip},
    {0x0180, 1, kSkip},  // 0x100
    {0x01A0, 1, kSkip},  // 0x100
    {0x0108, 1, kSkip},  // 0x180 and 0x1A0 have no low-set twins
    {0x010A, 1, kSkip},
    {0x0105, 1, kSkip},
    {0x0001, 1, kSkip},
    {0x000C, 1, kSkip},
    {0x000F, 1, kSkip},
    {0x0040, 0, kSkip},
    {0x00C0, 0, kSkip},
    {0x00F0, 0, kSkip},
};

using OpWord = RtblCases<OpCase>;

TEST_P(OpWord, SelectsOneOperationPerOpSet) {
  const OpCase &Case = GetParam();
  Hw.Pci[kPciAddress] = kRead;
  Bytes Record = PciOperandRecord(Case.Op, Case.Value);

  EXPECT_EQ(
      RtblExecuteRecord(Record.data(), &Offset, static_cast<RTBL_OP_SET>(Case.OpSet), &Result),
      TRUE);

  EXPECT_EQ(Offset, 29u);
  switch (Case.Does) {
    case kSkip:
      EXPECT_THAT(Hw.Trace, ::testing::IsEmpty());
      EXPECT_THAT(Hw.Log, ::testing::IsEmpty());
      EXPECT_EQ(Result.Low, kUntouched);
      EXPECT_EQ(Result.High, kUntouched);
      break;
    case kWrite: {
      char WriteLine[64];
      std::snprintf(WriteLine, sizeof(WriteLine), "Reg = %08X, Data = %08X  ", kPciAddress,
                    Case.Value);
      EXPECT_EQ(Hw.Trace, (Lines{Case.Line, WriteLine, "\n"}));
      EXPECT_EQ(Hw.Log, (std::vector<Access>{{"pci", 'r', WIDTH_32, kPciAddress, kRead},
                                             {"pci", 'w', WIDTH_32, kPciAddress, Case.Value}}));
      EXPECT_EQ(Result.Low, kUntouched);
      EXPECT_EQ(Result.High, kUntouched);
      break;
    }
    case kReadOp: {
      char ValueLine[64];
      std::snprintf(ValueLine, sizeof(ValueLine), "Data = %08X, GetValue = %08X", Case.Value,
                    Case.Value);
      EXPECT_EQ(Hw.Trace, (Lines{Case.Line, ValueLine, "\n"}));
      EXPECT_EQ(Hw.Log, (std::vector<Access>{{"pci", 'r', WIDTH_32, kPciAddress, kRead}}));
      EXPECT_EQ(Result.Low, Case.Value);
      EXPECT_EQ(Result.High, 0u);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, OpWord, ::testing::ValuesIn(kOpCases),
                         [](const ::testing::TestParamInfo<OpCase> &Info) {
                           char Name[32];
                           std::snprintf(Name, sizeof(Name), "Op0x%04XOpSet%u", Info.param.Op,
                                         Info.param.OpSet);
                           return std::string(Name);
                         });

// The op lines of every kind and form, in the order of the op table: Write Or, Write And,
// Write And Or, Param, Read, Read Or, Read And, Read And Or.
struct KindLines {
  const char *Name;
  Bytes (*Fixture)();
  size_t OrValueOffset;
  const char *Line[8];
};

const KindLines kKindLines[] = {
    {"IO direct",
     IoDirectRead,
     offsetof(RTBL_IO_RECORD, OrValue),
     {"RTBL: Io Write Or Data : ", "RTBL: Io Write And Data : ", "RTBL: Io Write And Or Data",
      "RTBL: Io Write And Or Param Data : ", "RTBL: Io Read Data : ", "RTBL: Io Or Data : ",
      "RTBL: Io Read And Data : ", "RTBL: Io Read And Or Data : "}},
    {"IO index/data",
     IoIndexRead,
     offsetof(RTBL_IO_INDEX_RECORD, OrValue),
     {"RTBL: Io Write Or Data : ", "RTBL: Io Write And Data : ", "RTBL: Io Write And Or Data : ",
      "RTBL: Io Write And Or Param Data : ", "RTBL: Io Read Data : ", "RTBL: Io Read Or Data : ",
      "RTBL: Io Read And Data : ", "RTBL: Io Read And Or Data : "}},
    {"memory direct",
     MemDirectRead,
     offsetof(RTBL_MEM_RECORD, OrValue),
     {"RTBL: Mem Write Or Data : ", "RTBL: Mem Write And Data : ", "RTBL: Mem Write And Or Data : ",
      "RTBL: Mem Write And Or Param Data : ", "RTBL: Mem Read Data : ", "RTBL: Mem Or Data : ",
      "RTBL: Mem Read And Data : ", "RTBL: Mem Read And Or Data : "}},
    {"memory index/data",
     MemIndexRead,
     offsetof(RTBL_MEM_INDEX_RECORD, OrValue),
     {"RTBL: Mem Write Or Data : ", "RTBL: Mem Write And Data : ", "RTBL: Mem Write And Or Data : ",
      "RTBL: Mem Write And Or Param Data : ", "RTBL: Mem Read Data : ", "RTBL: Mem Read Or Data : ",
      "RTBL: Mem Read And Data : ", "RTBL: Mem Read And Or Data : "}},
    {"PCI",
     PciClassProbe,
     offsetof(RTBL_PCI_RECORD, OrValue),
     {"RTBL: Pci Write Or Data : ", "RTBL: Pci Write And Data : ", "RTBL: Pci Write And Or Data",
      "RTBL: Pci Write And Or Param Data : ", "RTBL: Pci Read Data : ", "RTBL: Pci Or Data : ",
      "RTBL: Pci Read And Data : ", "RTBL: Pci Read And Or Data : "}},
    {"MSR",
     MsrRead,
     offsetof(RTBL_MSR_RECORD, OrValue),
     {"RTBL: Msr Write Or Data : ", "RTBL: Msr Write And Data : ", "RTBL: Msr Write And Or Data",
      "RTBL: Msr Write And Or Param Data : ", "RTBL: Msr Read Data : ", "RTBL: Msr Or Data : ",
      "RTBL: Msr Read And Data : ", "RTBL: Msr Read And Or Data : "}},
    {"SMBus",
     SmbusMcuWrite,
     offsetof(RTBL_SMBUS_RECORD, OrValue),
     {"RTBL: Smbus Write Or Data : ", "RTBL: Smbus Write And Data : ",
      "RTBL: Smbus Write And Or Data",
      "RTBL: Smbus Write And Or Param Data : ", "RTBL: Smbus Read Data : ",
      "RTBL: Smbus Or Data : ", "RTBL: Smbus Read And Data : ", "RTBL: Smbus Read And Or Data : "}},
};

constexpr uint16_t kLowCodes[8] = {0x005, 0x006, 0x007, 0x107, 0x008, 0x009, 0x00A, 0x00B};

using KindOpLine = RtblCases<std::tuple<KindLines, int>>;

TEST_P(KindOpLine, IsTheKindsOwn) {
  const auto &[Kind, Op] = GetParam();
  const uint64_t Params[] = {0};
  Bytes Record = Kind.Fixture();
  PutOp(Record, kLowCodes[Op]);
  Put32(Record, RtblParamIndexOffset(Record.size()), 0);  // ParamIndex
  RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, nullptr, Params);
  ASSERT_GE(Hw.Trace.size(), 2u);
  EXPECT_EQ(Hw.Trace[0], Kind.Line[Op]);
  if (kLowCodes[Op] == RTBL_OP_WRITE_AND_OR_PARAM) {
    EXPECT_EQ(Hw.Trace[1], Kind.Line[2]);  // then the Write And Or line
  }
  EXPECT_EQ(Offset, Record.size());
}

INSTANTIATE_TEST_SUITE_P(EveryKindAndOp, KindOpLine,
                         ::testing::Combine(::testing::ValuesIn(kKindLines),
                                            ::testing::Range(0, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<KindLines, int>> &Info) {
                           char Code[16];
                           std::snprintf(Code, sizeof(Code), "Code0x%03X",
                                         kLowCodes[std::get<1>(Info.param)]);
                           return CaseTestName(std::get<0>(Info.param).Name) + Code;
                         });

// The Param op copies ParamTable[ParamIndex] into OrValue (as many bytes as OrValue has) and
// then writes as Write And Or; the copy stays in the record.
struct ParamCase {
  const KindLines *Kind;
  uint64_t Element;
  uint64_t OrValue;  // what the record holds afterwards
  size_t OrSize;
};
using ParamOp = RtblCases<ParamCase>;

TEST_P(ParamOp, CopiesItsParameterIntoTheRecord) {
  const ParamCase &Case = GetParam();
  Bytes Record = Case.Kind->Fixture();
  PutOp(Record, RTBL_OP_WRITE_AND_OR_PARAM);
  Put32(Record, RtblParamIndexOffset(Record.size()),
        1);  // ParamIndex 1: element 0 must not be used
  const uint64_t Params[] = {0xFFFFFFFFFFFFFFFFull, Case.Element};

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result, Params), TRUE);

  EXPECT_EQ(Get(Record, Case.Kind->OrValueOffset, Case.OrSize), Case.OrValue);
  ASSERT_EQ(Hw.Trace.size(), 4u + ((Record[0] & 3) == RTBL_ADDR_INDEX_DATA));
  EXPECT_EQ(Hw.Trace[0], Case.Kind->Line[3]);
  EXPECT_EQ(Hw.Trace[1], Case.Kind->Line[2]);
  EXPECT_EQ(Hw.Trace.back(), "\n");
  // Every fixture's register reads 0 here, so the write is exactly the parameter.
  ASSERT_FALSE(Hw.Log.empty());
  EXPECT_EQ(Hw.Log.back().Op, 'w');
  EXPECT_EQ(Hw.Log.back().Value, Case.OrValue);
  EXPECT_EQ(Result.Low, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParamOp,
    ::testing::Values(ParamCase{&kKindLines[0], 0x00000001000000F0ull, 0xF0, 4},
                      ParamCase{&kKindLines[1], 0x00000001000000F0ull, 0xF0, 4},
                      ParamCase{&kKindLines[2], 0x00000001000000F0ull, 0xF0, 4},
                      ParamCase{&kKindLines[3], 0x00000001000000F0ull, 0xF0, 4},
                      ParamCase{&kKindLines[4], 0x0000000500000006ull, 6, 4},
                      ParamCase{&kKindLines[5], 0x0000000500000006ull, 0x0000000500000006ull, 8},
                      ParamCase{&kKindLines[6], 0x0000000100012345ull, 0x2345, 2}),
    [](const ::testing::TestParamInfo<ParamCase> &Info) {
      return CaseTestName(Info.param.Kind->Name);
    });

// Without a ParamTable there is no value to write: the record fails after its op line, with
// its offset advanced, no access, and the record as it was.
using ParamOpWithoutParamTable = RtblCases<KindLines>;

TEST_P(ParamOpWithoutParamTable, FailsAndTouchesNothing) {
  const KindLines &Kind = GetParam();
  Bytes Record = Kind.Fixture();
  PutOp(Record, RTBL_OP_WRITE_AND_OR_PARAM);
  const Bytes Before = Record;

  EXPECT_EQ(RtblExecuteRecord(Record.data(), &Offset, RTBL_OP_SET_LOW, &Result, nullptr), FALSE);

  EXPECT_EQ(Offset, Record.size());
  EXPECT_EQ(Hw.Trace, (Lines{Kind.Line[3], "\n"}));
  EXPECT_THAT(Hw.Log, ::testing::IsEmpty());
  EXPECT_EQ(Record, Before);
  EXPECT_EQ(Result.Low, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ParamOpWithoutParamTable, ::testing::ValuesIn(kKindLines),
                         ByCaseName());

// Through a runner the dispatcher never passes a ParamTable: the Param record fails and the
// run goes on with the next record.
TEST_F(RtblTest, ParamOpInATableIsSkippedAndTheRunGoesOn) {
  Bytes Param = SmbusMcuWrite();
  PutOp(Param, RTBL_OP_WRITE_AND_OR_PARAM);
  Bytes Table = Concat({Param, SmbusMcuWrite()});

  RtblRunTable(Table.data(), (uint32_t)Table.size());

  EXPECT_EQ(Hw.Trace,
            (Lines{"RTBL: Smbus Write And Or Param Data : ", "\n", "RTBL: Smbus Write And Or Data",
                   "Reg = 0000000F, Data = 000000A5  ", "\n"}));
  EXPECT_EQ((Hw.Smbus[{0xBA, 0x0F}]), 0xA5);
}

}  // namespace
}  // namespace rtbl_test
