// The mcufw tool as a user runs it: exit status, error lines, the report and the log files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Sim/Board.h"
#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

using Mcufw = McufwRun;

TEST_F(Mcufw, ExitStatusAndOneLineErrors) {
  Write("bad-field.json", R"({"mcu": {"address": "fast"}})");
  Write("no-smbus-ppi.json", R"({"pei": {"smbus_ppi": false}})");
  Write("not-json.json", "{ nope");
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    const char *ErrorNames;  // text the single error line must hold; null: no error line
  };
  const Case kCases[] = {
      {"both modules, default board", "boot", 0, nullptr},
      {"one module", "boot --module McuSetupPei", 0, nullptr},
      {"missing module", "boot --module NoSuchModule", 3, "NoSuchModule"},
      {"module name with a path", "boot --module ../lib/McuSetupPei", 2, "--module"},
      {"unknown option", "boot --fast", 2, "--fast"},
      {"no subcommand", "", 2, "subcommand"},
      {"board without a file", "board", 2, "--default"},
      {"board field of the wrong type", "boot --board " + File("bad-field.json"), 3, "mcu.address"},
      {"board file not JSON", "boot --board " + File("not-json.json"), 3, "not-json.json"},
      {"board file missing", "boot --board " + File("absent.json"), 3, "absent.json"},
      {"module fails on the board",
       "boot --module McuSetupPei --board " + File("no-smbus-ppi.json"), 1, nullptr},
      {"--boots 1, the default, given", "boot --boots 1", 0, nullptr},
      {"--boots 0", "boot --boots 0", 2, "--boots"},
      {"--boots beyond 1000", "boot --boots 1001", 2, "--boots"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Mcu(C.Arguments);
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    if (C.ErrorNames == nullptr) {
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_EQ(Lines(R.Err).size(), 1u) << R.Err;
      EXPECT_NE(R.Err.find(C.ErrorNames), std::string::npos) << R.Err;
    }
  }
}

TEST_F(Mcufw, BothModulesInARowLeaveTheMcuControlledAndTheSetupByte) {
  ToolRun R = Mcu("boot --json");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Report["modules"].size(), 2u);
  EXPECT_EQ(Report["modules"][0]["name"], "McuCmosGuardPei");
  EXPECT_EQ(Report["modules"][1]["name"], "McuSetupPei");
  char Control[8];
  std::snprintf(Control, sizeof(Control), "0x%02X", MCU_CONTROL_VALUE);
  EXPECT_EQ(Report["mcu"]["0x0F"]["after"], Control);
  EXPECT_EQ(Report["mcu"]["0x10"]["after"], Control);

  // The Setup byte is whatever the default board's "Setup" holds at the option offset.
  sim::BoardConfig Board = sim::DefaultBoard();
  char Option[8];
  std::snprintf(
      Option, sizeof(Option), "0x%02X",
      Board.FindVariable("Setup", sim::kSetupVariableGuid)->Data[sim::kSetupMcuOptionOffset]);
  EXPECT_EQ(Report["mcu"]["0x20"]["after"], Option);
  EXPECT_EQ(Report["counts"]["unclaimed_accesses"], 0);
}

