// The width-coded port, PCI, memory and MSR primitives on the simulated board.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"
#include "Tests/Hw/PortTrace.h"
#include "Tests/TraceTable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the width-coded access functions on simulated machines and compares what reached the
// machine with what was asked for. The functions take no machine argument, so a test makes its
// machine current with ScopedMachine before the first access. It then reads back the logged
// accesses, the stored contents or the trace text. Writes trace address and value as the caller
// passed them, before narrowing to the width; the reads here trace nothing.
struct PciCase {
  const char *Name;
  uint8_t Device;
  uint8_t Function;
  uint16_t Register;
  uint8_t Width;
  const char *AddressWrite;  // the 0xCF8 access
  // Leaves out the direction letter and, for a write, the value, because the read and write tests
  // share the table and add their own.
  const char *DataAccess;    // the data-port access, as PortAccesses shows it
};

// Reads and writes of one configuration register: the configuration address drops register
// bits 11..8 and 1..0, the data port carries the byte lane, an oversized field carries.
constexpr PciCase kPciCases[] = {
    {"word at odd lane 2", 0x1F, 3, 0x0A, WIDTH_16, "w32 0CF8=8000FB08", "16 0CFE"},
    {"word at lane 0", 0x1F, 3, 0x20, WIDTH_16, "w32 0CF8=8000FB20", "16 0CFC"},
    {"odd word aligned down", 0x1F, 3, 0x0B, WIDTH_16, "w32 0CF8=8000FB08", "16 0CFE"},
    {"byte at lane 3", 0x1F, 3, 0x0B, WIDTH_8, "w32 0CF8=8000FB08", "8 0CFF"},
    {"dword ignores bits 1..0", 0x1F, 3, 0x0B, WIDTH_32, "w32 0CF8=8000FB08", "32 0CFC"},
    {"register 0x10C is 0x0C", 0, 0, 0x10C, WIDTH_32, "w32 0CF8=8000000C", "32 0CFC"},
    {"device 32 is bus 1 device 0", 32, 0, 0, WIDTH_32, "w32 0CF8=80010000", "32 0CFC"},
};

// For a word at register 0x0A, the address drops the low two bits to give 0x8000FB08, and lane 2
// moves the data port from 0xCFC to 0xCFE. At register 0x0B a byte uses lane 3, a word lane 2 and
// a dword lane 0.
TEST(PciAccess, ReadSelectsTheDwordThenReadsItsLane) {
  for (const PciCase &Case : kPciCases) {
    SCOPED_TRACE(Case.Name);
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    PciReadWidth(PciPackedAddress(0, Case.Device, Case.Function, Case.Register), Case.Width);
    // The whole list must match, so the order is checked too: the data port shows whichever dword
    // was selected last.
    EXPECT_THAT(hwtest::PortAccesses(Machine),
                ElementsAre(Case.AddressWrite, std::string("r") + Case.DataAccess));
  }
}

TEST(PciAccess, WriteSelectsTheDwordWritesItsLaneAndTracesThePackedAddress) {
  for (const PciCase &Case : kPciCases) {
    SCOPED_TRACE(Case.Name);
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    uint32_t Address = PciPackedAddress(0, Case.Device, Case.Function, Case.Register);
    PciWriteWidth(Address, 0x12345678, Case.Width);
    // The port gets the low bits that fit the width, 0x78 or 0x5678 of 0x12345678, logged with two
    // hex digits per byte.
    uint32_t Sent = Case.Width == WIDTH_8 ? 0x78 : Case.Width == WIDTH_16 ? 0x5678 : 0x12345678;
    unsigned Digits = Case.Width == WIDTH_8 ? 2 : Case.Width == WIDTH_16 ? 4 : 8;
    EXPECT_THAT(
        hwtest::PortAccesses(Machine),
        ElementsAre(Case.AddressWrite, fmt::format("w{}={:0{}X}", Case.DataAccess, Sent, Digits)));
    // The trace keeps the full value and the register's low bits: a byte written to register 0x0B
    // shows 000FB00B and 12345678.
    EXPECT_THAT(Machine.Trace(),
                ElementsAre(fmt::format("Reg = {:08X}, Data = 12345678  ", Address)));
  }
}

