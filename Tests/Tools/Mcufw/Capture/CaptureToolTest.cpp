// mcufw capture run as a user runs it: on a fixture tree that it may not change (mounted
// read-only where the test may mount, and compared before and after in any case), on the
// machine that runs the tests, and with arguments it refuses.
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Sim/Board.h"
#include "Tests/Tools/Mcufw/Capture/CaptureFixture.h"
#include "Tests/Tools/Mcufw/McufwRun.h"

namespace capturetest {
namespace {

namespace fs = std::filesystem;

using CaptureTool = McufwRun;

// Every file and directory under Root with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const fs::path &Root) {
  std::map<std::string, std::string> Files;
  for (const auto &Entry : fs::recursive_directory_iterator(Root)) {
    struct stat Status {};
    lstat(Entry.path().c_str(), &Status);
    std::string State =
        fmt::format("{}.{} {}", Status.st_mtim.tv_sec, Status.st_mtim.tv_nsec, Status.st_mode);
    if (Entry.is_regular_file()) {
      std::ifstream In(Entry.path(), std::ios::binary);
      State += std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    Files[Entry.path().string()] = State;
  }
  return Files;
}

TEST_F(CaptureTool, WritesNothingButItsOutput) {
  const FixtureTree Tree(Dir_ / "tree");
  const auto Before = Snapshot(Tree.Root());
  const std::string Root = Tree.Root().string();

  const ToolRun Plain = Mcu(fmt::format("capture --root {} --output {}", Root, File("plain.json")));
  ASSERT_EQ(Plain.Exit, 0) << Plain.Err;

  // The same capture with the tree mounted read-only in a mount namespace of its own: any
  // open for writing would fail there with EROFS and show as a gap, so the board files agree
  // only if nothing was opened for writing. Root ignores permissions, a read-only mount not.
  const std::string Mounted = fmt::format(
      "unshare -m sh -c 'mount --bind {0} {0} && mount -o remount,bind,ro {0} {0} && "
      "touch {0}/probe 2>/dev/null; test ! -e {0}/probe || exit 97; exec {1} capture --root {0} "
      "--output {2}'",
      Root, MCUFW_PATH, File("mounted.json"));
  const int Status = std::system((Mounted + " >" + File("mounted.out") + " 2>&1").c_str());
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
    EXPECT_EQ(Slurp(File("mounted.json")), Slurp(File("plain.json")));
  } else {
    std::printf("no read-only mount here (%s); the tree is compared before and after instead\n",
                Slurp(File("mounted.out")).c_str());
  }

  // Where strace runs, every open of the capture is looked at: the output (written through a
  // temporary file beside it, ".traced.json.XXXXXX") is the only file opened for writing.
  const ToolRun Traced =
      Run("strace", fmt::format("-f -qq -e trace=open,openat,openat2,creat -o {} {} capture --root "
                                "{} --output {}",
                                File("strace.log"), MCUFW_PATH, Root, File("traced.json")));
  if (Traced.Exit == 0) {
    size_t Opens = 0;
    for (const std::string &Line : Lines(Slurp(File("strace.log")))) {
      if (Line.find("open") == std::string::npos) {
        continue;
      }
      Opens++;
      const bool Writes =
          Line.find("O_WRONLY") != std::string::npos || Line.find("O_RDWR") != std::string::npos ||
          Line.find("O_CREAT") != std::string::npos || Line.find("creat(") != std::string::npos;
      if (Writes) {
        const std::regex Output(
            fmt::format("\"{}{}", Dir_.string(), R"(/\.?traced\.json(\.\w+)?\")"));
        EXPECT_TRUE(std::regex_search(Line, Output)) << Line;
      }
    }
    EXPECT_GT(Opens, 10u);
  } else {
    std::printf("strace did not run (%d): %s\n", Traced.Exit, Traced.Err.c_str());
  }