// The clear-CMOS verdict counts writes the MCU acknowledged, not what its registers hold after
// the boot: an MCU that keeps its registers over a warm reset powers on holding the control
// value, and a refused write must not pass for one made.
TEST_F(Mcufw, ClearCmosVerdictCountsAcknowledgedWrites) {
  const std::string Control = fmt::format("0x{:02X}", MCU_CONTROL_VALUE);
  const std::string Held = fmt::format(R"("registers": {{"0x0F": "{0}", "0x10": "{0}"}})", Control);
  Write("held-no-ack.json", R"({"mcu": {)" + Held + R"(}, "faults": {"no_ack": ["0x5D"]}})");
  Write("held-refuses-0x0f.json", R"({"mcu": {)" + Held + R"(, "no_ack_registers": ["0x0F"]}})");
  Write("held.json", R"({"mcu": {)" + Held + "}}");
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    const char *Register0F, *Register10;
  };
  const Case kCases[] = {
      {"written on the default board", "boot", 0, "written", "written"},
      {"held, the MCU never acknowledges", "boot --board " + File("held-no-ack.json"), 1,
       "already held, write refused", "already held, write refused"},
      {"held, register 0x0F refused", "boot --board " + File("held-refuses-0x0f.json"), 1,
       "already held, write refused", "written"},
      {"McuSetupPei alone, 0x0F refused",
       "boot --module McuSetupPei --board " + File("held-refuses-0x0f.json"), 1,
       "already held, write refused", "not written"},
      // Held from power-on and written again: the writes count.
      {"held and written", "boot --board " + File("held.json"), 0, "written", "written"},
      {"McuSetupPei alone, 0x10 is not its register", "boot --module McuSetupPei", 0, "written",
       "not written"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Mcu(C.Arguments + " --json");
    EXPECT_EQ(R.Exit, C.Exit) << R.Out;
    const nlohmann::json Verdict = nlohmann::json::parse(R.Out)["verdicts"]["clear_cmos"];
    EXPECT_EQ(Verdict["writes"]["0x0F"], C.Register0F);
    EXPECT_EQ(Verdict["writes"]["0x10"], C.Register10);
    EXPECT_EQ(Verdict["disabled"], C.Exit == 0 && std::string(C.Register10) == "written");
  }
}

// The warnings at the head of the report: one line per module started, naming the controller
// it used and what went half right; the parts that show a module's work gone nowhere fail the
// boot, and the exit status tells a failed board (1) from a run that could not be made (3).
TEST_F(Mcufw, WarningsNameWhatWentHalfRight) {
  const std::string Boards = std::string(MCU_SOURCE_DIR) + "/Tests/Faults/Boards/";
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    std::vector<std::string> Lines;  // text of each module's line, in order
  };
  const Case kCases[] = {
      {"the default board",
       "boot",
       0,
       {"McuCmosGuardPei    controller 00:1F.3 found by its scan, I/O base 0xEFA0: 6 bus "
        "transactions (6 ok)",
        "McuSetupPei        direct write at 0xEFA0: 1 bus transaction (1 ok); Execute: controller "
        "00:1F.3, I/O base 0xEFA0: 1 bus transaction (1 ok)"}},
      // QEMU's q35: the controller at 0xEF80 with a 64-byte block, where McuSetupPei's fixed
      // base is a register of no use and its poll never sees an end.
      {"q35",
       "boot --board " + std::string(MCU_SOURCE_DIR) + "/Harness/Qemu/q35-board.json",
       1,
       {"McuCmosGuardPei    controller 00:1F.3 found by its scan, I/O base 0xEF80",
        "McuSetupPei        the direct write at 0xEFA0 produced no bus transaction (0xEFA0 is "
        "offset 0x20 of the controller at I/O base 0xEF80); its status poll of the direct write "
        "ran to its bound (16383 reads of 0xEFA0); Execute: controller 00:1F.3, I/O base "
        "0xEF80: 1 bus transaction (1 ok)"}},
      {"controller behind a bridge",
       "boot --board " + Boards + "controller-behind-bridge.json",
       1,
       {"McuCmosGuardPei    found no SMBus controller on bus 0 (249 functions probed) and sent "
        "nothing",
        "McuSetupPei        direct write at 0xEFA0: 1 bus transaction (1 ok)"}},
      {"a controller that never completes",
       "boot --module McuCmosGuardPei --board " + Boards + "controller-never-completes.json",
       1,
       {"McuCmosGuardPei    controller 00:1F.3 found by its scan, I/O base 0xEFA0: no bus "
        "transaction; its completion wait ran to its bound (24576 reads of 0xEFA0), 6 times; its "
        "settle wait ran to its bound (16383 reads of 0xEFA0), 6 times; sent nothing on the "
        "SMBus"}},
      {"a module image that is not there", "boot --module NoSuchModule", 3, {}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Mcu(C.Arguments);
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    const size_t Head = R.Out.find("\nWarnings (");
    const size_t Modules = R.Out.find("\nModules\n");
    ASSERT_NE(Modules, std::string::npos) << R.Out;
    if (C.Lines.empty()) {
      EXPECT_EQ(Head, std::string::npos) << R.Out;
      continue;
    }
    ASSERT_LT(Head, Modules) << R.Out;
    std::vector<std::string> Seen = Lines(R.Out.substr(Head + 1, Modules - Head - 1));
    ASSERT_EQ(Seen.size(), C.Lines.size() + 1) << R.Out;
    for (size_t Index = 0; Index < C.Lines.size(); Index++) {
      EXPECT_EQ(Seen[Index + 1].rfind("  " + C.Lines[Index], 0), 0u) << Seen[Index + 1];
    }
  }
}

