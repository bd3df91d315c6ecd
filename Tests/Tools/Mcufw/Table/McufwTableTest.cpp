// mcufw table as a user runs it: files in, report and exit status out.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

namespace fs = std::filesystem;

using McufwTable = McufwRun;

// The module's own table: MCU registers 0x0F and 0x10 := MCU_CONTROL_VALUE.
std::string McuTable() {
  return fmt::format(
      "smbus w8 write-and-or addr8=0xBA cmd=0x000F and=0x0000 or=0x{0:04X}\n"
      "smbus w8 write-and-or addr8=0xBA cmd=0x0010 and=0x0000 or=0x{0:04X}\n",
      MCU_CONTROL_VALUE);
}

TEST_F(McufwTable, AsmDisasmCheckThroughFilesAndTheirErrors) {
  const std::string Text = Write("mcu.rtbl", McuTable());
  ToolRun R = Mcu("table asm " + Text);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(fs::file_size(File("mcu.bin")), 42u);

  R = Mcu("table disasm " + File("mcu.bin"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  Write("again.rtbl", R.Out);
  ASSERT_EQ(Mcu("table asm " + File("again.rtbl") + " -o " + File("again.bin")).Exit, 0);
  EXPECT_EQ(Slurp(File("again.bin")), Slurp(File("mcu.bin")));

  Write("cut.bin", Slurp(File("mcu.bin")).substr(0, 30));
  Write("param.rtbl",
        "smbus w8 read addr8=0xBA cmd=1\n"
        "smbus w8 write-and-or-param addr8=0xBA cmd=0x20 and=0 param=0\n");
  Write("bad.rtbl", "# header\nsmbus w8 write-and-or addr8=0xBA cmd=0x0F and=0 or=0x1FFFF\n");
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    const char *Out;  // text the output must hold, or null
    const char *Err;  // text the single error line must hold, or null for no error
  };
  const Case kCases[] = {
      {"check a clean text", "table check " + Text, 0, "no findings", nullptr},
      {"check the bytes cut short", "table check " + File("cut.bin"), 1,
       "error: offset 21: 21-byte smbus record cut short", nullptr},
      {"check names the line of the Param op", "table check " + File("param.rtbl"), 1,
       "param.rtbl: line 2: error: offset 21: the Param op", nullptr},
      {"disasm stops at the cut", "table disasm " + File("cut.bin"), 1, "cmd=0x000F",
       "cut.bin: offset 21: 21-byte smbus record cut short"},
      {"asm names line and field", "table asm " + File("bad.rtbl"), 1, nullptr,
       "bad.rtbl: line 2: field 'or': 0x1FFFF does not fit 16 bits"},
      {"asm onto its input", "table asm " + Text + " -o " + Text, 2, nullptr,
       "is the same file as"},
      {"missing file", "table check " + File("absent.bin"), 1, nullptr, "absent.bin"},
      {"run with a bad --param", "table run " + Text + " --param 3", 2, nullptr, "--param"},
      {"run of a Param record whose element is not given",
       "table run " + File("param.rtbl") + " --param 1=5", 1, nullptr, "parameter 0"},
      {"no table subcommand", "table", 2, nullptr, "subcommand"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    R = Mcu(C.Arguments);
    EXPECT_EQ(R.Exit, C.Exit) << R.Out << R.Err;
    if (C.Out != nullptr) {
      EXPECT_NE(R.Out.find(C.Out), std::string::npos) << R.Out;
    }
    if (C.Err == nullptr) {
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_EQ(LineCount(R.Err), 1u) << R.Err;
      EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    }
  }
}

TEST_F(McufwTable, RunOfTheModuleTableSetsTheMcuRegisters) {
  ToolRun R =
      Mcu("table run " + Write("mcu.rtbl", McuTable()) + " --json --trace " + File("trace.jsonl"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  const std::string Control = fmt::format("0x{:02X}", MCU_CONTROL_VALUE);
  EXPECT_EQ(Report["runner"], "RtblRunTable");
  EXPECT_TRUE(Report["returned"].is_null());
  EXPECT_EQ(Report["mcu"]["0x0F"]["after"], Control);
  EXPECT_EQ(Report["mcu"]["0x10"]["after"], Control);
  // Each record: page select, read of the register, write of the new value.
  ASSERT_EQ(Report["smbus"].size(), 6u);
  EXPECT_EQ(Report["smbus"][2]["op"], "w");
  EXPECT_EQ(Report["smbus"][2]["data"], Control);
  EXPECT_EQ(Report["trace"][0], "RTBL: Smbus Write And Or Data");
  EXPECT_EQ(Report["counts"]["smbus_transactions"], 6);
  EXPECT_EQ(LineCount(Slurp(File("trace.jsonl"))), Report["trace"].size());
}

// The example tables of the docs, run as they stand: the table of docs/table-text-format.md
// and README's my-table.rtbl, each through `table run FILE --checked` as the docs show.
TEST_F(McufwTable, DocumentedExamplesRunAsWritten) {
  std::ifstream Format(std::string(MCU_SOURCE_DIR) + "/docs/table-text-format.md");
  ASSERT_TRUE(Format) << "docs/table-text-format.md";
  std::string Block, Example;
  bool InBlock = false;
  for (std::string Line; std::getline(Format, Line) && Example.empty();) {
    if (Line.starts_with("```")) {
      if (InBlock && Block.find("\nsmbus ") != std::string::npos) {
        Example = Block;
      }
      InBlock = !InBlock;
      Block.clear();
    } else if (InBlock) {
      Block += Line + "\n";
    }
  }
  ASSERT_FALSE(Example.empty()) << "no example table in docs/table-text-format.md";

  std::ifstream ReadMe(std::string(MCU_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(ReadMe) << "README.md";
  std::string MyTable;
  for (std::string Line; std::getline(ReadMe, Line);) {
    std::smatch Match;
    if (std::regex_search(Line, Match, std::regex("^echo '(.*)' > my-table\\.rtbl"))) {
      MyTable = Match[1].str() + "\n";
    }
  }
  ASSERT_FALSE(MyTable.empty()) << "no my-table.rtbl in README.md";

  for (const auto &[Name, Text] :
       {std::pair{"example.rtbl", Example}, {"my-table.rtbl", MyTable}}) {
    SCOPED_TRACE(Name);
    const std::string Table = Write(Name, Text);
    ASSERT_EQ(Mcu("table asm " + Table).Exit, 0);
    ToolRun R = Mcu("table run " + Table + " --checked --json");
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Err, "") << "no warnings";
    nlohmann::json Report = nlohmann::json::parse(R.Out);
    EXPECT_EQ(Report["returned"], true);
    EXPECT_EQ(Report["mcu"]["0x0F"]["after"], "0xA5") << "the table acted on the MCU";
  }
}

// A failed checked run names the record it stopped at, with its line.
TEST_F(McufwTable, FailedCheckedRunNamesTheRecordAndItsLine) {
  const std::string Table =
      Write("probe.rtbl",
            "# the class word of 00:1F.3, then a function that is not there\n"
            "pci w16 high:read-and bus=0 dev=0x1F fn=3 reg=0x0A and=0xFFFF expect=0x0C05\n"
            "pci w16 high:read-and bus=0 dev=0x1F fn=6 reg=0x0A and=0xFFFF expect=0x0C05\n"
            "delay always unit=us count=1\n");
  ToolRun R = Mcu("table run " + Table + " --checked");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_NE(R.Out.find(fmt::format("  failed at   {}: line 3: offset 29: pci w16 high:read-and "
                                   "bus=0x00 dev=0x1F fn=0x06 reg=0x000A",
                                   Table)),
            std::string::npos)
      << R.Out;
  R = Mcu("table run " + Table + " --checked --json");
  nlohmann::json Failed = nlohmann::json::parse(R.Out)["failed_record"];
  EXPECT_EQ(Failed["at"], Table + ": line 3");
  EXPECT_EQ(Failed["offset"], 29);
  EXPECT_EQ(Failed["record"].get<std::string>().rfind("pci w16 high:read-and", 0), 0u);

  // The same table as bytes has no lines: the place is the file alone, never the line of a
  // record that lies elsewhere, with the offset and the record read from the bytes.
  ASSERT_EQ(Mcu("table asm " + Table + " -o " + File("probe.bin")).Exit, 0);
  R = Mcu("table run " + File("probe.bin") + " --checked --json");
  EXPECT_EQ(R.Exit, 1) << R.Err;
  Failed = nlohmann::json::parse(R.Out)["failed_record"];
  EXPECT_EQ(Failed["at"], File("probe.bin"));
  EXPECT_EQ(Failed["offset"], 29);
  EXPECT_EQ(Failed["record"].get<std::string>().rfind("pci w16 high:read-and", 0), 0u);
}

// A memory address is shown with all eight digits, leading zeros included, in the text and the
// JSON alike: an unclaimed access below 1 MiB must not read as an I/O port.
TEST_F(McufwTable, UnclaimedMemoryAccessShowsTheWholeAddress) {
  const std::string Table =
      Write("mem.rtbl", "mem direct w32 write-or address=0x000FEED0 or=0x1\n");
  ToolRun R = Mcu("table run " + Table);
  EXPECT_NE(R.Out.find("\nUnclaimed accesses (2)\n  (no module)      mem 0x000FEED0: 2 accesses "
                       "(1 read, 1 write): no memory region of the board holds these addresses\n"),
            std::string::npos)
      << R.Out;
  R = Mcu("table run " + Table + " --json");
  const nlohmann::json Unclaimed = nlohmann::json::parse(R.Out)["unclaimed"];
  ASSERT_EQ(Unclaimed.size(), 1u) << R.Out;
  EXPECT_EQ(Unclaimed[0]["space"], "mem");
  EXPECT_EQ(Unclaimed[0]["first"], "0x000FEED0");
  EXPECT_EQ(Unclaimed[0]["last"], "0x000FEED0");
}

TEST_F(McufwTable, CheckedRunAndParameterTable) {
  // The SMBus controller's class word at 00:1F.3 on the default board, as the discovery reads it.
  const std::string Class =
      Write("class.rtbl",
            "pci w16 high:read-and bus=0 dev=0x1F fn=3 reg=0x0A and=0xFFFF expect=0x0C05\n");
  ToolRun R = Mcu("table run --checked --json " + Class);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Report["runner"], "RtblRunTableChecked");
  EXPECT_EQ(Report["op_set"], 0);  // the high op codes
  EXPECT_EQ(Report["returned"], true);
  EXPECT_EQ(Report["result"]["low"], "0x00000C05");

  // Under the low set the same record would do nothing: the run refuses it, naming it.
  R = Mcu("table run --json " + Class);
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find("class.rtbl: line 1: offset 0: the pci record does nothing under the low "
                       "op-code set of RtblRunTable"),
            std::string::npos)
      << R.Err;
  // Its low-set twin runs there, with no result.
  R = Mcu("table run --json " +
          Write("low.rtbl",
                "pci w16 read-and bus=0 dev=0x1F fn=3 reg=0x0A and=0xFFFF expect=0x0C05\n"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(nlohmann::json::parse(R.Out)["op_set"], 1);
  EXPECT_EQ(nlohmann::json::parse(R.Out)["returned"], nullptr);

  // A Param record writes its parameter only when the handler is given the table.
  const std::string Param =
      Write("param.rtbl", "smbus w8 write-and-or-param addr8=0xBA cmd=0x20 and=0 param=1\n");
  R = Mcu("table run --json " + Param);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  Report = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Report["mcu"]["0x20"]["after"], Report["mcu"]["0x20"]["before"]);
  EXPECT_EQ(Report["smbus"].size(), 0u);

  R = Mcu("table run --json --param 1=0x15A " + Param);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  Report = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Report["runner"], "RtblRunRecords with the parameter table");
  EXPECT_EQ(Report["mcu"]["0x20"]["after"], "0x5A");  // low byte of the 16 bits stored
}

}  // namespace
