// Inputs that must not hurt: every kind of bad file argument and bad file, given to mcufw and
// ffspack, with the outcome of each: the exit status, one error line naming what is wrong, and
// the files given left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tests/Tools/McufwRun.h"

namespace {

namespace fs = std::filesystem;

// Runs mcufw and ffspack on unusable arguments and files and checks what comes back. The
// table-driven tests call MakeFiles first, then hand rows of Case to RunCases, which runs the tool
// once per row and compares exit status, standard error, standard output and the files recorded in
// Precious_. MakeFiles has to come first: the rows name the links, directory and FIFO it creates,
// and with Precious_ empty the unchanged-files check would pass without looking at anything. The
// last two tests skip the table and inspect mcufw's report text and its CMOS file directly.
class BadInput : public McufwRun {
 protected:
  // Rows are initialised by position, so a new field has to go at the end or every table must be
  // changed with it.
  struct Case {
    const char *Name;
    std::string Tool;  // MCUFW_PATH or FFSPACK_PATH
    std::string Arguments;
    // In these tables 2 goes with a command line refused as such (bad option value, empty path,
    // two arguments naming one file), and 1 with a file that cannot be opened, written or
    // understood.
    int Exit;
    // Matched as a plain substring, so it can be a fragment such as "dir: a directory" without the
    // directory in front of it.
    const char *Names;  // what the single error line must hold
  };

  // Files every case may be handed, and must find unchanged afterwards.
  void MakeFiles() {
    // The contents matter to the rows: in.efi starts with MZ but is no image, and short.cmos has
    // 100 bytes where a CMOS file has 256.
    Precious_ = {{"in.efi", "MZ not really an image"},
                 {"board.json", R"({"name": "precious"})"},
                 {"mcu.rtbl", "smbus w8 write-and-or addr=0xBA cmd=0x0F and=0 or=0xA5\n"},
                 {"mcu.bin", std::string(21, '\x0C')},
                 {"state.cmos", std::string(256, '\x5A')},
                 {"short.cmos", std::string(100, '\x5A')}};
    for (const auto &[Name, Text] : Precious_) {
      Write(Name, Text);
    }
    // A symbolic link can be resolved to its target's path, but a hard link is a second name with
    // nothing to resolve. Comparing resolved paths would therefore miss hard.efi; only the
    // identity of the file itself shows that it is in.efi.
    fs::create_symlink(File("in.efi"), File("link.efi"));
    fs::create_hard_link(File("in.efi"), File("hard.efi"));
    fs::create_symlink(File("board.json"), File("board-link.json"));
    fs::create_hard_link(File("board.json"), File("board-hard.json"));
    fs::create_hard_link(File("mcu.rtbl"), File("mcu-hard.rtbl"));
    // Serves as a bad file argument and also as a path component: "dir/../new.jsonl" resolves only
    // while dir exists.
    fs::create_directory(File("dir"));
    // Opening a FIFO for reading normally blocks until a writer appears, so a tool that opened it
    // before checking its type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    // Sparse: larger than any file the tools read, without taking the space.
    std::ofstream(File("huge.bin"));
    // The temporary stream above creates the file and closes it at the end of its statement;
    // resize_file needs an existing file. The size is 17 * 1,048,576 = 17,825,792 bytes.
    fs::resize_file(File("huge.bin"), 17u << 20);
  }

  // The rows share one set of files and run in table order, so whatever one run leaves behind is
  // there for the next.
  void RunCases(const std::vector<Case> &Cases) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      ToolRun R = Run(C.Tool, C.Arguments);
      EXPECT_EQ(R.Exit, C.Exit) << R.Err;
      const std::vector<std::string> ErrorLines = Lines(R.Err);
      // ASSERT rather than EXPECT because ErrorLines[0] is read below. A failure returns from
      // RunCases, so the remaining rows of that table are not run.
      ASSERT_EQ(ErrorLines.size(), 1u) << R.Err;
      // Tool is a std::string, so this compares the text of the paths, not pointers.
      const std::string Prefix = C.Tool == FFSPACK_PATH ? "ffspack: " : "mcufw: ";
      // Searching backwards from position 0 can match only at the start, which makes this a
      // starts-with test.
      EXPECT_EQ(ErrorLines[0].rfind(Prefix, 0), 0u) << R.Err;
      EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
      EXPECT_EQ(R.Out, "") << "refused before any work, so no report";
      // Checked after each run, so a changed file is reported under the row that changed it.
      // Writing through link.efi or hard.efi shows up here as well, since both lead to the
      // contents of in.efi.
      for (const auto &[Name, Text] : Precious_) {
        EXPECT_EQ(Slurp(File(Name)), Text) << Name << " was changed";
      }
    }
  }

  // File name and expected contents, the name being relative as File and Write take it.
  std::vector<std::pair<std::string, std::string>> Precious_;
};