// The report names the control value the modules booted and the images beside the tool carry,
// and warns when one is not the tool's: a board flashed with images of another
// MCU_CONTROL_VALUE is not the board the verdicts judge.
TEST_F(Mcufw, ReportNamesTheControlValueOfTheImagesBesideTheTool) {
  namespace fs = std::filesystem;
  fs::create_directories(File("bin"));
  fs::create_directories(File("images"));
  fs::copy_file(MCUFW_PATH, File("bin/mcufw"));
  fs::copy(MCU_MODULE_DIR, File("modules"));
  const std::string Tool = File("bin/mcufw");
  const uint8_t Control = MCU_CONTROL_VALUE;
  const auto Image = [&](const char *Name, uint8_t Value) {
    // A stand-in for a TE image: what is read of it is its build record.
    Write(std::string("images/") + Name, std::string("VZ padding MCUB") + static_cast<char>(Value) +
                                             static_cast<char>(static_cast<uint8_t>(~Value)) +
                                             " more bytes");
  };
  const std::string ToolValue = fmt::format("0x{:02X}", Control);
  const std::string Other = fmt::format("0x{:02X}", static_cast<uint8_t>(Control ^ 0xFF));

  ToolRun R = Run(Tool, "boot");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(
      R.Out.find("  control value      " + ToolValue +
                 " checked by this tool; the modules booted: McuCmosGuardPei.so " + ToolValue +
                 ", McuSetupPei.so " + ToolValue + "; no images beside the tool (../images)\n"),
      std::string::npos)
      << R.Out;
  EXPECT_EQ(R.Err, "");

  Image("McuCmosGuardPei.te", Control);
  Image("McuSetupPei.te", static_cast<uint8_t>(Control ^ 0xFF));
  R = Run(Tool, "boot");
  EXPECT_EQ(R.Exit, 0) << "a warning, not a failure of the board: " << R.Err;
  EXPECT_NE(R.Out.find("; the images beside the tool (../images): McuCmosGuardPei.te " + ToolValue +
                       ", McuSetupPei.te " + Other + " (WARNING: not all the tool's)"),
            std::string::npos)
      << R.Out;
  EXPECT_EQ(R.Err, "mcufw: warning: " + File("images/McuSetupPei.te") +
                       " carries MCU control value " + Other + ", this tool checks " + ToolValue +
                       "; build the tool and the images with one MCU_CONTROL_VALUE\n");
  R = Run(Tool, "boot --json");
  const nlohmann::json Values = nlohmann::json::parse(R.Out)["control_value"];
  EXPECT_EQ(Values["tool"], ToolValue);
  EXPECT_EQ(Values["images"]["McuSetupPei.te"], Other);
  EXPECT_FALSE(Values["warning"].is_null());

  // make qemu says the same of the flash image it boots (Harness/Qemu/control-value.sh).
  const std::string Script = std::string(MCU_SOURCE_DIR) + "/Harness/Qemu/control-value.sh";
  const std::string Flash =
      Slurp(File("images/McuCmosGuardPei.te")) + "\xFF\xFF" + Slurp(File("images/McuSetupPei.te"));
  Write("flash.bin", Flash);
  R = Run(Script, File("flash.bin") + " " + Tool);
  EXPECT_EQ(R.Exit, 0);
  EXPECT_EQ(R.Err, "control value: the images in " + File("flash.bin") + " carry " +
                       std::min(ToolValue, Other) + " " + std::max(ToolValue, Other) + "; " + Tool +
                       " checks " + ToolValue + "\ncontrol value: WARNING: the images and " + Tool +
                       " differ; build both with one MCU_CONTROL_VALUE (make "
                       "MCU_CONTROL_VALUE=... boot images)\n");
  Write("same.bin", Slurp(File("images/McuCmosGuardPei.te")));
  R = Run(Script, File("same.bin") + " " + Tool);
  EXPECT_EQ(R.Err, "control value: the images in " + File("same.bin") + " carry " + ToolValue +
                       "; " + Tool + " checks " + ToolValue + "\n");
}

