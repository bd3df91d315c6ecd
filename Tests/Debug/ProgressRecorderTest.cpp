// DebugMessage and the boot-progress recorder on the simulated board: entry detection, the GUID
// digest, the clock stamp, the history in CMOS, and exactly which port accesses happen.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Debug/ProgressRecorder.h"
#include "Sim/Board.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace debugtest {
namespace {

// Slot n as nine CMOS addresses in copy order: five digest bytes, the aux byte, three stamp
// bytes. Slot 0's aux byte is 0xCF, outside its 8-byte run.
std::array<uint8_t, 9> SlotAddresses(unsigned Slot) {
  const uint8_t Base = static_cast<uint8_t>(0xA0 + 8 * Slot);
  const uint8_t Aux = static_cast<uint8_t>(Slot == 0 ? 0xCF : 0xCF + 0x10 * Slot);
  return {Base,
          static_cast<uint8_t>(Base + 1),
          static_cast<uint8_t>(Base + 2),
          static_cast<uint8_t>(Base + 3),
          static_cast<uint8_t>(Base + 4),
          Aux,
          static_cast<uint8_t>(Base + 5),
          static_cast<uint8_t>(Base + 6),
          static_cast<uint8_t>(Base + 7)};
}

using Slot = std::array<uint8_t, 9>;

// A board with the clock at 07/04 09:05 and every extended CMOS byte set to a pattern, so that
// a byte the recorder did not write keeps its pattern.
sim::BoardConfig RecorderBoard() {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Rtc = {2023, 7, 4, 9, 5, 0};
  for (unsigned Index = 0; Index < 128; Index++) {
    Board.CmosExtended[Index] = static_cast<uint8_t>(0x80 + Index);  // byte 0xNN holds 0xNN
  }
  return Board;
}

struct Recorder {
  explicit Recorder(const sim::BoardConfig &Board) : Machine(Board), Use(Machine) {}

  uint8_t Cmos(uint8_t Address) const { return Machine.GetCmos().Get(Address); }
  void SetCmos(uint8_t Address, uint8_t Value) { Machine.GetCmos().Set(Address, Value); }
  Slot ReadSlot(unsigned Index) const {
    Slot Out{};
    const auto Addresses = SlotAddresses(Index);
    for (size_t Byte = 0; Byte < Out.size(); Byte++) {
      Out[Byte] = Cmos(Addresses[Byte]);
    }
    return Out;
  }
  // Port accesses at the RTC and CMOS ports, as (op, port, value).
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> ClockPortAccesses() const {
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> Out;
    for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
      if (Entry.Space == "io" && Entry.Address >= 0x70 && Entry.Address <= 0x73) {
        Out.emplace_back(Entry.Op, Entry.Address, Entry.Value);
      }
    }
    return Out;
  }
  // The extended-bank writes, as (address, value), in order.
  std::vector<std::pair<uint8_t, uint8_t>> CmosWrites() const {
    std::vector<std::pair<uint8_t, uint8_t>> Out;
    uint8_t Index = 0;
    for (const auto &[Op, Port, Value] : ClockPortAccesses()) {
      if (Port == 0x72) {
        Index = static_cast<uint8_t>(Value);
      } else if (Port == 0x73 && Op == "w") {
        Out.emplace_back(Index, static_cast<uint8_t>(Value));
      }
    }
    return Out;
  }

  sim::Machine Machine;
  sim::ScopedMachine Use;
};

constexpr const char *kGuidText = "[12345678-9ABC-DEF0-1122-334455667788]";
// 0x12 + 0x34 + ... + 0x88 over the sixteen bytes, modulo 256.
constexpr uint8_t kGuidSum = 0x9C;