// Bus is shifted by 20, device by 15 and function by 12, then the register is added: 0xF8000 +
// 0x3000 + 0x0A is 0xFB00A. No field is masked, so function 8 gives 0x8000, the same as device 1.
TEST(PciAccess, PackedAddressIsASumWhoseOversizedFieldsCarry) {
  EXPECT_EQ(PciPackedAddress(0, 0x1F, 3, 0x0A), 0x000FB00Au);
  EXPECT_EQ(PciPackedAddress(0xFF, 31, 7, 0xFFF), 0x0FFFFFFFu);
  EXPECT_EQ(PciPackedAddress(0, 32, 0, 0), PciPackedAddress(1, 0, 0, 0));
  EXPECT_EQ(PciPackedAddress(0, 0, 8, 0), PciPackedAddress(0, 1, 0, 0));
  EXPECT_EQ(PciPackedAddress(0, 0, 0, 0x1000), PciPackedAddress(0, 0, 1, 0));
}

TEST(PciAccess, ReadsTheBoardsConfigurationSpace) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  uint32_t Smbus = PciPackedAddress(0, 0x1F, 3, 0);
  EXPECT_EQ(PciReadWidth(Smbus + 0x0A, WIDTH_16), 0x0C05u);
  EXPECT_EQ(PciReadWidth(Smbus + 0x0B, WIDTH_8), 0x0Cu);
  EXPECT_EQ(PciReadWidth(Smbus + 0x20, WIDTH_32), 0xEFA1u);
  EXPECT_EQ(PciReadWidth(PciPackedAddress(0, 5, 0, 0), WIDTH_16), 0xFFFFu);  // absent: all ones
}

struct PortCase {
  uint8_t Width;
  const char *Output;
};

TEST(IoAccess, WriteSendsTheLowBitsAndTracesPortAndValueAsPassed) {
  constexpr PortCase kCases[] = {
      {WIDTH_8, "w8 0080=34"}, {WIDTH_16, "w16 0080=1234"}, {WIDTH_32, "w32 0080=00001234"}};
  for (const PortCase &Case : kCases) {
    SCOPED_TRACE(Case.Output);
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    IoWriteWidth(0xABCD0080, 0x1234, Case.Width);  // only the low 16 bits name the port
    EXPECT_THAT(hwtest::PortAccesses(Machine), ElementsAre(Case.Output));
    EXPECT_THAT(Machine.Trace(), ElementsAre("Reg = ABCD0080, Data = 00001234  "));
  }
}

TEST(IoAccess, ReadHasTheWidthAskedAndZeroExtends) {
  constexpr PortCase kCases[] = {
      {WIDTH_8, "r8 0CFC"}, {WIDTH_16, "r16 0CFC"}, {WIDTH_32, "r32 0CFC"}};
  for (const PortCase &Case : kCases) {
    SCOPED_TRACE(Case.Output);
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    // Selects the dword through the machine itself, so the function under test makes just the
    // read. This write is logged too, hence the check of the last entry below.
    Machine.Out(0xCF8, 0x8000FB00, 32);  // the SMBus function's vendor and device IDs
    uint32_t Expected = Case.Width == WIDTH_8 ? 0x86 : Case.Width == WIDTH_16 ? 0x8086 : 0xA1238086;
    EXPECT_EQ(IoReadWidth(0xCFC, Case.Width), Expected);
    EXPECT_EQ(hwtest::PortAccesses(Machine).back(), Case.Output);
    EXPECT_THAT(Machine.Trace(), IsEmpty());
  }
}

