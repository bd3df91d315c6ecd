// Our modules in a platform's flash image: the workflow of docs/images.md run as written on the
// platform-like image of the build (McuPlatformFlash.bin: two named volumes, three platform
// PEIMs, free space at addresses McuPei.fv does not use), each output booted on QEMU and read by
// UEFIExtract. The modules must run in place where `ffspack insert` put them, doing on the bus
// and the ports exactly what they do in McuQemuFlash.bin; the platform's PEIMs must run as their
// dependencies say; nothing outside what was written may change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "Harness/Qemu/Host/QemuHarness.h"
#include "Tests/Images/UefiExtractReading.h"
#include "Tests/Qemu/SuiteWorkDir.h"

namespace qemutest {
using namespace qemurun;
namespace {

namespace fs = std::filesystem;
using uefiextract::McufwFiles;
using uefiextract::Quoted;
using uefiextract::RunShell;
using uefiextract::UefiExtractFiles;

constexpr int kQemuTimeoutSeconds = 30;
constexpr uint64_t kFourGiB = 0x100000000;
constexpr size_t kPeiVolume = 0x10000;  // PlatformPei.fv's offset in the image
// The rebuilt module's name in the workflow: long enough that its file cannot fit where the
// old one lies (more than any gap an alignment pad leaves), so replace puts it elsewhere.
constexpr const char *kRebuilt =
    "McuCmosGuardPeiRebuiltWithAModuleNameOfOneHundredAndTwentyFiveCharactersSoThatItsFileNoLongerF"
    "itsWhereTheOldFileLiesInVolume";

// The commands of the workflow in docs/images.md: the first sh block after its heading, with
// continuation lines joined and the build (make) left out.
std::vector<std::string> WorkflowCommands() {
  std::ifstream In(fs::path(MCU_SOURCE_DIR) / "docs/images.md");
  std::vector<std::string> Commands;
  bool InSection = false, InBlock = false;
  std::string Pending;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("## ", 0) == 0) {
      InSection = Line == "## Into a platform's flash image";
    } else if (InSection && !InBlock && Line == "```sh") {
      InBlock = true;
    } else if (InBlock && Line == "```") {
      break;
    } else if (InBlock) {
      Pending += Line;
      if (!Pending.empty() && Pending.back() == '\\') {
        Pending.pop_back();
        continue;
      }
      if (Pending.rfind("make ", 0) != 0) {
        Commands.push_back(Pending);
      }
      Pending.clear();
    }
  }
  return Commands;
}

struct Output {
  std::string Name;
  Bytes Image;
  std::optional<QemuResult> Boot;
  std::string Mcufw;  // mcufw image's report of it
};

class PlatformFlashBoot : public ::testing::Test {
 protected:
  static fs::path Work() {
    return fs::temp_directory_path() / fmt::format("mcu-platform-{}", getpid());
  }