TEST_F(BadInput, FfspackFileArgumentsAndBudgets) {
  MakeFiles();
  const std::string F = FFSPACK_PATH;
  const std::string Pack = "pack --guid 12FAFB62-CADB-40F6-AF37-75F70986566E --name M ";
  // Some rows sit just past a limit: 18446744073709551616 is 2^64, one more than 64 bits hold, and
  // 0x100000000 is 2^32, one more than 32 bits hold. The hard link row passes link.efi as input
  // and hard.efi as output, so neither argument spells in.efi although both reach it.
  const std::vector<Case> kCases = {
      {"output is the input", F, Pack + "--pe " + File("in.efi") + " --output " + File("in.efi"), 2,
       "same file"},
      {"output is a symbolic link to the input", F,
       Pack + "--pe " + File("in.efi") + " --output " + File("link.efi"), 2, "same file"},
      {"output is a hard link of the input", F,
       Pack + "--pe " + File("link.efi") + " --output " + File("hard.efi"), 2, "same file"},
      {"empty input path", F, Pack + "--pe '' --output " + File("out.ffs"), 2, "empty path"},
      {"empty output path", F, Pack + "--pe " + File("in.efi") + " --output ''", 2, "empty path"},
      {"output is a directory", F, Pack + "--pe " + File("in.efi") + " --output " + File("dir"), 1,
       "dir: a directory"},
      {"input is a directory", F, "check " + File("dir"), 1, "dir: a directory"},
      {"input is a FIFO", F, "check " + File("fifo"), 1, "fifo: a FIFO"},
      {"input is a device", F, "check /dev/zero", 1, "/dev/zero: a device"},
      {"input is missing", F, "sizes " + File("absent.efi"), 1, "absent.efi: no such file"},
      {"input beyond the size cap", F, "check " + File("huge.bin"), 1, "larger than"},
      {"not a PE32 image, all problems on one line", F, "check " + File("in.efi"), 1, "in.efi"},
      {"bad GUID", F,
       "pack --guid 12FAFB62 --name M --pe " + File("in.efi") + " --output " + File("o.ffs"), 2,
       "--guid"},
      {"unknown option", F, "check --fast " + File("in.efi"), 2, "--fast"},
      {"no subcommand", F, "", 2, "subcommand"},
      {"budget with a sign", F, "sizes --budget in.efi=+5 " + File("in.efi"), 2, "--budget"},
      {"budget negative", F, "sizes --budget in.efi=-1 " + File("in.efi"), 2, "--budget"},
      {"budget with a blank", F, "sizes --budget 'in.efi=1 2' " + File("in.efi"), 2, "--budget"},
      {"budget hex without digits", F, "sizes --budget in.efi=0x " + File("in.efi"), 2, "--budget"},
      {"budget beyond 64 bits", F, "sizes --budget in.efi=18446744073709551616 " + File("in.efi"),
       2, "--budget"},
      {"budget without a file", F, "sizes --budget =5 " + File("in.efi"), 2, "--budget"},
      {"budget given twice", F, "sizes --budget a=5 --budget a=6 " + File("in.efi"), 2, "twice"},
      {"TE output is the input", F,
       Pack + "--pe " + File("in.efi") + " --output " + File("out.ffs") + " --te " + File("in.efi"),
       2, "same file"},
      {"volume base not a number", F,
       "volume --base flash --size 0x10000 --output " + File("out.fv") + " " + File("in.efi"), 2,
       "--base"},
      {"volume size beyond 4 GiB", F,
       "volume --base 0 --size 0x100000000 --output " + File("out.fv") + " " + File("in.efi"), 2,
       "--size"},
      {"volume written onto a file it holds", F,
       "volume --base 0 --size 0x10000 --output " + File("link.efi") + " " + File("in.efi"), 2,
       "same file"},
      {"volume of a file that is not an FFS file", F,
       "volume --base 0 --size 0x10000 --output " + File("out.fv") + " " + File("in.efi"), 1,
       "file 1"},
      {"layout of a file that is not a volume", F, "layout --base 0 " + File("in.efi"), 1,
       "volume"},
  };
  RunCases(kCases);
  // These are the outputs named by the refused volume and pack rows; none may be left behind, not
  // even empty or partly written.
  EXPECT_FALSE(fs::exists(File("out.fv")));
  EXPECT_FALSE(fs::exists(File("out.ffs")));
  EXPECT_FALSE(fs::exists(File("o.ffs")));
}