TEST(ProgressRecorder, EntryPatterns) {
  struct Row {
    const char *Text;
    bool Module;
    bool Core;
  };
  const Row Rows[] = {
      {"abc.entry(x", true, false},
      {"abc.EnTrY(", true, false},
      {".ENTRY(", true, false},
      {"abc.ENTRY", false, false},
      {".ENTRY (", false, false},
      {"abc,ENTRY(", false, false},  // "." matches only itself
      {"PeiCore.Entry(", true, true},
      {"xPEICORE.ENTRY(y", true, true},
      {"PEICORE .ENTRY(", true, false},
      {"PEICORE.ENTRY", false, false},
      {"..ENTRY((", true, false},  // a mismatch restarts one position later
      {"", false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    const uint32_t Length = static_cast<uint32_t>(std::string(R.Text).size());
    EXPECT_EQ(TextHasModuleEntry(R.Text, Length), R.Module);
    EXPECT_EQ(TextHasCoreEntry(R.Text, Length), R.Core);
  }
  // Positions past 255 are searched too (an 8-bit position would wrap and never end).
  const std::string Long = std::string(300, 'x') + ".Entry(";
  EXPECT_TRUE(TextHasModuleEntry(Long.c_str(), static_cast<uint32_t>(Long.size())));
  EXPECT_FALSE(TextHasCoreEntry(Long.c_str(), static_cast<uint32_t>(Long.size())));
  // Only the first Length characters count, so no comparison reads past them.
  EXPECT_FALSE(TextHasModuleEntry("a.ENTRY(", 7));
  EXPECT_TRUE(TextHasModuleEntry("a.ENTRY(", 8));
}

TEST(ProgressRecorder, TextsWithoutEntryTouchNoHardware) {
  Recorder R(RecorderBoard());
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, nullptr), TRUE);
  EXPECT_TRUE(R.Machine.Trace().empty());  // a null format is not even handed on
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "abc.ENTRY [%a]\n", "x"), FALSE);
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, ".ENTRY (%d", 5), FALSE);
  // ".ENTRY(" beyond the 254 characters that fit is cut off before the search.
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "%254a.ENTRY(", ""), FALSE);
  EXPECT_TRUE(R.ClockPortAccesses().empty());
  EXPECT_TRUE(R.Machine.IoLog().empty());
  ASSERT_EQ(R.Machine.Trace().size(), 3u);
  EXPECT_EQ(R.Machine.Trace()[0], "abc.ENTRY [x]\r\n");
  EXPECT_EQ(R.Machine.Trace()[2], std::string(254, ' '));
}

TEST(ProgressRecorder, ModuleEntryRecordsDigestStampAndClears) {
  for (const std::string Guid : {kGuidText, "[12345678-9abc-def0-1122-334455667788]"}) {
    SCOPED_TRACE(Guid);
    Recorder R(RecorderBoard());
    const std::string Text = "PeimX.Entry(" + Guid + ")";
    EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "%a\n", Text.c_str()), TRUE);
    ASSERT_EQ(R.Machine.Trace().size(), 1u);
    EXPECT_EQ(R.Machine.Trace()[0], "PeimX.Entry(" + Guid + ")\r\n");

    // Digest, then stamp (07/04 09:05 packs to 0x07, 0x22, 0x45), then the clear list, and
    // nothing else: no history, and 0xCF is never written.
    std::vector<std::pair<uint8_t, uint8_t>> Expected = {
        {0xA0, 0x12},     {0xA1, 0x34}, {0xA2, 0x56}, {0xA3, 0x78},
        {0xA4, kGuidSum}, {0xA5, 0x07}, {0xA6, 0x22}, {0xA7, 0x45}};
    for (unsigned Address = 0xC0; Address <= 0xCE; Address++) {
      Expected.emplace_back(static_cast<uint8_t>(Address), 0);
    }
    Expected.emplace_back(0x90, 0);
    Expected.emplace_back(0x91, 0);
    EXPECT_EQ(R.CmosWrites(), Expected);
    EXPECT_EQ(R.Cmos(0xCF), 0xCF);
    EXPECT_EQ(R.Cmos(0x98), 0x98);  // history untouched

    // The clock is read register by register with the bare index, 0x70 then 0x71.
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> ClockReads;
    for (const auto &Access : R.ClockPortAccesses()) {
      if (std::get<1>(Access) <= 0x71) {
        ClockReads.push_back(Access);
      }
    }
    const std::vector<std::tuple<std::string, uint64_t, uint64_t>> ExpectedReads = {
        {"w", 0x70, 0x08}, {"r", 0x71, 0x07}, {"w", 0x70, 0x07}, {"r", 0x71, 0x04},
        {"w", 0x70, 0x04}, {"r", 0x71, 0x09}, {"w", 0x70, 0x02}, {"r", 0x71, 0x05}};
    EXPECT_EQ(ClockReads, ExpectedReads);
  }
}

TEST(ProgressRecorder, GuidRenderedByTheFormatter) {
  Recorder R(RecorderBoard());
  const EFI_GUID Guid = {
      0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "Loading PEIM at 0x%08X Entry(0x%p) [%g]\n", 0x1000u,
                         0x2000u, &Guid),
            FALSE);  // "Entry(" without the dot
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "PEIM.ENTRY( [%g]\n", &Guid), TRUE);
  const Slot Expected = {0x12, 0x34, 0x56, 0x78, kGuidSum, 0xCF, 0x07, 0x22, 0x45};
  EXPECT_EQ(R.ReadSlot(0), Expected);
}

