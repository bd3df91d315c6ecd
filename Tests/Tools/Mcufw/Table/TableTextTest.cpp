// The RTBL table text format as a library: assembling to the packed layouts of Rtbl.h,
// disassembling back, the errors of bad lines and the checker's findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Tools/Mcufw/Table/TableText.h"

namespace mcufw {
namespace {

using Bytes = std::vector<uint8_t>;

#define LE16(v) uint8_t((v)&0xFF), uint8_t(((v) >> 8) & 0xFF)
#define LE32(v) LE16((v)&0xFFFF), LE16(((v) >> 16) & 0xFFFF)
#define LE64(v) LE32((v)&0xFFFFFFFFull), LE32(((v) >> 32) & 0xFFFFFFFFull)
#define NO_PARAM LE32(0xFFFFFFFFu), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF  // ParamIndex, Reserved

struct RoundTripCase {
  const char *Line;  // in the disassembler's own form
  Bytes Record;
  size_t LayoutSize;  // sizeof the Rtbl.h structure
};

// One record of every layout, each field written out by hand, and the op-word forms: a
// low-set name, a high-set name, both at once, the Param op, and a raw word; the tail's
// ParamIndex and Reserved, raw Flags low bits and the no-width code.
const RoundTripCase kRoundTrip[] = {
    {"mem direct w32 read address=0xFED00010 and=0xFFFFFFFF or=0x00000000 expect=0x0000005A",
     {
         0x81,              // Flags: WIDTH_32, kind memory, direct
         LE16(0x0008),      // Op: Read, low set
         LE32(0xFED00010),  // Address
         LE32(0xFFFFFFFF),  // AndMask
         LE32(0x00000000),  // OrValue
         LE32(0x0000005A),  // Expected
         NO_PARAM,
     },
     sizeof(RTBL_MEM_RECORD)},
    {"mem index w16 high:write-and index-address=0xFED00000 data-address=0xFED00004 "
     "index-value=0x00000012 and=0x0000FF00 or=0x00000000 expect=0x00000000",
     {
         0x42,              // Flags: WIDTH_16, kind memory, index/data
         LE16(0x0060),      // Op: Write And, high set
         LE32(0xFED00000),  // IndexAddress
         LE32(0xFED00004),  // DataAddress
         LE32(0x00000012),  // IndexValue
         LE32(0x0000FF00),  // AndMask
         LE32(0x00000000),  // OrValue
         LE32(0x00000000),  // Expected
         NO_PARAM,
     },
     sizeof(RTBL_MEM_INDEX_RECORD)},
    {"io direct w8 write-and-or high:read-and port=0x00000080 and=0x000000F0 or=0x00000005 "
     "expect=0x00000000",
     {
         0x05,              // Flags: WIDTH_8, kind IO, direct
         LE16(0x00A7),      // Op: Write And Or (low set) and Read And (high set)
         LE32(0x00000080),  // Port
         LE32(0x000000F0),  // AndMask
         LE32(0x00000005),  // OrValue
         LE32(0x00000000),  // Expected
         NO_PARAM,
     },
     sizeof(RTBL_IO_RECORD)},
    {"io index w8 read-or index-port=0x00000070 data-port=0x00000071 index-value=0x0000000E "
     "and=0x00000000 or=0x00000100 expect=0x00000112",
     {
         0x06,              // Flags: WIDTH_8, kind IO, index/data
         LE16(0x0009),      // Op: Read Or
         LE32(0x00000070),  // IndexPort
         LE32(0x00000071),  // DataPort
         LE32(0x0000000E),  // IndexValue
         LE32(0x00000000),  // AndMask
         LE32(0x00000100),  // OrValue
         LE32(0x00000112),  // Expected
         NO_PARAM,
     },
     sizeof(RTBL_IO_INDEX_RECORD)},
    {"msr write-and-or-param msr=0x0000001B and=0xFFFFFFFFFFFFFFFE or=0x0000000100000000 "
     "expect=0x0000000000000000 param=3",
     {
         0x08,                          // Flags: kind MSR (no width)
         LE16(0x0107),                  // Op: Write And Or Param, low set
         LE32(0x0000001B),              // MsrIndex
         LE64(0xFFFFFFFFFFFFFFFEull),   // AndMask
         LE64(0x0000000100000000ull),   // OrValue
         LE64(0x0000000000000000ull),   // Expected
         LE32(3),                       // ParamIndex
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // Reserved
     },
     sizeof(RTBL_MSR_RECORD)},
    {"smbus w8 write-and-or addr8=0xBA cmd=0x000F and=0x0000 or=0x00A5 expect=0x0000",
     {
         0x0C,          // Flags: WIDTH_8, kind SMBus
         LE16(0x0007),  // Op: Write And Or
         0xBA,          // SlaveAddress (8-bit form)
         LE16(0x000F),  // Command
         LE16(0x0000),  // AndMask
         LE16(0x00A5),  // OrValue
         LE16(0x0000),  // Expected
         NO_PARAM,
     },
     sizeof(RTBL_SMBUS_RECORD)},
    {"pci w16 high:read-and bus=0x00 dev=0x1F fn=0x03 reg=0x000A and=0x0000FFFF or=0x00000000 "
     "expect=0x00000000",
     {
         0x50,              // Flags: WIDTH_16, kind PCI
         LE16(0x00A0),      // Op: Read And, high set
         0x00,              // Bus
         0x1F,              // Device
         0x03,              // Function
         LE16(0x000A),      // Register
         LE32(0x0000FFFF),  // AndMask
         LE32(0x00000000),  // OrValue
         LE32(0x00000000),  // Expected
         NO_PARAM,
     },
     sizeof(RTBL_PCI_RECORD)},
    {"delay always unit=ms count=5",
     {
         0x14,          // Flags: kind delay
         LE16(0x0100),  // Op: waits under both op-code sets
         0x02,          // Unit: milliseconds
         LE16(5),       // Count
         NO_PARAM,
     },
     sizeof(RTBL_DELAY_RECORD)},
    // Raw forms: an op word no names make (0x0180, Read only in the high set), the no-width
    // code, Flags bits 1..0 that a PCI record ignores, a delay unit of no meaning, ParamIndex
    // and Reserved other than the defaults.
    {"pci wnone op=0x0180 bus=0x01 dev=0x02 fn=0x03 reg=0x0104 and=0x00000000 or=0x00000000 "
     "expect=0x00000000 param=7 reserved=0x00,0x01,0x02,0x03,0x04 flags=0xD3",
     {
         0xD3,                          // Flags: no width, kind PCI, bits 1..0 set
         LE16(0x0180),                  // Op
         0x01, 0x02, 0x03,              // Bus, Device, Function
         LE16(0x0104),                  // Register
         LE32(0), LE32(0), LE32(0),     // AndMask, OrValue, Expected
         LE32(7),                       // ParamIndex
         0x00, 0x01, 0x02, 0x03, 0x04,  // Reserved
     },
     sizeof(RTBL_PCI_RECORD)},
    {"delay w32 op=0x0011 unit=0x07 count=65535",
     {
         0x94,          // Flags: width bits 0x80 (ignored), kind delay
         LE16(0x0011),  // Op
         0x07,          // Unit: none
         LE16(0xFFFF),  // Count
         NO_PARAM,
     },
     sizeof(RTBL_DELAY_RECORD)},
};

TEST(TableText, EveryLayoutAssemblesToItsBytesAndDisassemblesBack) {
  Bytes Whole;
  std::string WholeText;
  for (const RoundTripCase &Case : kRoundTrip) {
    SCOPED_TRACE(Case.Line);
    ASSERT_EQ(Case.Record.size(), Case.LayoutSize);
    ASSERT_EQ(RtblRecordSize(Case.Record[0]), Case.LayoutSize);
    EXPECT_EQ(AssembleTable(Case.Line).Bytes, Case.Record);
    EXPECT_EQ(DisassembleRecord(Case.Record), Case.Line);
    Whole.insert(Whole.end(), Case.Record.begin(), Case.Record.end());
    WholeText += std::string(Case.Line) + "\n";
  }
  Disassembly All = DisassembleTable(Whole);
  EXPECT_EQ(All.Error, "");
  EXPECT_EQ(All.Offset, Whole.size());
  EXPECT_EQ(All.Text, WholeText);
  EXPECT_EQ(AssembleTable(All.Text).Bytes, Whole);
}

TEST(TableText, ShorthandsDefaultsCommentsAndLineNumbers) {
  const char *Text =
      "# the module's two MCU records\n"
      "\n"
      "smbus w8 low:write-and-or op=7 addr8=186 cmd=0xF or=0xA5 and=0  # register 0x0F\n"
      "   smbus\tw8 write-and-or addr8=0xBA cmd=0x10 and=0 or=0xA5 param=none\n"
      "delay high unit=us count=0x10\n";
  AssembledTable Table = AssembleTable(Text);
  const Bytes Expected = {
      0x0C,     LE16(0x0007), 0xBA,         LE16(0x000F), LE16(0),      LE16(0x00A5), LE16(0),
      NO_PARAM, 0x0C,         LE16(0x0007), 0xBA,         LE16(0x0010), LE16(0),      LE16(0x00A5),
      LE16(0),  NO_PARAM,     0x14,         LE16(0x0010), 0x01,         LE16(0x0010), NO_PARAM,
  };
  EXPECT_EQ(Table.Bytes, Expected);
  ASSERT_EQ(Table.Records.size(), 3u);
  EXPECT_EQ(Table.Records[0].Line, 3u);
  EXPECT_EQ(Table.Records[1].Line, 4u);
  EXPECT_EQ(Table.Records[1].Offset, 21u);
  EXPECT_EQ(Table.Records[2].Line, 5u);
  EXPECT_EQ(Table.Records[2].Size, 15u);
  EXPECT_TRUE(AssembleTable("# nothing\n\n").Bytes.empty());
}

TEST(TableText, ErrorsNameTheLineAndTheField) {
  struct Case {
    const char *Text;
    const char *Message;
  };
  const Case kCases[] = {
      {"\n\nsmbus w8 write-and-or addr8=0xBA cmd=0x10000 and=0 or=1",
       "line 3: field 'cmd': 0x10000 does not fit 16 bits"},
      {"smbus w8 write-and-or addr8=0xBA cmd=1 and=zero or=1",
       "line 1: field 'and': 'zero' is not a number (decimal or 0x hex)"},
      {"smbus w8 write-and addr8=0xBA cmd=1",
       "line 1: field 'and': missing; the operation combines with it"},
      {"smbus w8 read addr8=0xBA", "line 1: field 'cmd': missing"},
      {"smbus w8 read addr8=0xBA cmd=1 dev=3",
       "line 1: field 'dev': not a field of a smbus record (addr8, cmd, and, or, expect, op, "
       "param, reserved, flags)"},
      {"smbus w8 read addr8=1 addr8=2 cmd=1", "line 1: field 'addr8': given twice"},
      {"smbus read addr8=0xBA cmd=1",
       "line 1: field 'width': a smbus record needs w8, w16, w32 or wnone"},
      {"io w8 read port=0x80", "line 1: field 'form': an io record needs 'direct' or 'index'"},
      {"pci direct w8 read bus=0 dev=0 fn=0 reg=0",
       "line 1: field 'form': a pci record has no addressing form"},
      {"smbus w8 read write-or addr8=0xBA cmd=1 or=1",
       "line 1: field 'op': two operations for the low op-code set ('read', 'write-or')"},
      {"smbus w8 high:write-and-or-param addr8=0xBA cmd=1 and=0",
       "line 1: field 'op': the high op-code set has no Param op"},
      {"smbus w8 write-and-or-param high:write-or addr8=0xBA cmd=1 and=0 or=1 param=0",
       "line 1: field 'op': the Param op sets bit 8, which the high set sees too: 'high:write-or' "
       "would be code 0x0150, which does nothing (with the Param op only high:read and "
       "high:read-and act)"},
      {"smbus w8 read op=0x0009 addr8=0xBA cmd=1",
       "line 1: field 'op': 0x0009 disagrees with the operations named (0x0008)"},
      {"smbus w8 addr8=0xBA cmd=1",
       "line 1: field 'op': no operation named (e.g. write-and-or, high:read-and, or op=)"},
      {"smbus w8 write-and-or-param addr8=0xBA cmd=1 and=0",
       "line 1: field 'param': missing; the Param op reads ParamTable[param]"},
      {"delay always unit=ms count=1 reserved=1,2,3",
       "line 1: field 'reserved': '1,2,3' is not five byte values separated by commas"},
      {"smbus w8 read addr8=0xBA cmd=1 flags=0x10",
       "line 1: field 'flags': 0x10 is not the Flags byte of a smbus record"},
      {"io direct w8 read port=0x80 flags=0x06",
       "line 1: field 'flags': 0x06 is not the Flags byte of an io direct record"},
      {"delay read unit=us count=1",
       "line 1: 'read' is not a width or a delay condition (low, high, always)"},
      {"smbus w8 read addr8=0xBA cmd=1 fast", "line 1: 'fast' is not a form, width or operation"},
      {"gpio w8 read", "line 1: 'gpio' is not a record kind (mem, io, msr, smbus, pci, delay)"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Text);
    try {
      AssembleTable(C.Text);
      ADD_FAILURE() << "assembled";
    } catch (const TableTextError &Error) {
      EXPECT_EQ(std::string(Error.what()), C.Message);
    }
  }
}

// A small valid record to build broken tables from.
const Bytes kSmbusRead = {0x0C,    LE16(0x0008), 0xBA,    LE16(0x0F),
                          LE16(0), LE16(0),      LE16(0), NO_PARAM};

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Any whole record, whatever its op word, fields, tail and Flags bits, disassembles to text
// that assembles back to the same bytes: random records of every layout, the tail's
// ParamIndex often the "none" value (a Param op with param=none included).
TEST(TableText, EveryRecordThatDisassemblesAssemblesBack) {
  std::mt19937 Random(20251224);
  const auto Byte = [&] { return static_cast<uint8_t>(Random()); };
  const uint8_t kKinds[] = {RTBL_KIND_MEM | RTBL_ADDR_DIRECT,
                            RTBL_KIND_MEM | RTBL_ADDR_INDEX_DATA,
                            RTBL_KIND_IO | RTBL_ADDR_DIRECT,
                            RTBL_KIND_IO | RTBL_ADDR_INDEX_DATA,
                            RTBL_KIND_MSR,
                            RTBL_KIND_SMBUS,
                            RTBL_KIND_PCI,
                            RTBL_KIND_DELAY};
  // Op words near the named ones are the interesting ones: the Param op, bit 8, both sets.
  const uint16_t kOps[] = {0x0107, 0x0007, 0x00A0, 0x01A0, 0x0180, 0x0000, 0x0077, 0x01B7, 0x0100};
  for (int Round = 0; Round < 4000; Round++) {
    uint8_t Flags = kKinds[Random() % std::size(kKinds)];
    Flags |= Byte() & RTBL_FLAGS_WIDTH_MASK;
    if ((Flags & RTBL_FLAGS_KIND_MASK) != RTBL_KIND_MEM &&
        (Flags & RTBL_FLAGS_KIND_MASK) != RTBL_KIND_IO) {
      Flags |= Byte() & RTBL_FLAGS_ADDR_MASK;
    }
    Bytes Record(RtblRecordSize(Flags));
    for (uint8_t &B : Record) {
      B = Byte();
    }
    Record[0] = Flags;
    if (Random() % 2 == 0) {
      const uint16_t Op = kOps[Random() % std::size(kOps)];
      Record[1] = static_cast<uint8_t>(Op);
      Record[2] = static_cast<uint8_t>(Op >> 8);
    }
    const size_t Tail = Record.size() - 9;
    if (Random() % 2 == 0) {
      std::fill(Record.begin() + static_cast<long>(Tail),
                Record.begin() + static_cast<long>(Tail) + 4, 0xFF);
    }
    if (Random() % 2 == 0) {
      std::fill(Record.begin() + static_cast<long>(Tail) + 4, Record.end(), RTBL_RESERVED_FILL);
    }
    const std::string Line = DisassembleRecord(Record);
    SCOPED_TRACE(Line);
    try {
      EXPECT_EQ(AssembleTable(Line).Bytes, Record);
    } catch (const TableTextError &Error) {
      ADD_FAILURE() << Error.what();
    }
  }
  // The case that once failed: the Param op with no parameter index.
  Bytes Param = {0x4C, LE16(0x0107), 0xBA, LE16(0x000F), LE16(0), LE16(0), LE16(0), NO_PARAM};
  EXPECT_EQ(AssembleTable(DisassembleRecord(Param)).Bytes, Param) << DisassembleRecord(Param);
}

TEST(TableText, DisassemblyStopsAtARecordItCannotPlace) {
  struct Case {
    const char *Name;
    Bytes Table;
    const char *Error;
  };
  const Case kCases[] = {
      {"no kind", Join({kSmbusRead, {0x18, 0, 0}}),
       "offset 21: flags 0x18: kind bits 0x18 name no record kind"},
      {"io addressing 3", Join({kSmbusRead, {0x07}}),
       "offset 21: flags 0x07: io record with addressing 3 (only 1, direct, or 2, index/data, "
       "exist)"},
      {"mem addressing 0", Join({kSmbusRead, {0x80}}),
       "offset 21: flags 0x80: mem record with addressing 0 (only 1, direct, or 2, index/data, "
       "exist)"},
      {"cut short", Join({kSmbusRead, Bytes(kSmbusRead.begin(), kSmbusRead.end() - 1)}),
       "offset 21: 21-byte smbus record cut short: the table ends 20 bytes in, so its size is "
       "not a sum of whole records"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    Disassembly Result = DisassembleTable(C.Table);
    EXPECT_EQ(Result.Text, DisassembleRecord(kSmbusRead) + "\n");
    EXPECT_EQ(Result.Offset, 21u);
    EXPECT_EQ(Result.Error, C.Error);
  }
}

TEST(TableText, CheckerFindings) {
  Bytes Param = kSmbusRead;
  Param[1] = 0x07;  // Op 0x0107: the Param op in the low set
  Param[2] = 0x01;
  Bytes Idle = kSmbusRead;
  Idle[1] = 0x70;  // Op 0x0170: Write And Or in the high set, bit 8 no Param op there
  Idle[2] = 0x01;
  Bytes Address7 = kSmbusRead;
  Address7[3] = 0x5D;  // the MCU's 7-bit address in the 8-bit field
  Bytes ReadBitWrite = kSmbusRead;
  ReadBitWrite[1] = 0x07;  // Op 0x0007: Write And Or
  ReadBitWrite[3] = 0xBB;
  Bytes NoWidth = kSmbusRead;
  NoWidth[0] = 0xCC;
  Bytes Smbus32 = kSmbusRead;
  Smbus32[0] = 0x8C;
  const Bytes Msr = {0xC8, LE16(0x0008), LE32(0x1B), LE64(0ull), LE64(0ull), LE64(0ull), NO_PARAM};

  struct Expected {
    bool Error;
    uint32_t Offset;
    const char *Starts;
  };
  struct Case {
    const char *Name;
    Bytes Table;
    std::vector<Expected> Findings;
  };
  const Case kCases[] = {
      {"valid", Join({kSmbusRead, Msr}), {}},
      {"nothing under either set",
       Join({kSmbusRead, Idle}),
       {{false, 21, "offset 21: op 0x0170 does nothing under either op-code set"}}},
      {"7-bit SMBus address",
       Address7,
       {{false, 0,
         "offset 0: SMBus address addr8=0x5D fits 7 bits: addr8 is the 8-bit form, so this is "
         "7-bit device 0x2E with the read bit set; the 7-bit address 0x5D is addr8=0xBA"}}},
      {"read bit on a write",
       ReadBitWrite,
       {{false, 0,
         "offset 0: SMBus address addr8=0xBB has the read bit (bit 0) set on a write "
         "operation: the controller sends it as a read; the write form is addr8=0xBA"}}},
      {"empty", {}, {{true, 0, "the table is empty"}}},
      {"sizes do not add up",
       Join({kSmbusRead, {0x0C, 0x07}}),
       {{true, 21, "offset 21: 21-byte smbus record cut short"}}},
      {"no kind, rest unchecked",
       Join({kSmbusRead, {0x3C}, kSmbusRead}),
       {{true, 21, "offset 21: flags 0x3C: kind bits 0x3C name no record kind"},
        {true, 21, "offset 21: nothing from here on is checked (22 bytes)"}}},
      {"io addressing 0",
       {0x04},
       {{true, 0, "offset 0: flags 0x04: io record with addressing 0"},
        {true, 0, "offset 0: nothing from here on is checked (1 byte)"}}},
      {"Param op", Join({kSmbusRead, Param}), {{true, 21, "offset 21: the Param op"}}},
      {"width 0xC0, and none for an MSR record",
       Join({Msr, NoWidth}),
       {{false, 40, "offset 40: width code 0xC0 moves no data"}}},
      {"SMBus width 32", Smbus32, {{false, 0, "offset 0: an SMBus record of width 32"}}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    std::vector<TableFinding> Findings = CheckTable(C.Table);
    ASSERT_EQ(Findings.size(), C.Findings.size());
    for (size_t Index = 0; Index < Findings.size(); Index++) {
      EXPECT_EQ(Findings[Index].Error, C.Findings[Index].Error);
      EXPECT_EQ(Findings[Index].Offset, C.Findings[Index].Offset);
      EXPECT_TRUE(Findings[Index].Text.starts_with(C.Findings[Index].Starts))
          << Findings[Index].Text;
    }
  }
}

// What a run under one op-code set refuses (records idle under it) and warns of (SMBus
// addresses that are not the 8-bit form for that set's operation).
TEST(TableText, RunFindingsFollowTheRunsOpSet) {
  const AssembledTable Table = AssembleTable(
      "smbus w8 write-and-or addr8=0xBA cmd=0x0F and=0 or=0xA5\n"
      "pci w16 high:read-and bus=0 dev=0x1F fn=3 reg=0x0A and=0xFFFF\n"
      "delay low unit=us count=1\n"
      "smbus w8 read high:write-or addr8=0xBB cmd=0x10 or=1\n");
  std::vector<TableFinding> Low = CheckRun(Table.Bytes, RTBL_OP_SET_LOW);
  ASSERT_EQ(Low.size(), 1u);
  EXPECT_EQ(Low[0].Error, true);
  EXPECT_EQ(Low[0].Text,
            "offset 21: the pci record does nothing under the low op-code set of RtblRunTable "
            "(op 0x00A0 is code 0x0000 there): name a low-set operation, or run it with "
            "--checked");
  std::vector<TableFinding> High = CheckRun(Table.Bytes, RTBL_OP_SET_HIGH);
  ASSERT_EQ(High.size(), 3u);
  EXPECT_TRUE(High[0].Error && High[0].Offset == 0);
  EXPECT_TRUE(High[0].Text.ends_with("name a high:OPERATION, or run it without --checked"));
  EXPECT_EQ(High[1].Text,
            "offset 50: the delay record does nothing under the high op-code set of "
            "RtblRunTableChecked (op 0x0001 is code 0x0000 there)");
  EXPECT_FALSE(High[2].Error);
  EXPECT_TRUE(High[2].Text.starts_with("offset 65: SMBus address addr8=0xBB has the read bit"));
}

}  // namespace
}  // namespace mcufw
