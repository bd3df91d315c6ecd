// mcufw message: texts through McuCmosGuardPei's own DebugMessage on the board, and the history
// they leave in the CMOS file as mcufw cmos reads it back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

using McufwMessage = McufwRun;

struct Module {
  const char *Name;
  const char *Guid;
};
constexpr Module kCore = {"PeiCore", "52C05B14-0B98-496C-BC3B-04B50211D680"};
constexpr Module kModules[] = {
    {"McuCmosGuardPei", "12FAFB62-CADB-40F6-AF37-75F70986566E"},
    {"McuSetupPei", "7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7"},
    {"PlatformPei", "222C386D-5ABC-4FB4-B124-FBB82488ACF4"},
    {"MemoryInitPei", "3B42EF57-16D3-44CB-8632-9FDB06B41451"},
    {"CpuPei", "01359D99-9446-456D-ADA4-50A711C03ADA"},
};

// One argument for the shell: the module-entry announcement, quoted.
std::string Entry(const char *Prefix, const Module &M) {
  return fmt::format("'{}.ENTRY([{}])'", Prefix, M.Guid);
}

// Boot b (0..4): the core's entry, then module b's. Boots are an hour apart.
TEST_F(McufwMessage, FourCoreEntriesFillTheHistoryAndAFifthRotatesIt) {
  std::string Texts;
  std::string Names = fmt::format(" --guid {}={}", kCore.Name, kCore.Guid);
  for (const Module &M : kModules) {
    Texts += fmt::format(" {} {}", Entry("PEICORE", kCore), Entry(M.Name, M));
    Names += fmt::format(" --guid {}={}", M.Name, M.Guid);
  }
  ToolRun R = Mcu("message --json --gap 3600 --cmos " + File("field.cmos") + Texts);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Run = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Run["messages"].size(), 10u);

  // History state after each core entry: set up, then one slot more each time, then rotating.
  const char *kStates[][2] = {
      {"0x01", "0x00"}, {"0x01", "0x01"}, {"0x01", "0x02"}, {"0x01", "0x03"}, {"0x01", "0x03"}};
  for (size_t Boot = 0; Boot < 5; Boot++) {
    SCOPED_TRACE("boot " + std::to_string(Boot));
    const nlohmann::json &Core = Run["messages"][2 * Boot];
    const nlohmann::json &Module = Run["messages"][2 * Boot + 1];
    EXPECT_TRUE(Core["recorded"]);
    EXPECT_TRUE(Core["core_entry"]);
    EXPECT_TRUE(Module["recorded"]);
    EXPECT_FALSE(Module["core_entry"]);
    EXPECT_EQ(Core["before"]["history_valid"], Boot == 0 ? "0x00" : "0x01");
    EXPECT_EQ(Core["after"]["history_valid"], kStates[Boot][0]);
    EXPECT_EQ(Core["after"]["history_count"], kStates[Boot][1]);
    // A core entry writes the history header, copies a slot (not the first time), then writes
    // digest, stamp and the 17 entry clear bytes; a module entry only the last three.
    EXPECT_EQ(Core["cmos_writes"].size(), (Boot == 0 ? 2 : Boot < 4 ? 10 : 27) + 25u);
    EXPECT_EQ(Module["cmos_writes"].size(), 25u);
    EXPECT_EQ(Module["after"]["slots"][0]["hour"], 9 + Boot);
    const char *kHistory[] = {
        ("the history set up (valid 0x98 := 0x01, count 0x99 := 0x00), nothing moved: there is "
         "no earlier boot to keep"),
        "slot 0 moved into history slot 1 (count 0x99 := 0x01)",
        "slot 0 moved into history slot 2 (count 0x99 := 0x02)",
        "slot 0 moved into history slot 3 (count 0x99 := 0x03)",
        "the full history rotated: slots 2 and 3 moved into slots 1 and 2, slot 0 into slot 3"};
    EXPECT_EQ(Core["history_change"], kHistory[Boot]);
    EXPECT_TRUE(Module["history_change"].is_null());
  }
  // Every "recorded" is backed by the writes listed beside it: slot 0's digest and stamp were
  // written with the bytes the slot holds afterwards.
  for (const nlohmann::json &M : Run["messages"]) {
    std::map<std::string, std::string> Written;
    for (const nlohmann::json &W : M["cmos_writes"]) {
      Written[W["address"]] = W["value"].get<std::string>().substr(2);
    }
    const std::string Slot0 = fmt::format(
        "{} {} {} {} {} {} {} {}", Written["0xA0"], Written["0xA1"], Written["0xA2"],
        Written["0xA3"], Written["0xA4"], Written["0xA5"], Written["0xA6"], Written["0xA7"]);
    EXPECT_EQ(Slot0, M["after"]["slots"][0]["digest"].get<std::string>() + " " +
                         M["after"]["slots"][0]["stamp"].get<std::string>());
  }

  // The file, read back: the latest entry in slot 0, the modules entered before the last
  // three core entries in slots 1 to 3, oldest first, each named by its GUID.
  R = Mcu("cmos --json " + File("field.cmos") + Names);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Area = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Area["history_count"], "0x03");
  const size_t kSlotModule[] = {4, 1, 2, 3};
  const char *kRoles[] = {"latest module entry", "history, oldest", "history", "history, newest"};
  for (size_t Slot = 0; Slot < 4; Slot++) {
    SCOPED_TRACE("slot " + std::to_string(Slot));
    const nlohmann::json &S = Area["slots"][Slot];
    const Module &M = kModules[kSlotModule[Slot]];
    EXPECT_EQ(S["modules"], nlohmann::json::parse(std::string(R"([{"name":")") + M.Name +
                                                  R"(","guid":")" + M.Guid + R"("}])"));
    EXPECT_EQ(S["role"], kRoles[Slot]);
    EXPECT_TRUE(S["record"]);
    EXPECT_EQ(S["hour"], 9 + kSlotModule[Slot]) << "the stamp of that module's boot";
    EXPECT_EQ(S["minute"], 26);
  }
}