TEST(ProgressRecorder, ClockStamp) {
  struct Row {
    sim::RtcTime Time;
    std::array<uint8_t, 4> Values;
    std::array<uint8_t, 3> Stamp;
  };
  const Row Rows[] = {
      {{2023, 7, 4, 9, 5, 0}, {7, 4, 9, 5}, {0x07, 0x22, 0x45}},
      {{2099, 12, 31, 23, 59, 30}, {12, 31, 23, 59}, {0x0C, 0xFD, 0xFB}},
      {{2000, 1, 1, 0, 0, 0}, {1, 1, 0, 0}, {0x01, 0x08, 0x00}},
      {{2024, 2, 29, 4, 0, 0}, {2, 29, 4, 0}, {0x02, 0xE9, 0x00}},
  };
  for (const Row &Case : Rows) {
    sim::BoardConfig Board = RecorderBoard();
    Board.Rtc = Case.Time;
    Recorder R(Board);
    std::array<uint8_t, 4> Values{};
    RtcReadStamp(Values.data());
    EXPECT_EQ(Values, Case.Values);
    std::array<uint8_t, 3> Stamp{};
    ProgressPackStamp(Values.data(), Stamp.data());
    EXPECT_EQ(Stamp, Case.Stamp);
  }
}

TEST(ProgressRecorder, HistoryFromFirstUseThroughRotation) {
  sim::BoardConfig Board = RecorderBoard();
  Board.CmosExtended[0x98 - 0x80] = 0;     // history not set up
  Board.CmosExtended[0x99 - 0x80] = 0x55;  // whatever count: set-up resets it
  Recorder R(Board);
  const Slot Initial = R.ReadSlot(0);

  // Five core entries, each with its own GUID: A1..., B1..., and so on.
  std::vector<Slot> Recorded;
  const std::pair<uint8_t, uint8_t> ExpectedHistory[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 3}};
  for (unsigned Entry = 0; Entry < 5; Entry++) {
    const uint8_t Tag = static_cast<uint8_t>(0xA1 + 0x10 * Entry);
    const EFI_GUID Guid = {0x01010101u * Tag, 0, 0, {}};
    EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "PeiCore.Entry([%g])\n", &Guid), TRUE);
    // Slot 0's aux byte is never written by the recorder, but it travels with every archive.
    R.SetCmos(0xCF, Tag);
    EXPECT_EQ(std::make_pair(R.Cmos(0x98), R.Cmos(0x99)), ExpectedHistory[Entry]) << Entry;
    Slot Now = R.ReadSlot(0);
    EXPECT_EQ(Now[0], Tag);
    Recorded.push_back(Now);
  }
  // Entry 1 set the history up and copied nothing; entries 2..4 filled slots 1..3 with what
  // slot 0 held; entry 5 dropped the oldest.
  EXPECT_EQ(R.ReadSlot(1), Recorded[1]);
  EXPECT_EQ(R.ReadSlot(2), Recorded[2]);
  EXPECT_EQ(R.ReadSlot(3), Recorded[3]);
  EXPECT_NE(R.ReadSlot(1), Initial);
  EXPECT_EQ(R.ReadSlot(1)[5], 0xB1);  // aux byte of entry 2's slot 0
}

TEST(ProgressRecorder, HistoryStatesOfOneCoreEntry) {
  // What one core entry does to the history in each state, with slot n's bytes tagged 0x10 * n
  // + byte index so every copy shows where it came from.
  struct Row {
    const char *Name;
    uint8_t Valid;
    uint8_t Count;
    uint8_t CountAfter;
    std::array<int, 4> SourceOf;  // which slot's old bytes each slot holds after; -1: new
  };
  const Row Rows[] = {
      {"not set up", 0, 2, 0, {-1, 1, 2, 3}}, {"count 0", 1, 0, 1, {-1, 0, 2, 3}},
      {"count 1", 1, 1, 2, {-1, 1, 0, 3}},    {"count 2", 7, 2, 3, {-1, 1, 2, 0}},
      {"full", 1, 3, 3, {-1, 2, 3, 0}},       {"count 0xFF", 1, 0xFF, 0xFF, {-1, 2, 3, 0}},
  };
  for (const Row &Case : Rows) {
    SCOPED_TRACE(Case.Name);
    sim::BoardConfig Board = RecorderBoard();
    for (unsigned S = 0; S < 4; S++) {
      const auto Addresses = SlotAddresses(S);
      for (unsigned Byte = 0; Byte < 9; Byte++) {
        Board.CmosExtended[Addresses[Byte] - 0x80] = static_cast<uint8_t>(0x10 * S + Byte);
      }
    }
    Board.CmosExtended[0x98 - 0x80] = Case.Valid;
    Board.CmosExtended[0x99 - 0x80] = Case.Count;
    Recorder R(Board);
    std::array<Slot, 4> Before;
    for (unsigned S = 0; S < 4; S++) {
      Before[S] = R.ReadSlot(S);
    }
    EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "PEICORE.ENTRY(%a)", kGuidText), TRUE);
    EXPECT_EQ(R.Cmos(0x98), Case.Valid == 0 ? 1 : Case.Valid);
    EXPECT_EQ(R.Cmos(0x99), Case.CountAfter);
    for (unsigned S = 1; S < 4; S++) {
      EXPECT_EQ(R.ReadSlot(S), Before[Case.SourceOf[S]]) << "slot " << S;
    }
    const Slot NewSlot0 = {0x12, 0x34, 0x56, 0x78, kGuidSum, Before[0][5], 0x07, 0x22, 0x45};
    EXPECT_EQ(R.ReadSlot(0), NewSlot0);
  }
}