  // The workflow runs in a directory whose build/ holds the built files and whose Harness/ is
  // the source tree's, as in a checkout after `make host images`.
  static void SetUpTestSuite() {
    const fs::path Images(MCU_IMAGE_DIR);
    Platform = ReadBytes(Images / "platform/McuPlatformFlash.bin");
    Reference = ReadBytes(Images / "McuQemuFlash.bin");
    if (Platform.empty() || Reference.empty()) {
      Problem = fmt::format("no McuPlatformFlash.bin or McuQemuFlash.bin in {}: run `make images`",
                            Images.string());
      return;
    }
    fs::remove_all(Work());
    fs::create_directories(Work() / "build");
    fs::create_directory_symlink(fs::path(MCU_FFSPACK).parent_path(), Work() / "build/bin");
    fs::create_directory_symlink(fs::absolute(Images), Work() / "build/images");
    fs::create_directory_symlink(fs::path(MCU_SOURCE_DIR) / "Harness", Work() / "Harness");
    Commands = WorkflowCommands();
    for (const std::string &Command : Commands) {
      int Status = 0;
      const std::string Said =
          RunShell(fmt::format("cd {} && {}", Quoted(Work().string()), Command), Status);
      Log += fmt::format("$ {}\n{}", Command, Said);
      if (Status != 0) {
        Problem = fmt::format("the docs' command failed (status {}):\n{}", Status, Log);
        return;
      }
    }
    for (const char *Name : {"inserted", "replaced", "removed"}) {
      Output Each{
          Name, ReadBytes(Work() / "build/platform" / (std::string(Name) + ".bin")), {}, ""};
      const fs::path Dir = Work() / "boots" / Name;
      fs::create_directories(Dir);
      Each.Boot = RunQemu(MCU_QEMU, MCU_QEMU_MACHINE, Each.Image, Dir, kQemuTimeoutSeconds);
      int Status = 0;
      Each.Mcufw = RunShell(
          fmt::format("{} image {}", Quoted(MCU_MCUFW),
                      Quoted((Work() / "build/platform" / (std::string(Name) + ".bin")).string())),
          Status);
      Outputs.push_back(std::move(Each));
    }
    const fs::path Dir = Work() / "boots/reference";
    fs::create_directories(Dir);
    ReferenceBoot = RunQemu(MCU_QEMU, MCU_QEMU_MACHINE, Reference, Dir, kQemuTimeoutSeconds);
    if (!ReferenceBoot || !Outputs[0].Boot) {
      Problem = fmt::format("{} could not be started (package qemu-system-x86)", MCU_QEMU);
    }
  }

  static void TearDownTestSuite() { EndSuiteWorkDir(Work(), "platform boot files"); }

  void SetUp() override { ASSERT_TRUE(Problem.empty()) << Problem; }

  static const Output &Named(const std::string &Name) {
    return *std::find_if(Outputs.begin(), Outputs.end(),
                         [&](const Output &Each) { return Each.Name == Name; });
  }

  static inline Bytes Platform, Reference;
  static inline std::vector<std::string> Commands;
  static inline std::string Log, Problem;
  static inline std::vector<Output> Outputs;
  static inline std::optional<QemuResult> ReferenceBoot;
};

