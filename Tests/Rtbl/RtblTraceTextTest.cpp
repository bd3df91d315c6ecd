// The engine composes its trace lines from words, so a search of its sources for a line such
// as "RTBL: Pci Read And Data : " finds it only in the tables of trace texts that the sources
// carry in comments. These tests read those tables from the sources and hold them to what the
// handlers trace, so neither can change without the other.
#include <cstdio>
#include <set>
#include <sstream>

#include "Tests/Rtbl/RtblTestFixture.h"
#include "Tests/TraceTable.h"

namespace rtbl_test {
namespace {

std::set<std::string> Starting(const std::vector<std::string> &Texts, const std::string &Prefix) {
  std::set<std::string> Out;
  for (const std::string &Text : Texts) {
    if (Text.rfind(Prefix, 0) == 0) {
      Out.insert(Text);
    }
  }
  return Out;
}

template <typename... Values>
std::string Printed(const std::string &Format, Values... Arguments) {
  char Text[128];
  std::snprintf(Text, sizeof Text, Format.c_str(), Arguments...);
  return Text;
}

TEST(RtblTraceText, OpLinesAreTheTable) {
  const std::set<std::string> Table =
      Starting(tracetable::TraceTable("McuCmosGuardPei/Rtbl/RtblOp.cpp"), "RTBL: ");
  std::set<std::string> Traced;
  const uint64_t Params[] = {0};
  for (Bytes (*Fixture)() : {IoDirectRead, IoIndexRead, MemDirectRead, MemIndexRead, PciClassProbe,
                             MsrRead, SmbusMcuWrite}) {
    for (uint16_t Code : {0x005, 0x006, 0x007, 0x107, 0x008, 0x009, 0x00A, 0x00B}) {
      FakeHardware Fresh;
      ScopedFake Use(Fresh);
      Bytes Record = Fixture();
      PutOp(Record, Code);
      Put32(Record, RtblParamIndexOffset(Record.size()), 0);
      uint32_t At = 0;
      RtblExecuteRecord(Record.data(), &At, RTBL_OP_SET_LOW, nullptr, Params);
      for (const std::string &Piece : Fresh.Trace) {
        if (Piece.rfind("RTBL: ", 0) == 0) {
          Traced.insert(Piece);
        }
      }
    }
  }
  EXPECT_EQ(Table.size(), 43u);
  EXPECT_EQ(Traced, Table);
}

TEST(RtblTraceText, ValueLinesAreTheTable) {
  const std::vector<std::string> Table = tracetable::TraceTable("McuCmosGuardPei/Rtbl/RtblOp.cpp");
  const std::set<std::string> Formats = Starting(Table, "Data = ");
  ASSERT_EQ(Formats.size(), 2u);
  const std::string Narrow = "Data = %08X, GetValue = %08X";
  const std::string Msr = "Data = %016llX, GetValue = %016llX";
  EXPECT_EQ(Formats, (std::set<std::string>{Narrow, Msr}));

  FakeHardware Fresh;
  ScopedFake Use(Fresh);
  Fresh.Io[0x80] = 0x5A;
  Fresh.Msr[0x1A0] = 0x123456789ABCDEF0ull;
  Bytes Io = IoDirectRead();
  Put32(Io, offsetof(RTBL_IO_RECORD, Expected), 0x5B);
  Bytes Model = MsrRead();
  Put64(Model, offsetof(RTBL_MSR_RECORD, AndMask), ~0ull);
  Put64(Model, offsetof(RTBL_MSR_RECORD, Expected), 0xFEDCBA9876543210ull);
  uint32_t At = 0;
  RtblExecuteRecord(Io.data(), &At, RTBL_OP_SET_LOW, nullptr);
  At = 0;
  RtblExecuteRecord(Model.data(), &At, RTBL_OP_SET_LOW, nullptr);
  EXPECT_THAT(Fresh.Trace, ::testing::Contains(Printed(Narrow, 0x5A, 0x5B)));
  EXPECT_THAT(Fresh.Trace,
              ::testing::Contains(Printed(Msr, 0x123456789ABCDEF0ull, 0xFEDCBA9876543210ull)));
}

TEST(RtblTraceText, DelayLinesAreTheTable) {
  const std::vector<std::string> Table =
      tracetable::TraceTable("McuCmosGuardPei/Rtbl/RtblDelay.cpp");
  ASSERT_EQ(Table.size(), 3u);
  for (uint8_t Unit = RTBL_DELAY_UNIT_US; Unit <= RTBL_DELAY_UNIT_S; Unit++) {
    FakeHardware Fresh;
    ScopedFake Use(Fresh);
    Bytes Record = DelayRecord(Unit, 0, 0x0001);
    uint32_t At = 0;
    RtblExecuteDelay(Record.data(), &At, RTBL_OP_SET_LOW);
    EXPECT_EQ(Fresh.Trace, Lines{Printed(Table[Unit - RTBL_DELAY_UNIT_US], 0)});
  }
}

}  // namespace
}  // namespace rtbl_test