TEST(ProgressRecorder, ModuleEntryDoesNotArchive) {
  sim::BoardConfig Board = RecorderBoard();
  Board.CmosExtended[0x98 - 0x80] = 1;
  Board.CmosExtended[0x99 - 0x80] = 1;
  Recorder R(Board);
  const Slot Slot1 = R.ReadSlot(1);
  const Slot Slot2 = R.ReadSlot(2);
  EXPECT_EQ(DebugMessage(DEBUG_LEVEL_ALL, "PEICORE .ENTRY(%a)", kGuidText), TRUE);
  EXPECT_EQ(R.Cmos(0x99), 1);
  EXPECT_EQ(R.ReadSlot(1), Slot1);
  EXPECT_EQ(R.ReadSlot(2), Slot2);
  EXPECT_EQ(R.ReadSlot(0)[0], 0x12);
}

// The digest of texts that hold no well-formed bracketed GUID: every read stays inside the
// first Length characters (the text sits in a heap block of exactly that size, so ASan sees
// any read beyond it), and bytes the walk does not reach stay 0.
TEST(ProgressRecorder, DigestOfTextsWithoutAGuid) {
  struct Row {
    const char *Name;
    std::string Text;
    std::array<uint8_t, 5> Digest;
  };
  const Row Rows[] = {
      {"well formed", std::string("x") + kGuidText + "y", {0x12, 0x34, 0x56, 0x78, kGuidSum}},
      {"no bracket", "PEIM.ENTRY(12345678-9ABC-DEF0-1122-334455667788)", {0, 0, 0, 0, 0}},
      {"no closing bracket 37 later", "[12345678-9ABC-DEF0-1122-33445566778]x", {0, 0, 0, 0, 0}},
      {"closing bracket just past the text",
       "[12345678-9ABC-DEF0-1122-334455667788",
       {0, 0, 0, 0, 0}},
      {"first pair 37 apart wins",
       std::string("[ab] ") + kGuidText,
       {0x12, 0x34, 0x56, 0x78, kGuidSum}},
      // 36 hexadecimal digits, no dashes: the sixteen bytes are the first 32 digits.
      {"no dashes", "[0123456789ABCDEF0123456789ABCDEF0123]", {0x01, 0x23, 0x45, 0x67, 0x80}},
      // Non-hexadecimal characters count as digit 0.
      {"not hexadecimal",
       "[1G345678-9ABC-DEF0-1122-33445566778Z]",
       {0x10, 0x34, 0x56, 0x78, static_cast<uint8_t>(kGuidSum - 0x02 - 0x08)}},
      // A dash after every pair uses the 36 characters up in twelve bytes; the walk stops at
      // the bracket and never reads the digits after it.
      {"dash after every pair",
       "[12-34-56-78-9A-BC-DE-F0-11-22-33-44-]FFFFFFFFFFFF",
       {0x12, 0x34, 0x56, 0x78,
        static_cast<uint8_t>(0x12 + 0x34 + 0x56 + 0x78 + 0x9A + 0xBC + 0xDE + 0xF0 + 0x11 + 0x22 +
                             0x33 + 0x44)}},
      {"all dashes", "[------------------------------------]", {0, 0, 0, 0, 0}},
  };
  for (const Row &Case : Rows) {
    SCOPED_TRACE(Case.Name);
    const std::vector<char> Text(Case.Text.begin(), Case.Text.end());  // no terminator
    std::array<uint8_t, 5> Digest;
    Digest.fill(0xEE);
    ProgressGuidDigest(Text.data(), static_cast<uint32_t>(Text.size()), Digest.data());
    EXPECT_EQ(Digest, Case.Digest);
  }
}

TEST(ProgressRecorder, HexDigitValue) {
  const std::pair<char, int> Rows[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10},
                                       {'f', 15}, {'G', -1}, {'g', -1}, {'-', -1}, {'/', -1},
                                       {':', -1}, {'@', -1}, {'`', -1}, {0, -1}};
  for (const auto &[Character, Expected] : Rows) {
    uint8_t Value = 0x77;
    HexDigitValue(Character, &Value);
    EXPECT_EQ(Value, Expected < 0 ? 0x77 : Expected) << Character;
  }
}

}  // namespace
}  // namespace debugtest