// The report's first lines say whether the boot did what the modules are for; the exit status
// and the JSON verdicts agree with them.
TEST_F(Mcufw, VerdictsOnTheMission) {
  Write("bus-error.json", R"({"faults": {"bus_error": true}})");
  Write("mcu-0x10-fails.json", R"({"mcu": {"no_ack_registers": ["0x10"]}})");
  Write("no-setup.json", R"({"variables": []})");
  const std::string Control = fmt::format("0x{:02X}", MCU_CONTROL_VALUE);
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    bool Disabled, Delivered;
    std::string ClearCmosLine, SetupLine;  // text the verdict lines must hold
  };
  const Case kCases[] = {
      {"default board", "boot", 0, true, true,
       "disabled: MCU registers 0x0F and 0x10 written with " + Control,
       "delivered: MCU register 0x20 holds 0x03"},
      {"every transaction fails", "boot --board " + File("bus-error.json"), 1, false, false,
       "NOT disabled with " + Control +
           " (the build's MCU control value): MCU register 0x0F not written (holds 0x01); "
           "register 0x10 not written (holds 0x01)",
       "NOT delivered: MCU register 0x20 holds 0x00, not the \"Setup\" byte 0x03"},
      {"only register 0x10 fails", "boot --board " + File("mcu-0x10-fails.json"), 1, false, true,
       "MCU register 0x0F written; register 0x10 not written (holds 0x01)", "delivered"},
      {"no Setup byte", "boot --board " + File("no-setup.json"), 1, true, false, "disabled",
       "NOT delivered: the board has no \"Setup\" variable"},
      // McuSetupPei alone writes 0x0F but not 0x10: the boot is held only to what it writes.
      {"McuSetupPei alone", "boot --module McuSetupPei", 0, false, true,
       "register 0x10 not written (holds 0x01); McuSetupPei writes only 0x0F", "delivered"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ToolRun Text = Mcu(C.Arguments);
    EXPECT_EQ(Text.Exit, C.Exit) << Text.Out;
    std::vector<std::string> Head = Lines(Text.Out);
    ASSERT_GE(Head.size(), 3u);
    EXPECT_NE(Head[0].find(C.Exit == 0 ? ": pass" : ": FAIL"), std::string::npos) << Head[0];
    EXPECT_EQ(Head[1].rfind("  clear-CMOS function  ", 0), 0u) << Head[1];
    EXPECT_NE(Head[1].find(C.ClearCmosLine), std::string::npos) << Head[1];
    EXPECT_NE(Head[2].find("Setup option byte    " + C.SetupLine), std::string::npos) << Head[2];

    ToolRun Json = Mcu(C.Arguments + " --json");
    EXPECT_EQ(Json.Exit, C.Exit);
    nlohmann::json Report = nlohmann::json::parse(Json.Out);
    EXPECT_EQ(Report["result"], C.Exit == 0 ? "pass" : "fail");
    EXPECT_EQ(Report["verdicts"]["clear_cmos"]["disabled"], C.Disabled);
    EXPECT_EQ(Report["verdicts"]["setup_option"]["delivered"], C.Delivered);
    EXPECT_EQ(Report["reasons"].empty(), C.Exit == 0) << Report["reasons"];
    // Every failed verdict that counts is among the reasons, in the words of its line.
    for (const auto &[Key, Holds] :
         {std::pair{"clear_cmos", "disabled"}, {"setup_option", "delivered"}}) {
      const nlohmann::json &V = Report["verdicts"][Key];
      if (V["required"] == true && V[Holds] == false) {
        const std::string Line = V["text"];
        EXPECT_TRUE(std::any_of(Report["reasons"].begin(), Report["reasons"].end(),
                                [&](const nlohmann::json &R) {
                                  return R.get<std::string>().find(Line) != std::string::npos;
                                }))
            << Key;
      }
    }
  }
}