TEST_F(McufwMessage, WhatEachTextDid) {
  const std::string Long = std::string(260, '-') + ".ENTRY([" + kModules[0].Guid + "])";
  struct Case {
    std::string Text;
    bool Recorded;
    bool Core;
    bool Cut;
  };
  const Case kCases[] = {
      {"abc.entry(x", true, false, false},
      {"abc.ENTRY", false, false, false},
      {"50% done, %s %n", false, false, false},  // taken as text, not as conversions
      {"PEICORE .ENTRY(x", true, false, false},
      {"PeiCore.Entry(x", true, true, false},
      {Long, false, false, true},  // the announcement lies past what the recorder sees
  };
  std::string Arguments;
  for (const Case &C : kCases) {
    Arguments += " '" + C.Text + "'";
  }
  ToolRun R = Mcu("message --json" + Arguments);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Run = nlohmann::json::parse(R.Out);
  for (size_t Index = 0; Index < std::size(kCases); Index++) {
    const Case &C = kCases[Index];
    const nlohmann::json &M = Run["messages"][Index];
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(M["text"], C.Text);
    EXPECT_EQ(M["recorded"], C.Recorded);
    EXPECT_EQ(M["core_entry"], C.Core);
    EXPECT_EQ(M["cut"], C.Cut);
    if (!C.Recorded) {
      EXPECT_EQ(M["cmos_accesses"], 0) << "a dropped text touches no CMOS and no clock";
      EXPECT_EQ(M["before"], M["after"]);
    }
  }

  // The text form shows each slot that changed, slot 0 (the latest entry) included, and the
  // whole history after the last text.
  R = Mcu(std::string("message ") + Entry(kModules[0].Name, kModules[0]));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("  recorded: a module entry in slot 0\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("  slot 0 before  00 00 00 00 00  00   00 00 00  empty\n"
                       "         after   12 FA FB 62 E9  00   03 72 5A  03-14 09:26  "
                       "McuCmosGuardPei (12FAFB62-CADB-40F6-AF37-75F70986566E)\n"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("\n  0     latest module entry   12 FA FB 62 E9  00   03 72 5A  03-14 "
                       "09:26  McuCmosGuardPei (12FAFB62-CADB-40F6-AF37-75F70986566E)\n"),
            std::string::npos)
      << R.Out;

  // Without the extended bank the recorder's writes go nowhere: nothing is claimed recorded or
  // moved, and the run fails.
  Write("no-bank.json", R"({"faults": {"cmos_extended_missing": true}})");
  R = Mcu("message --board " + File("no-bank.json") + " 'PEICORE.ENTRY(x'");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_NE(R.Out.find("Unclaimed accesses"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("taken for a core entry, but NOT recorded"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("first the history NOT moved"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("recorded: a"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("moved into"), std::string::npos) << R.Out;
  R = Mcu("message --json --board " + File("no-bank.json") + " 'abc.entry(x'");
  const nlohmann::json NoBank = nlohmann::json::parse(R.Out);
  EXPECT_TRUE(NoBank["messages"][0]["returned"]);
  EXPECT_FALSE(NoBank["messages"][0]["recorded"]);
}

// Boots in a row: the history a field board carries goes through every boot (the two modules
// announce no entry of their own), and the clock runs on across the boots and their gaps.
TEST_F(McufwMessage, BootsInARowCarryTheCmosAndTheClock) {
  ToolRun R = Mcu("message --cmos " + File("board.cmos") + " " + Entry("PEICORE", kCore) + " " +
                  Entry("PEICORE", kCore) + " " + Entry(kModules[0].Name, kModules[0]));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const std::string Left = Slurp(File("board.cmos"));

  R = Mcu("boot --boots 3 --gap 3600 --json --cmos " + File("board.cmos") + " --io-log " +
          File("io.jsonl"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Run = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Run["boots"].size(), 3u);
  EXPECT_EQ(Run["result"], "pass");
  uint64_t PreviousEnd = 0;
  for (const nlohmann::json &Boot : Run["boots"]) {
    EXPECT_EQ(Boot["result"], "pass");
    EXPECT_EQ(Boot["cmos_progress"]["before"]["history_count"], "0x01");
    EXPECT_EQ(Boot["cmos_progress"]["after"], Boot["cmos_progress"]["before"]);
    EXPECT_EQ(Boot["mcu"]["0x0F"]["before"], "0x01") << "every boot starts from power-on";
    const uint64_t End = Boot["virtual_time_ns"];
    EXPECT_GT(End, PreviousEnd + (PreviousEnd == 0 ? 0 : 3'600'000'000'000u));
    PreviousEnd = End;
  }

  EXPECT_EQ(Run["history"]["history_count"], "0x01");

  // The file: the same progress area, and the clock two hours on (09:26 -> 11:26 on 03-14).
  const std::string Saved = Slurp(File("board.cmos"));
  ASSERT_EQ(Saved.size(), 256u);
  EXPECT_EQ(Saved.substr(0x90), Left.substr(0x90));
  EXPECT_EQ(static_cast<uint8_t>(Saved[0x04]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(Saved[0x02]), 0x26);
  EXPECT_EQ(static_cast<uint8_t>(Saved[0x07]), 0x14);

  // The I/O log holds the boots in order, each after a "boot" line.
  size_t Markers = 0;
  for (const std::string &Line : Lines(Slurp(File("io.jsonl")))) {
    Markers += nlohmann::json::parse(Line).value("service", "") == "boot";
  }
  EXPECT_EQ(Markers, 2u);
}

}  // namespace