TEST_F(BadInput, McufwFileArguments) {
  MakeFiles();
  const std::string M = MCUFW_PATH;
  const std::string Board = " --board " + File("board.json");
  // In the row with two outputs, new.jsonl does not exist yet, so there is no file identity to
  // compare and the paths have to be resolved: dir/../new.jsonl comes to new.jsonl. The mcu.bin
  // row gives no -o, so the clash comes from the default output name alone.
  const std::vector<Case> kCases = {
      {"I/O log onto the board file", M, "boot" + Board + " --io-log " + File("board.json"), 2,
       "same file"},
      {"trace onto a symbolic link to the board file", M,
       "boot" + Board + " --trace " + File("board-link.json"), 2, "same file"},
      {"waveform onto a hard link of the board file", M,
       "boot" + Board + " --vcd " + File("board-hard.json"), 2, "same file"},
      {"CMOS file is the board file", M, "boot" + Board + " --cmos " + File("board-link.json"), 2,
       "same file"},
      {"I/O log onto the CMOS file", M,
       "boot --cmos " + File("state.cmos") + " --io-log " + File("state.cmos"), 2, "same file"},
      {"two outputs, one new file spelled two ways", M,
       "boot --io-log " + File("new.jsonl") + " --trace " + File("dir/../new.jsonl"), 2,
       "same file"},
      {"table run writes its log onto the table", M,
       "table run " + File("mcu.rtbl") + " --io-log " + File("mcu-hard.rtbl"), 2, "same file"},
      {"asm onto a hard link of its input", M,
       "table asm " + File("mcu.rtbl") + " -o " + File("mcu-hard.rtbl"), 2, "same file"},
      {"asm of bytes, whose default output is itself", M, "table asm " + File("mcu.bin"), 2,
       "same file"},
      {"empty board path", M, "boot --board ''", 2, "--board"},
      {"empty I/O log path", M, "boot --io-log ''", 2, "--io-log"},
      {"empty CMOS path", M, "boot --cmos ''", 2, "--cmos"},
      {"empty table path", M, "table check ''", 2, "FILE"},
      {"board is a directory", M, "boot --board " + File("dir"), 1, "dir: a directory"},
      {"board is a FIFO", M, "board " + File("fifo"), 1, "fifo: a FIFO"},
      {"board is a device", M, "boot --board /dev/zero", 1, "/dev/zero: a device"},
      {"board beyond the size cap", M, "boot --board " + File("huge.bin"), 1, "larger than"},
      {"table is a FIFO", M, "table run " + File("fifo"), 1, "fifo: a FIFO"},
      {"table beyond the size cap", M, "table disasm " + File("huge.bin"), 1, "larger than"},
      {"image is a directory", M, "image " + File("dir"), 1, "dir: a directory"},
      {"image beyond the size cap", M, "image " + File("huge.bin"), 1, "larger than"},
      {"I/O log is a directory", M, "boot --io-log " + File("dir"), 1, "dir: a directory"},
      {"I/O log is a device", M, "boot --io-log /dev/null", 1, "/dev/null: a device"},
      {"I/O log in a directory that does not exist", M, "boot --io-log " + File("absent/io.jsonl"),
       1, "cannot write the I/O log"},
      {"CMOS file in a directory that does not exist", M,
       "boot --cmos " + File("absent/state.cmos"), 1, "cannot write the CMOS file"},
      {"CMOS file is a directory", M, "boot --cmos " + File("dir"), 1, "dir: a directory"},
      {"CMOS file of the wrong size", M, "boot --cmos " + File("short.cmos"), 1, "256 bytes"},
      {"CMOS file beyond its size", M, "boot --cmos " + File("huge.bin"), 1, "larger than 256"},
  };
  RunCases(kCases);
  // Neither of the two clashing outputs may have been created before the clash was noticed.
  EXPECT_FALSE(fs::exists(File("new.jsonl")));
}