// The text report's "MCU registers (before -> after)" lines, as register -> (before, after).
std::map<std::string, std::pair<std::string, std::string>> TextMcuSection(const std::string &Out) {
  std::map<std::string, std::pair<std::string, std::string>> Registers;
  std::istringstream In(Out.substr(Out.find("\nMCU registers (before -> after)\n") + 1));
  std::string Line;
  std::getline(In, Line);
  while (std::getline(In, Line) && !Line.empty()) {
    // "  0x0F: 0x01 -> 0xA5" with "  (unchanged)" after a register that kept its value.
    EXPECT_EQ(Line.substr(0, 2), "  ") << Line;
    Registers[Line.substr(2, 4)] = {Line.substr(8, 4), Line.substr(16, 4)};
    EXPECT_EQ(Line.find("(unchanged)") != std::string::npos,
              Line.substr(8, 4) == Line.substr(16, 4))
        << Line;
  }
  return Registers;
}

// The text report's MCU section shows what the JSON's does, and a module that writes a register
// no module of this system may touch fails the boot with a verdict naming the write.
TEST_F(Mcufw, TextAndJsonShowEveryMcuChangeAndAStrayWriteFails) {
  namespace fs = std::filesystem;
  fs::create_directories(File("bin"));
  fs::copy_file(MCUFW_PATH, File("bin/mcufw"));
  fs::copy(MCU_MODULE_DIR, File("modules"));
  fs::copy_file(STRAY_MODULE_PATH, File("modules/StrayMcuWrite.so"));
  const std::string Tool = File("bin/mcufw");
  struct Case {
    const char *Arguments;
    int Exit;
    const char *OtherMcuLine;
  };
  const Case kCases[] = {
      {"boot", 0, "untouched: no MCU register but 0x0F, 0x10 and 0x20 written"},
      {"boot --module McuCmosGuardPei --module StrayMcuWrite --module McuSetupPei", 1,
       "STRAY WRITE: MCU register 0x00 written (0x4D -> 0x00)"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Arguments);
    ToolRun Text = Run(Tool, C.Arguments);
    ToolRun Json = Run(Tool, std::string(C.Arguments) + " --json");
    EXPECT_EQ(Text.Exit, C.Exit) << Text.Out;
    EXPECT_EQ(Json.Exit, C.Exit);
    const nlohmann::json Report = nlohmann::json::parse(Json.Out);
    std::map<std::string, std::pair<std::string, std::string>> FromJson;
    for (const auto &[Register, Values] : Report["mcu"].items()) {
      FromJson[Register] = {Values["before"], Values["after"]};
    }
    EXPECT_EQ(TextMcuSection(Text.Out), FromJson);
    EXPECT_EQ(FromJson.contains("0x00"), C.Exit != 0);

    const std::vector<std::string> Head = Lines(Text.Out);
    ASSERT_GE(Head.size(), 4u);
    EXPECT_EQ(Head[3], std::string("  other MCU registers  ") + C.OtherMcuLine);
    const nlohmann::json &Verdict = Report["verdicts"]["other_mcu_registers"];
    EXPECT_EQ(Verdict["untouched"], C.Exit == 0);
    EXPECT_EQ(Verdict["text"], C.OtherMcuLine);
    if (C.Exit != 0) {
      EXPECT_EQ(Report["reasons"][0], std::string("other MCU registers ") + C.OtherMcuLine);
      EXPECT_EQ(Verdict["stray_writes"][0]["register"], "0x00");
    }
  }
}

