// Inputs that must not hurt: every kind of bad file argument and bad file, given to mcufw and
// ffspack, with the outcome of each: the exit status, one error line naming what is wrong, and
// the files given left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Tests/Tools/McufwRun.h"

namespace {

namespace fs = std::filesystem;

class BadInput : public McufwRun {
 protected:
  struct Case {
    const char *Name;
    std::string Tool;  // MCUFW_PATH or FFSPACK_PATH
    std::string Arguments;
    int Exit;
    const char *Names;  // what the single error line must hold
  };

  // Files every case may be handed, and must find unchanged afterwards.
  void MakeFiles() {
    Precious_ = {{"in.efi", "MZ not really an image"},
                 {"board.json", R"({"name": "precious"})"},
                 {"mcu.rtbl", "smbus w8 write-and-or addr=0xBA cmd=0x0F and=0 or=0xA5\n"}};
    for (const auto &[Name, Text] : Precious_) {
      Write(Name, Text);
    }
    fs::create_symlink(File("in.efi"), File("link.efi"));
    fs::create_hard_link(File("in.efi"), File("hard.efi"));
    fs::create_symlink(File("board.json"), File("board-link.json"));
    fs::create_directory(File("dir"));
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    // Sparse: larger than any file the tools read, without taking the space.
    std::ofstream(File("huge.bin"));
    fs::resize_file(File("huge.bin"), 17u << 20);
  }

  void RunCases(const std::vector<Case> &Cases) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      ToolRun R = Run(C.Tool, C.Arguments);
      EXPECT_EQ(R.Exit, C.Exit) << R.Err;
      const std::vector<std::string> ErrorLines = Lines(R.Err);
      ASSERT_EQ(ErrorLines.size(), 1u) << R.Err;
      const std::string Prefix = C.Tool == FFSPACK_PATH ? "ffspack: " : "mcufw: ";
      EXPECT_EQ(ErrorLines[0].rfind(Prefix, 0), 0u) << R.Err;
      EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
      for (const auto &[Name, Text] : Precious_) {
        EXPECT_EQ(Slurp(File(Name)), Text) << Name << " was changed";
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> Precious_;
};

TEST_F(BadInput, FfspackFileArgumentsAndBudgets) {
  MakeFiles();
  const std::string F = FFSPACK_PATH;
  const std::string Pack = "pack --guid 12FAFB62-CADB-40F6-AF37-75F70986566E --name M ";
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
  };
  RunCases(kCases);
  EXPECT_FALSE(fs::exists(File("out.ffs")));
  EXPECT_FALSE(fs::exists(File("o.ffs")));
}

}  // namespace