TEST_F(BadInput, BoardFileContents) {
  MakeFiles();
  const std::string M = MCUFW_PATH;
  // nul.json needs the explicit length 10 (two braces, the NUL, seven letters), as a string built
  // from the bare literal would stop at the NUL and be a valid "{}". In spelled.json, 0x1B is 1 *
  // 16 + 11 = 27, so both keys name one register.
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {"dup.json", R"({"mcu": {"address": "0x5D", "address": "0x5E"}})"},
      {"spelled.json", R"({"msrs": {"0x1B": 1, "27": 2}})"},
      {"nul.json", std::string("{}\0garbage", 10)},
      {"tail.json", "{} {}"},
      {"sign.json", R"({"acpi_timer_start": "+1"})"},
      {"blank.json", R"({"acpi_timer_start": "1 0"})"},
      {"key.json", "{\"na\\u001b[2Jme\": 1}"},
  };
  // These files are not added to Precious_, so RunCases does not compare them afterwards.
  for (const auto &[Name, Text] : kFiles) {
    Write(Name, Text);
  }
  const std::vector<Case> kCases = {
      {"a key given twice", M, "board " + File("dup.json"), 1, "mcu.address: given twice"},
      {"two spellings of one key", M, "board " + File("spelled.json"), 1,
       "msrs.27: the same key as \"0x1B\""},
      {"a NUL after the value", M, "boot --board " + File("nul.json"), 1,
       "bytes after the JSON value, from byte 2"},
      {"a second value", M, "board " + File("tail.json"), 1, "bytes after the JSON value"},
      {"a number with a sign", M, "board " + File("sign.json"), 1, "acpi_timer_start: expected"},
      {"a number with a blank", M, "board " + File("blank.json"), 1, "acpi_timer_start: expected"},
      // The escape sequence in the key reaches the terminal as text.
      {"an unknown key holding a control sequence", M, "board " + File("key.json"), 1,
       "na\\x1B[2Jme: unknown field"},
  };
  RunCases(kCases);
}

// A board's name is the board file's text: a report prints it with its control characters
// escaped, so a file cannot end the report's first line and forge the next.
TEST_F(BadInput, BoardNameCannotForgeAReportLine) {
  // The raw string leaves the escapes for the JSON parser, so the decoded name holds a real line
  // feed, carriage return, escape character and U+0085.
  Write("forge.json", R"({"name": "x\"\nBoot of board \"fake\": pass\r\u001b[1A\u0085"})");
  ToolRun R = Mcu("boot --board " + File("forge.json"));
  const std::vector<std::string> Report = Lines(R.Out);
  ASSERT_FALSE(Report.empty()) << R.Err;
  // U+0085 is the two bytes C2 85 in UTF-8, hence two escapes for one character. The quotes inside
  // the name are printed as they are.
  EXPECT_EQ(Report[0],
            "Boot of board \"x\"\\nBoot of board \"fake\": pass\\r\\x1B[1A\\xC2\\x85\": pass");
  // Printed raw, the line feed in the name would start a second line reading like a genuine boot
  // result.
  for (size_t Line = 1; Line < Report.size(); Line++) {
    EXPECT_EQ(Report[Line].find("Boot of board"), std::string::npos) << Report[Line];
  }
  ToolRun Table = Mcu("table run " + Write("t.rtbl", "delay always unit=us count=1\n") +
                      " --board " + File("forge.json"));
  // The table run report prints the board name in its first line too, so it needs the same
  // escaping.
  EXPECT_EQ(Lines(Table.Out)[0].find('\r'), std::string::npos);
  EXPECT_NE(Lines(Table.Out)[0].find("\\nBoot of board"), std::string::npos) << Table.Out;
}

// --cmos carries the progress history from boot to boot: loaded before, written after.
TEST_F(BadInput, CmosFileCarriesTheHistoryFromBootToBoot) {
  // MakeFiles is not called here, so the first boot starts without a CMOS file and has to create
  // it.
  const std::string Cmos = File("state.cmos");
  ToolRun First = Mcu("boot --json --cmos " + Cmos);
  ASSERT_EQ(First.Exit, 0) << First.Err;
  ASSERT_EQ(fs::file_size(Cmos), 256u);
  ToolRun Second = Mcu("boot --json --cmos " + Cmos);
  ASSERT_EQ(Second.Exit, 0) << Second.Err;
  // What the first boot reports as its final state must be what the second reports as its starting
  // state.
  const auto After = nlohmann::json::parse(First.Out)["cmos_progress"]["after"];
  const auto Before = nlohmann::json::parse(Second.Out)["cmos_progress"]["before"];
  EXPECT_EQ(Before["slots"], After["slots"]);
  EXPECT_EQ(Before["history_valid"], After["history_valid"]);
}

}  // namespace