// Calls of one service with the same arguments and outcome are one row with their count, kept
// apart from the other services' rows and from another module's calls of the same service.
TEST_F(Mcufw, EachServiceCallRowCountsItsOwnCalls) {
  namespace fs = std::filesystem;
  fs::create_directories(File("bin"));
  fs::copy_file(MCUFW_PATH, File("bin/mcufw"));
  fs::copy(MCU_MODULE_DIR, File("modules"));
  fs::copy_file(STRAY_MODULE_PATH, File("modules/StrayMcuWrite.so"));
  ToolRun R = Run(File("bin/mcufw"),
                  "boot --module McuSetupPei --module StrayMcuWrite --module McuSetupPei --json");
  std::vector<std::tuple<std::string, std::string, uint64_t>> Rows;
  const nlohmann::json Report = nlohmann::json::parse(R.Out);
  for (const nlohmann::json &Call : Report["service_calls"]) {
    Rows.emplace_back(Call["module"], Call["service"], Call["count"]);
  }
  const std::vector<std::tuple<std::string, std::string, uint64_t>> Expected = {
      {"McuSetupPei", "LocatePpi", 2},   {"McuSetupPei", "LocatePpi", 2},
      {"McuSetupPei", "GetVariable", 2}, {"McuSetupPei", "Execute", 2},
      {"StrayMcuWrite", "LocatePpi", 1}, {"StrayMcuWrite", "Execute", 1}};
  EXPECT_EQ(Rows, Expected) << R.Out;
  R = Run(File("bin/mcufw"),
          "boot --module McuSetupPei --module StrayMcuWrite --module McuSetupPei");
  EXPECT_NE(R.Out.find("\nPEI service calls (10)\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("  McuSetupPei      Execute     EFI_SUCCESS  WriteByte 0x5D command 0x20 "
                       "data 0x03  (2 calls)\n"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("  StrayMcuWrite    Execute     EFI_SUCCESS  WriteByte 0x5D command 0x00 "
                       "data 0x00\n"),
            std::string::npos)
      << R.Out;
}

TEST_F(Mcufw, IoLogAndTraceFiles) {
  ToolRun R = Mcu("boot --io-log " + File("io.jsonl") + " --trace " + File("trace.jsonl"));
  ASSERT_EQ(R.Exit, 0) << R.Err;

  uint64_t Seq = 0;
  uint64_t Time = 0;
  std::vector<std::string> Services;
  size_t Smbus = 0;
  for (const std::string &Line : Lines(Slurp(File("io.jsonl")))) {
    nlohmann::json Entry = nlohmann::json::parse(Line);
    EXPECT_EQ(Entry["seq"].get<uint64_t>(), ++Seq);
    EXPECT_GE(Entry["t_ns"].get<uint64_t>(), Time);
    Time = Entry["t_ns"];
    std::string Space = Entry["space"];
    if (Space == "pei") {
      Services.push_back(Entry["service"]);
      EXPECT_TRUE(Entry.contains("status") || Entry["event"] == "start") << Line;
    } else if (Space == "smbus") {
      Smbus++;
      for (const char *Key : {"addr", "command", "protocol", "value", "ack"}) {
        EXPECT_TRUE(Entry.contains(Key)) << Key << " in " << Line;
      }
    } else {
      EXPECT_TRUE(Space == "io" || Space == "mem" || Space == "msr") << Line;
      EXPECT_EQ(Entry["addr"].get<std::string>().rfind("0x", 0), 0u);
    }
  }
  EXPECT_EQ(Smbus, 8u);  // guard: page select, read, write, twice; setup: direct and Execute
  EXPECT_EQ(std::count(Services.begin(), Services.end(), "Execute"), 1);
  EXPECT_EQ(std::count(Services.begin(), Services.end(), "_ModuleEntryPoint"), 4);

  std::vector<std::string> Trace = Lines(Slurp(File("trace.jsonl")));
  ASSERT_FALSE(Trace.empty());
  for (const std::string &Line : Trace) {
    EXPECT_TRUE(nlohmann::json::parse(Line).is_string()) << Line;
  }
  EXPECT_EQ(nlohmann::json::parse(Trace[0]),
            "aStatusCodePeiInit: Disable MCU Clear CMOS function\r\n");
}

// --boots 1 given is the default: one boot, reported as a single boot is.
TEST_F(Mcufw, OneBootGivenIsTheDefault) {
  ToolRun Given = Mcu("boot --boots 1");
  ToolRun Default = Mcu("boot");
  EXPECT_EQ(Given.Exit, 0) << Given.Err;
  EXPECT_EQ(Given.Out, Default.Out);
}

// The normalised board: numbers at the width of their field (MSR values 64 bits, SMBus
// addresses 8), a PCI function without a "class" at class word 0, and the default board's
// facts that its devices rely on: the bridge's subordinate bus and the CMOS century byte.
TEST_F(Mcufw, BoardDumpSpellsFieldsAtTheirWidthsAndTheDefaults) {
  Write("small.json", R"({"pci": [{"device": 2, "function": 0}], "msrs": {"0x10": "0x5"},
                          "mcu": {"no_ack_registers": ["0x5"]}, "faults": {"no_ack": ["0x6"]}})");
  ToolRun R = Mcu("board " + File("small.json"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Small = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Small["pci"][0]["class"], "0x0000");
  EXPECT_EQ(Small["msrs"], nlohmann::json({{"0x00000010", "0x0000000000000005"}}));
  EXPECT_EQ(Small["mcu"]["no_ack_registers"], nlohmann::json({"0x05"}));
  EXPECT_EQ(Small["faults"]["no_ack"], nlohmann::json({"0x06"}));

  R = Mcu("board --default");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Default = nlohmann::json::parse(R.Out);
  nlohmann::json Bridge;
  for (const nlohmann::json &Function : Default["pci"]) {
    if (Function["device"] == 0x1C && Function["function"] == 0) {
      Bridge = Function;
    }
  }
  ASSERT_FALSE(Bridge.is_null()) << R.Out;
  // Primary bus 0, secondary 1, subordinate 1: bus 1 is the only one behind the bridge.
  EXPECT_EQ(Bridge["registers"], nlohmann::json::parse(R"([
      {"offset": "0x18", "width": 8, "value": "0x00"},
      {"offset": "0x19", "width": 8, "value": "0x01"},
      {"offset": "0x1A", "width": 8, "value": "0x01"}])"));
  EXPECT_EQ(Default["cmos"]["standard"]["set"]["0x32"], "0x20");  // century: 20xx
}

// Each boot of --boots powers the board on again: another agent's transaction that holds the
// controller for 500 us after power-on swallows a start in every boot, not in the first only,
// and every boot makes the same accesses. The clock runs on, so the waveform's time only
// increases from boot to boot.
TEST_F(Mcufw, BootsInARowEachStartFromPowerOn) {
  const std::string Board =
      std::string(MCU_SOURCE_DIR) + "/Tests/Faults/Boards/smbus-busy-500us.json";
  ToolRun R = Mcu("boot --boots 3 --gap 2 --json --board " + Board + " --vcd " + File("bus.vcd"));
  EXPECT_EQ(R.Exit, 1) << R.Err;
  const nlohmann::json Run = nlohmann::json::parse(R.Out);
  ASSERT_EQ(Run["boots"].size(), 3u);
  for (const nlohmann::json &Boot : Run["boots"]) {
    EXPECT_EQ(Boot["counts"]["faults"], 1);
    EXPECT_EQ(Boot["counts"]["port_accesses"], Run["boots"][0]["counts"]["port_accesses"]);
    EXPECT_EQ(Boot["board_faults"][0]["effect"],
              "another agent's transaction; 1 start ignored while it ran");
  }
  uint64_t Previous = 0;
  size_t Stamps = 0;
  for (const std::string &Line : Lines(Slurp(File("bus.vcd")))) {
    if (!Line.empty() && Line[0] == '#') {
      const uint64_t Time = std::stoull(Line.substr(1));
      EXPECT_TRUE(Stamps == 0 || Time > Previous) << Line;
      Previous = Time;
      Stamps++;
    }
  }
  EXPECT_GT(Previous, 4'000'000'000u) << "the third boot starts after two gaps of 2 s";
}

// Faults laid over a board from the command line or a fault-matrix board, on a board that has
// none: each boot's report names them, faults.from_boot holds them off until that boot, and a
// key or value a board file would refuse is a usage error naming the key.
TEST_F(Mcufw, FaultsLaidOverABoard) {
  const std::string Boards = std::string(MCU_SOURCE_DIR) + "/Tests/Faults/Boards/";
  const auto Names = [](const nlohmann::json &Boot) {
    std::vector<std::string> Out;
    for (const nlohmann::json &Fault : Boot["board_faults"]) {
      Out.push_back(Fault["name"].get<std::string>() + " (" + Fault["field"].get<std::string>() +
                    ")");
    }
    return Out;
  };
  {
    SCOPED_TRACE("--faults-from a matrix board, then --fault over it, on a captured board");
    ToolRun R = Mcu("boot --json --board " + Boards + "controller-function-5.json --faults-from " +
                    Boards + "faults-from-boot-2.json --boots 2 --fault faults.from_boot=1 " +
                    "--fault faults.no_ack=0x36,0x37 --fault mcu.read_only_registers=0x10");
    EXPECT_EQ(R.Exit, 1) << R.Err;
    const nlohmann::json Run = nlohmann::json::parse(R.Out);
    const std::vector<std::string> Expected = {
        "SMBus address 0x36 does not acknowledge (faults.no_ack)",
        "SMBus address 0x37 does not acknowledge (faults.no_ack)",
        "every SMBus transaction ends in a bus error (faults.bus_error)",
        "MCU keeps its value in registers 0x10 (mcu.read_only_registers)"};
    EXPECT_EQ(Names(Run["boots"][0]), Expected);
    EXPECT_EQ(Names(Run["boots"][1]), Expected);
  }
  {
    SCOPED_TRACE("a row's board state comes with its faults: the MCU holding the control value");
    ToolRun R = Mcu("boot --json --board " + Boards + "controller-function-5.json --faults-from " +
                    Boards + "mcu-holds-control-refuses-0x0f.json");
    EXPECT_EQ(R.Exit, 1) << R.Err;
    const nlohmann::json Run = nlohmann::json::parse(R.Out);
    EXPECT_EQ(Names(Run),
              std::vector<std::string>{"MCU refuses registers 0x0F (mcu.no_ack_registers)"});
    EXPECT_NE(R.Out.find("already held, write refused"), std::string::npos) << R.Out;
  }
  {
    SCOPED_TRACE("faults from boot 2");
    ToolRun R = Mcu("boot --json --boots 3 --faults-from " + Boards + "faults-from-boot-2.json");
    EXPECT_EQ(R.Exit, 1) << R.Err;
    const nlohmann::json Run = nlohmann::json::parse(R.Out);
    EXPECT_EQ(Names(Run["boots"][0]),
              std::vector<std::string>{"board faults held until boot 2 (faults.from_boot)"});
    EXPECT_EQ(Run["boots"][0]["result"], "pass");
    for (const size_t Boot : {1, 2}) {
      EXPECT_EQ(Names(Run["boots"][Boot]),
                std::vector<std::string>{
                    "every SMBus transaction ends in a bus error (faults.bus_error)"});
      EXPECT_EQ(Run["boots"][Boot]["result"], "fail");
    }
  }
  {
    SCOPED_TRACE("the timer's rate: its waits in ticks and in time");
    ToolRun R = Mcu("boot --json --fault faults.acpi_timer_ppm=-500000");
    const nlohmann::json Fault = nlohmann::json::parse(R.Out)["board_faults"][0];
    EXPECT_EQ(Fault["name"], "ACPI timer at 1789772 Hz (-500000 ppm)");
    EXPECT_EQ(Fault["effect"], "6 waits on it, each 36..37 ticks in 20190 ns of virtual time");
  }
  Write("not-faults.json", R"({"name": "x", "pci": []})");
  struct Case {
    std::string Arguments;
    const char *Error;
  };
  const Case kCases[] = {
      {"--fault faults.bus_eror=true",
       "--fault faults.bus_eror=true: faults.bus_eror: no fault key; did you mean "
       "'faults.bus_error'?"},
      {"--fault mcu.address=0x5E", "mcu.address: no fault key"},
      {"--fault faults.acpi_timer=slow",
       "faults.acpi_timer: expected \"running\", \"stopped\" or \"not_decoded\""},
      {"--fault bus_error", "'bus_error' is no KEY=VALUE"},
      {"--fault faults.no_ack=0x36,0x80", "faults.no_ack[1]: expected a number from 0 to 0x7F"},
      {"--faults-from " + File("not-faults.json"),
       "pci: no fault key (faults lay over a board; this is the board's own)"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Arguments);
    ToolRun R = Mcu("boot " + C.Arguments);
    EXPECT_EQ(R.Exit, 2) << R.Err;
    EXPECT_NE(R.Err.find(C.Error), std::string::npos) << R.Err;
  }
}

TEST_F(Mcufw, BoardFileRoundTrips) {
  ToolRun Default = Mcu("board --default");
  ASSERT_EQ(Default.Exit, 0);
  Write("default.json", Default.Out);
  ToolRun Again = Mcu("board " + File("default.json"));
  ASSERT_EQ(Again.Exit, 0) << Again.Err;
  EXPECT_EQ(Again.Out, Default.Out);
}

}  // namespace