TEST_F(PlatformFlashBoot, WorkflowOfTheDocsRunsAsWritten) {
  EXPECT_EQ(Commands.size(), 9u) << Log;
  // The commands say what they placed, replaced and removed.
  EXPECT_NE(Log.find("McuCmosGuardPei.ffs (12FAFB62-CADB-40F6-AF37-75F70986566E): inserted at "
                     "volume offset"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("replaced elsewhere (the old one erased)"), std::string::npos) << Log;
  EXPECT_NE(Log.find("McuSetupPei (7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7): marked deleted"),
            std::string::npos)
      << Log;
}

// Both modules run where insert put them, in the PEI volume at 0xFFFD0000 (McuPei.fv has them
// at 0xFFFC0000), from their own TE images, with the bus and port traffic of the built image.
TEST_F(PlatformFlashBoot, InsertedModulesRunInPlaceAtTheirNewAddressesWithTheSameTraffic) {
  const QemuResult &Run = *Named("inserted").Boot;
  SCOPED_TRACE(Run.Console);
  EXPECT_EQ(Run.ExitStatus, 1) << "the stand-in's success";
  EXPECT_NE(Run.Console.find("required PEIMs: 2 of 2 dispatched and returned EFI_SUCCESS"),
            std::string::npos);
  for (const char *Name : {"McuCmosGuardPei", "McuSetupPei"}) {
    SCOPED_TRACE(Name);
    const auto Here = ModuleOf(Run.Console, Name);
    const auto There = ModuleOf(ReferenceBoot->Console, Name);
    ASSERT_TRUE(Here && There);
    EXPECT_EQ(Here->Status, "0x00000000");
    EXPECT_GE(Here->ImageStart, 0xFFFD0000u);
    EXPECT_LT(Here->ImageEnd, 0xFFFE0000u);
    EXPECT_NE(Here->Entry, There->Entry);
    // The same code at another address: the entry lies at the same distance into the image.
    EXPECT_EQ(Here->Entry - Here->ImageStart, There->Entry - There->ImageStart);
    // mcufw image finds the image where the stand-in does (and, exiting 0 in the workflow,
    // rebased to run there).
    EXPECT_NE(Named("inserted")
                  .Mcufw.find(fmt::format("flash         TE header at 0x{:08X}", Here->ImageStart)),
              std::string::npos);
    const auto Addresses =
        InstructionAddresses(TraceWindow(Run.Trace, Here->StartCode, Here->EndCode, true));
    EXPECT_NE(std::find(Addresses.begin(), Addresses.end(), Here->Entry), Addresses.end());
    EXPECT_GT(
        std::count_if(Addresses.begin(), Addresses.end(),
                      [&](uint64_t At) { return At >= Here->ImageStart && At < Here->ImageEnd; }),
        10);
    EXPECT_EQ(ModuleTraffic(Run, Name), ModuleTraffic(*ReferenceBoot, Name));
  }
  EXPECT_EQ(FlashDeviceAccesses(Run.Trace), std::vector<std::string>{});
  EXPECT_TRUE(Run.FlashAfter == Named("inserted").Image);
}

// One dispatch over both volumes: QemuPlatformPei and our modules in pass 1, QemuLatePei (before
// QemuPlatformPei in the volume) once its PPI is there, QemuOrphanPei never.
TEST_F(PlatformFlashBoot, PlatformPeimsRunAsTheirDependenciesSay) {
  const QemuResult &Run = *Named("inserted").Boot;
  SCOPED_TRACE(Run.Console);
  for (const char *Line : {"volume at 0xFFFD0000: ", "volume at 0xFFFE0000: ",
                           "module QemuPlatformPei: pass 1,", "module McuCmosGuardPei: pass 1,",
                           "module McuSetupPei: pass 1,", "module QemuLatePei: pass 2,",
                           "module QemuOrphanPei: not dispatched, its dependency expression was "
                           "never satisfied; not installed: 040A355C-7EDF-474F-B456-6474114EED2D",
                           "4 of 5 PEIMs dispatched, every one returned EFI_SUCCESS"}) {
    EXPECT_NE(Run.Console.find(Line), std::string::npos) << Line;
  }
}

TEST_F(PlatformFlashBoot, ReplacedModuleRunsFromItsNewPlaceAndTheOldOneIsGone) {
  const QemuResult &Run = *Named("replaced").Boot;
  SCOPED_TRACE(Run.Console);
  EXPECT_EQ(Run.ExitStatus, 1);
  const auto Old = ModuleOf(Named("inserted").Boot->Console, "McuCmosGuardPei");
  const auto New = ModuleOf(Run.Console, kRebuilt);
  ASSERT_TRUE(Old && New);
  EXPECT_GT(New->ImageStart, Old->ImageEnd) << "after the files that were there";
  // One file of the name, where the new one lies.
  const std::string File = "file 12FAFB62-CADB-40F6-AF37-75F70986566E at ";
  ASSERT_NE(Run.Console.find(File), std::string::npos);
  EXPECT_EQ(Run.Console.find(File, Run.Console.find(File) + 1), std::string::npos);
  EXPECT_EQ(ModuleTraffic(Run, kRebuilt), ModuleTraffic(*ReferenceBoot, "McuCmosGuardPei"));
  EXPECT_EQ(ModuleTraffic(Run, "McuSetupPei"), ModuleTraffic(*ReferenceBoot, "McuSetupPei"));
}

// The removed module is gone from the dispatch; the platform record requires it, so that boot
// fails and says why, while the other module still does what it does.
TEST_F(PlatformFlashBoot, RemovedModuleIsMissedByTheVerdict) {
  const QemuResult &Run = *Named("removed").Boot;
  SCOPED_TRACE(Run.Console);
  EXPECT_EQ(Run.ExitStatus, 3);
  EXPECT_FALSE(ModuleOf(Run.Console, "McuSetupPei"));
  EXPECT_NE(Run.Console.find("required PEIM 7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7: not among the "
                             "PEIMs found in the volumes"),
            std::string::npos);
  EXPECT_EQ(ModuleTraffic(Run, kRebuilt), ModuleTraffic(*ReferenceBoot, "McuCmosGuardPei"));
}

// Every byte outside the written files and the free space they took is the input's: insert
// changed only the PEI volume's free space, and remove only one state byte.
TEST_F(PlatformFlashBoot, NothingOutsideTheChangeDiffers) {
  const auto Changed = [](const Bytes &Before, const Bytes &After) {
    std::vector<size_t> At;
    for (size_t Index = 0; Index < Before.size() && Index < After.size(); Index++) {
      if (Before[Index] != After[Index]) {
        At.push_back(Index);
      }
    }
    return At;
  };
  const Bytes &Inserted = Named("inserted").Image;
  ASSERT_EQ(Inserted.size(), Platform.size());
  const auto Insert = Changed(Platform, Inserted);
  ASSERT_FALSE(Insert.empty());
  // PlatformPei.fv's free space began after QemuPlatformPei, at volume offset 0x2E0.
  EXPECT_GE(Insert.front(), kPeiVolume + 0x2E0);
  EXPECT_LT(Insert.back(), kPeiVolume + 0x10000);
  const auto Remove = Changed(Named("replaced").Image, Named("removed").Image);
  ASSERT_EQ(Remove.size(), 1u);
  EXPECT_EQ(Named("removed").Image[Remove[0]], 0xE8);
}

// UEFIExtract reads every output with no message the platform image did not give, and finds
// the same files as mcufw image: offset, name, type, size, state and both checksums.
TEST_F(PlatformFlashBoot, UefiExtractReadsEveryOutputAsMcufwImageDoes) {
  const auto Extract = [](const std::string &Name, const Bytes &Image, std::string &Said) {
    const fs::path Dir = Work() / "uefiextract" / Name;
    fs::create_directories(Dir);
    std::ofstream(Dir / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(Image.data()),
               static_cast<std::streamsize>(Image.size()));
    int Status = 0;
    Said = RunShell(
        fmt::format("cd {} && {} image.bin unpack", Quoted(Dir.string()), Quoted(MCU_UEFIEXTRACT)),
        Status);
    EXPECT_EQ(Status, 0) << Said;
    return UefiExtractFiles(Dir / "image.bin.dump");
  };
  std::string Baseline;
  Extract("platform", Platform, Baseline);
  for (const Output &Each : Outputs) {
    SCOPED_TRACE(Each.Name);
    std::string Said;
    const auto Theirs = Extract(Each.Name, Each.Image, Said);
    EXPECT_EQ(Said, Baseline);
    const auto Ours = McufwFiles(Each.Mcufw, kFourGiB - Each.Image.size());
    EXPECT_GE(Ours.size(), 5u) << Each.Mcufw;  // PEIMs of 4-byte sections need no pad files
    EXPECT_EQ(Theirs, Ours) << Each.Mcufw;
    // Every TE image where both put it: UEFIExtract's image base, and its adjusted image base
    // (the TE header's address), are the ones mcufw image shows.
    size_t Images = 0;
    for (const auto &Entry :
         fs::directory_iterator(Work() / "uefiextract" / Each.Name / "image.bin.dump")) {
      const std::string Name = Entry.path().filename().string();
      if (Name.rfind("Section_TE_image_", 0) != 0 || !Name.ends_with("_info.txt")) {
        continue;
      }
      const std::string Info = fmt::format("\n{}", uefiextract::Slurp(Entry.path()));
      const uint64_t Base = std::stoull(uefiextract::Field(Info, "Image base"), nullptr, 16);
      const uint64_t Header =
          std::stoull(uefiextract::Field(Info, "Adjusted image base"), nullptr, 16);
      EXPECT_NE(Each.Mcufw.find(fmt::format("image base    0x{:08X}\n", Base)), std::string::npos)
          << Name;
      EXPECT_NE(Each.Mcufw.find(fmt::format("TE header at 0x{:08X}", Header)), std::string::npos)
          << Name;
      Images++;
    }
    EXPECT_GE(Images, 4u);
  }
}

}  // namespace
}  // namespace qemutest