TEST(MemAccess, EachWidthIsOneAccessOfThatWidth) {
  sim::BoardConfig Board = sim::DefaultBoard();
  sim::MemoryRegion Scratch{.Name = "scratch", .Base = 0x00100000, .Size = 16};
  Scratch.Bytes = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Board.Memory.push_back(Scratch);
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);

  EXPECT_EQ(MemReadWidth(0x00100000, WIDTH_8), 0x11u);
  EXPECT_EQ(MemReadWidth(0x00100000, WIDTH_16), 0x2211u);
  EXPECT_EQ(MemReadWidth(0x00100000, WIDTH_32), 0x44332211u);
  // Each write has a dword of its own, so the zero bytes left beside the value show how wide the
  // access was.
  MemWriteWidth(0x00100004, 0xAABBCCDD, WIDTH_8);
  MemWriteWidth(0x00100008, 0xAABBCCDD, WIDTH_16);
  MemWriteWidth(0x0010000C, 0xAABBCCDD, WIDTH_32);

  std::vector<std::string> Accesses;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    Accesses.push_back(Entry.Space + " " + Entry.Op + std::to_string(Entry.Width));
  }
  EXPECT_THAT(Accesses,
              ElementsAre("mem r8", "mem r16", "mem r32", "mem w8", "mem w16", "mem w32"));
  const std::vector<uint8_t> &Bytes = *Machine.MemoryBytes("scratch");
  // Skips the four bytes the reads used. The rest is little-endian: the word write of 0xAABBCCDD
  // leaves DD CC and two zeros.
  EXPECT_THAT(std::vector<uint8_t>(Bytes.begin() + 4, Bytes.end()),
              ElementsAre(0xDD, 0, 0, 0, 0xDD, 0xCC, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA));
  EXPECT_THAT(Machine.Trace(),
              ElementsAre("Reg = 00100004, Data = AABBCCDD  ", "Reg = 00100008, Data = AABBCCDD  ",
                          "Reg = 0010000C, Data = AABBCCDD  "));
}

TEST(NoWidth, MovesNoDataButPciSelectsAndWritesStillTrace) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Memory.push_back({.Name = "scratch", .Base = 0x00100000, .Size = 4, .Bytes = {1, 2, 3, 4}});
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);

  EXPECT_EQ(IoReadWidth(0xCFC, WIDTH_NONE), 0u);
  EXPECT_EQ(MemReadWidth(0x00100000, WIDTH_NONE), 0u);
  // Has to come before the PCI read, which logs an access even with no width.
  EXPECT_TRUE(Machine.IoLog().empty());
  // The dword is selected whatever the width, so 0xCF8 is written though no data port access
  // follows.
  EXPECT_EQ(PciReadWidth(PciPackedAddress(0, 0x1F, 3, 0x0A), WIDTH_NONE), 0u);
  EXPECT_THAT(hwtest::PortAccesses(Machine), ElementsAre("w32 0CF8=8000FB08"));

  IoWriteWidth(0x80, 0x55, WIDTH_NONE);
  MemWriteWidth(0x00100000, 0x55, WIDTH_NONE);
  PciWriteWidth(PciPackedAddress(0, 0x1F, 3, 0x40), 0x55, WIDTH_NONE);
  // The list still holds the selection made by the read above; of the three writes, the PCI one
  // alone adds an entry.
  EXPECT_THAT(hwtest::PortAccesses(Machine), ElementsAre("w32 0CF8=8000FB08", "w32 0CF8=8000FB40"));
  EXPECT_THAT(*Machine.MemoryBytes("scratch"), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(Machine.Trace(),
              ElementsAre("Reg = 00000080, Data = 00000055  ", "Reg = 00100000, Data = 00000055  ",
                          "Reg = 000FB040, Data = 00000055  "));
}

TEST(MsrAccess, WriteJoinsTheHalvesAndTracesSixteenDigits) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  // The low half is passed before the high half: 1 and 2 join as 2 << 32 | 1.
  MsrWrite64(0x8B, 1, 2);
  EXPECT_EQ(Machine.Msrs().at(0x8B), 0x0000000200000001u);
  EXPECT_THAT(Machine.Trace(), ElementsAre("Reg = 0000008B, Data = 0000000200000001  "));
  EXPECT_TRUE(Machine.Faults().empty());
}

// The write primitives compose their line from one format; the source lists the two texts it
// gives, and each is what the primitive traces.
TEST(HwTraceText, WriteLinesAreTheTable) {
  const std::vector<std::string> Table =
      tracetable::TraceTable("McuCmosGuardPei/Hw/PortMemAccess.cpp");
  // Stops the test before the table is indexed below, where entry 0 must be the 32-bit format and
  // entry 1 the 64-bit one.
  ASSERT_EQ(Table, (std::vector<std::string>{"Reg = %08X, Data = %08X  ",
                                             "Reg = %08X, Data = %016llX  "}));
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  IoWriteWidth(0x80, 0x55, WIDTH_8);
  MsrWrite64(0x8B, 1, 2);
  EXPECT_THAT(Machine.Trace(), ElementsAre(fmt::sprintf(Table[0], 0x80, 0x55),
                                           fmt::sprintf(Table[1], 0x8B, 0x0000000200000001ull)));
}

}  // namespace