  EXPECT_EQ(Snapshot(Tree.Root()), Before) << "the capture changed its tree";
}

TEST_F(CaptureTool, TheBoardFileLoadsKeepsItsRecordAndBoots) {
  const FixtureTree Tree(Dir_ / "tree");
  const ToolRun Capture =
      Mcu(fmt::format("capture --root {} --output {}", Tree.Root().string(), File("board.json")));
  ASSERT_EQ(Capture.Exit, 0) << Capture.Err;
  EXPECT_NE(Capture.Err.find("Not read (left at the default board's value or left out):"),
            std::string::npos)
      << Capture.Err;

  const ToolRun Board = Mcu("board " + File("board.json"));
  ASSERT_EQ(Board.Exit, 0) << Board.Err;
  const auto Kept = nlohmann::json::parse(Board.Out);
  const auto Written = nlohmann::json::parse(Slurp(File("board.json")));
  EXPECT_EQ(Kept["captured"], Written["captured"]);
  EXPECT_FALSE(Kept["captured"]["unread"].empty());

  const ToolRun Boot = Mcu("boot --board " + File("board.json"));
  EXPECT_NE(Boot.Out.find("McuCmosGuardPei    EFI_SUCCESS"), std::string::npos) << Boot.Out;
  EXPECT_NE(Boot.Out.find("McuSetupPei        EFI_SUCCESS"), std::string::npos) << Boot.Out;

  // A fault-matrix row replayed on the captured board, its file as it is.
  const ToolRun Faulty = Mcu("boot --json --board " + File("board.json") + " --faults-from " +
                             MCU_SOURCE_DIR + "/Tests/Faults/Boards/mcu-keeps-0x0f.json");
  EXPECT_EQ(Faulty.Exit, 1) << Faulty.Err;
  const auto Report = nlohmann::json::parse(Faulty.Out);
  ASSERT_EQ(Report["board_faults"].size(), 1u) << Faulty.Out;
  EXPECT_EQ(Report["board_faults"][0]["name"], "MCU keeps its value in registers 0x0F");
}

TEST_F(CaptureTool, RefusesWhatItCannotUse) {
  const struct {
    const char *Arguments;
    int Exit;
    const char *Error;
  } kCases[] = {
      {"capture --smbus 0x80", 2, "--smbus: '0x80' is not a 7-bit address"},
      {"capture --smbus 5D", 2, "--smbus: '5D' is not a 7-bit address"},
      {"capture --root /nonexistent/tree", 1, "--root /nonexistent/tree: not a directory"},
      {"capture --output ''", 2, "--output"},
      {"capture --smbus 0x5D,,0x36", 2, "--smbus: '0x5D,,0x36' has an empty element"},
      {"capture --smbus 0x5D,", 2, "--smbus: '0x5D,' has an empty element"},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Result = Mcu(Case.Arguments);
    EXPECT_EQ(Result.Exit, Case.Exit);
    EXPECT_NE(Result.Err.find(Case.Error), std::string::npos) << Result.Err;
    EXPECT_EQ(LineCount(Result.Err), 1u) << Result.Err;
  }
}

// The board file may not land in the trees the capture reads: not a file of the copy (which it
// would overwrite), not a new file there, not a link to one. Nothing of the tree changes.
TEST_F(CaptureTool, RefusesAnOutputInTheTreeItReads) {
  const FixtureTree Tree(Dir_ / "tree");
  const std::string Config = (Tree.Root() / "sys/bus/pci/devices/0000:00:1f.3/config").string();
  fs::create_symlink(Config, File("link.json"));
  const auto Before = Snapshot(Tree.Root());
  for (const std::string &Output :
       {Config, File("link.json"), (Tree.Root() / "dev/board.json").string(),
        (Tree.Root() / "sys/../sys/board.json").string()}) {
    SCOPED_TRACE(Output);
    const ToolRun Result =
        Mcu(fmt::format("capture --root {} --output {}", Tree.Root().string(), Output));
    EXPECT_EQ(Result.Exit, 2);
    EXPECT_NE(Result.Err.find("which the capture reads"), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Out, "");
  }
  EXPECT_EQ(Snapshot(Tree.Root()), Before);
  // Beside the tree is fine.
  const ToolRun Beside = Mcu(fmt::format("capture --root {} --output {}", Tree.Root().string(),
                                         (Tree.Root() / "board.json").string()));
  EXPECT_EQ(Beside.Exit, 0) << Beside.Err;
}

// The kit's copy script (Tools/Mcufw/Capture/copy-capture-tree.sh) takes what the capture reads
// into a tree for --root: the capture of the copy is the capture of the original, and the original
// is left as it was.
TEST_F(CaptureTool, TheCopyScriptGivesATreeThatCapturesAlike) {
  const FixtureTree Tree(Dir_ / "tree");
  const auto Before = Snapshot(Tree.Root());
  const std::string Script =
      std::string(MCU_SOURCE_DIR) + "/Tools/Mcufw/Capture/copy-capture-tree.sh";
  const ToolRun Copy = Run(Script, fmt::format("--from {} {}", Tree.Root().string(), File("copy")));
  ASSERT_EQ(Copy.Exit, 0) << Copy.Err;
  EXPECT_EQ(Snapshot(Tree.Root()), Before);
  auto Board = [&](const std::string &Root) {
    const ToolRun Capture = Mcu("capture --root " + Root);
    EXPECT_EQ(Capture.Exit, 0) << Capture.Err;
    nlohmann::json Json = nlohmann::json::parse(Capture.Out);
    // The record names the tree read, and so do its reasons: the one difference there is.
    Json["captured"].erase("from");
    std::string Text = Json.dump(1);
    for (size_t At; (At = Text.find(Root)) != std::string::npos;) {
      Text.replace(At, Root.size(), "ROOT");
    }
    return Text;
  };
  const std::string Original = Board(Tree.Root().string());
  EXPECT_EQ(Board(File("copy")), Original);

  // A destination that holds something already is refused: the script never overwrites.
  const ToolRun Again =
      Run(Script, fmt::format("--from {} {}", Tree.Root().string(), File("copy")));
  EXPECT_EQ(Again.Exit, 1);
  EXPECT_NE(Again.Err.find("is not empty"), std::string::npos) << Again.Err;
}

// The machine that runs the tests, whatever it has: the board file lists every function of
// /sys, as /sys's own attribute files name them, loads and boots.
TEST_F(CaptureTool, ThisMachineGivesABoardThatLoadsAndBoots) {
  const ToolRun Capture = Mcu("capture --output " + File("machine.json"));
  ASSERT_EQ(Capture.Exit, 0) << Capture.Err;
  std::printf("%s", Capture.Err.c_str());
  const sim::BoardConfig Board = sim::LoadBoardFile(File("machine.json"));
  ASSERT_TRUE(Board.Captured);

  // /sys read here on its own: the directory names and the vendor and device attributes.
  std::set<std::string> Listed;
  for (const sim::PciFunction &F : Board.Pci) {
    Listed.insert(fmt::format("0000:{:02x}:{:02x}.{:x} {:04x}:{:04x}", F.Bus, F.Device, F.Function,
                              F.VendorId, F.DeviceId));
  }
  std::string Unread;
  for (const std::string &Line : Board.Captured->Unread) {
    Unread += Line + "\n";
  }
  size_t Seen = 0;
  for (const auto &Entry : fs::directory_iterator("/sys/bus/pci/devices")) {
    const std::string Name = Entry.path().filename().string();
    const auto Attribute = [&](const char *File) {
      std::string Text;
      std::ifstream(Entry.path() / File) >> Text;
      return Text.substr(Text.starts_with("0x") ? 2 : 0);
    };
    const std::string Function = Name + " " + Attribute("vendor") + ":" + Attribute("device");
    Seen++;
    // A function the board file leaves out is named, with the reason, in its record.
    const std::string Short = Name.substr(5);
    EXPECT_TRUE(Listed.erase(Function) == 1 || Unread.find("pci " + Short) != std::string::npos ||
                Unread.find("pci " + Name) != std::string::npos)
        << Function << " is neither in the board file nor named as left out";
  }
  EXPECT_EQ(Listed, std::set<std::string>{}) << "functions /sys does not show";
  EXPECT_GT(Seen, 0u);

  const bool HasController = Board.SmbusController.Present;
  if (!HasController) {
    EXPECT_NE(Capture.Err.find("no SMBus controller (PCI class 0x0C05) found"), std::string::npos);
  }
  const ToolRun Boot = Mcu("boot --board " + File("machine.json"));
  EXPECT_TRUE(Boot.Exit == 0 || Boot.Exit == 1) << Boot.Err;
  EXPECT_NE(Boot.Out.find("McuCmosGuardPei    "), std::string::npos) << Boot.Out << Boot.Err;
  EXPECT_NE(Boot.Out.find("McuSetupPei        "), std::string::npos) << Boot.Out << Boot.Err;
}

}  // namespace
}  // namespace capturetest
