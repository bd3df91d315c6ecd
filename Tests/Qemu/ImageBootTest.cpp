// Our modules booted from a platform's own flash image (make qemu IMAGE=FILE): a 1 MiB image laid
// out as a board's, with a variable store holding a deleted and a live "Setup", a PEI volume
// with the platform's PEIMs into which `ffspack insert` put our modules, and a boot volume at the
// top. The modules must run from the image's bytes with the built images' traffic and the live
// variable's option byte on the bus; a changed byte of an inserted module, or a volume of ours in
// the stand-in's range, must fail the boot or stop it with the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "Harness/Qemu/Host/ImageBoot.h"
#include "Harness/Qemu/Host/QemuHarness.h"
#include "Tests/Qemu/SuiteWorkDir.h"
#include "Tests/Tools/Flash/FieldImage.h"
#include "Tests/Tools/Flash/VariableStoreBuilder.h"
#include "Tools/Flash/Ffs.h"

namespace qemutest {
using namespace qemurun;
namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutSeconds = 30;
constexpr size_t kImageSize = 0x100000;
constexpr size_t kStoreOffset = 0x40000;
constexpr size_t kPeiOffset = 0x80000;   // 128 KiB
constexpr size_t kBootOffset = 0xF0000;  // the top 64 KiB, where the stand-in goes
constexpr const char *kPeiName = "6160BD90-2568-4E46-BFE3-EB0222DB0475";
constexpr const char *kBootName = "244AE503-46AE-4844-8121-F1895D3C76B8";
constexpr uint8_t kLiveOption = 0x5C;
constexpr uint8_t kDeletedOption = 0x11;

void WriteBytes(const fs::path &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Data.data()),
             static_cast<std::streamsize>(Data.size()));
}

class ImageBoot : public ::testing::Test {
 protected:
  static fs::path Work() {
    return fs::temp_directory_path() / fmt::format("mcu-image-{}", getpid());
  }

  static int Run(const std::vector<std::string> &Arguments) {
    return RunProgram(Arguments, kTimeoutSeconds, Work() / "command.out");
  }

  // The platform's image before our modules: store, PEI volume with two platform PEIMs, and a
  // boot volume ending at 4 GiB; then our modules inserted into the PEI volume, or into the
  // boot volume.
  static void SetUpTestSuite() {
    fs::remove_all(Work());
    fs::create_directories(Work());
    const fs::path Images(MCU_IMAGE_DIR);
    const std::string Pei = (Work() / "pei.fv").string(), Boot = (Work() / "boot.fv").string();
    if (Run({MCU_FFSPACK, "volume", "--base", "0xFFF80000", "--size", "0x20000", "--name", kPeiName,
             "--output", Pei, (Images / "platform/QemuLatePei.ffs").string(),
             (Images / "platform/QemuPlatformPei.ffs").string()}) != 0 ||
        Run({MCU_FFSPACK, "volume", "--base", "0xFFFF0000", "--size", "0x10000", "--name",
             kBootName, "--output", Boot}) != 0) {
      Problem = "ffspack volume failed (run `make images`): " + Slurp(Work() / "command.out");
      return;
    }
    Bytes Image(kImageSize, 0xFF);
    const Bytes Store = storetest::StoreVolume({storetest::SetupVariable(kDeletedOption, 0x3C),
                                                storetest::SetupVariable(kLiveOption, VAR_ADDED)});
    const auto Place = [&](size_t At, const Bytes &Data) {
      std::copy(Data.begin(), Data.end(), Image.begin() + static_cast<std::ptrdiff_t>(At));
    };
    Place(kStoreOffset, Store);
    Place(kPeiOffset, ReadBytes(Pei));
    Place(kBootOffset, ReadBytes(Boot));
    WriteBytes(Work() / "platform.bin", Image);
    for (const auto &[Output, Volume] :
         {std::pair{"inserted.bin", kPeiName}, std::pair{"in-boot-volume.bin", kBootName}}) {
      if (Run({MCU_FFSPACK, "insert", (Work() / "platform.bin").string(), "--volume", Volume,
               "--output", (Work() / Output).string(), (Images / "McuCmosGuardPei.ffs").string(),
               (Images / "McuSetupPei.ffs").string()}) != 0) {
        Problem = "ffspack insert failed: " + Slurp(Work() / "command.out");
        return;
      }
    }
  }

  static void TearDownTestSuite() { EndSuiteWorkDir(Work(), "image boot files"); }

  void SetUp() override { ASSERT_TRUE(Problem.empty()) << Problem; }

  static std::string Slurp(const fs::path &Path) {
    std::ifstream In(Path);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  struct Boot {
    int Status;
    std::string Report;
  };
  static Boot BootImage(const fs::path &Image, const std::string &Name) {
    qemuimage::ImageBootOptions Options;
    Options.Image = Image;
    Options.ImagesDir = MCU_IMAGE_DIR;
    Options.WorkDir = Work() / "boots" / Name;
    Options.Qemu = MCU_QEMU;
    Options.MachineArguments = MCU_QEMU_MACHINE;
    Options.TimeoutSeconds = kTimeoutSeconds;
    std::ostringstream Out;
    const int Status = qemuimage::RunImageBoot(Options, Out);
    return {Status, Out.str()};
  }

  static inline std::string Problem;
};

TEST_F(ImageBoot, InsertedModulesRunFromTheImageWithTheLiveSetupByte) {
  const Boot Run = BootImage(Work() / "inserted.bin", "inserted");
  SCOPED_TRACE(Run.Report);
  EXPECT_EQ(Run.Status, qemuimage::kImageBootPassed);
  for (const std::string Line :
       {"volume at 0x80000 (flash 0xFFF80000..0xFFF9FFFF) holding McuCmosGuardPei, "
        "McuSetupPei: placed byte for byte",
        "2 copies of \"Setup\", the live one at 0x40E1C (added)",
        // The stand-in passes over the store and the platform's own PEIMs.
        "volume at 0xFFF40000: a variable store (file system FFF12B8D-7696-4C8B-A985-"
        "2747075B4F50), not FFS2: nothing is dispatched from it, skipped",
        "PEIM QemuPlatformPei, not one of the modules this boot runs (built for its own "
        "board), skipped",
        "variable Setup: 3465 bytes, the live copy of the platform's variable store (header "
        "at 0xFFF40E1C), MCU option byte 0x5C at 0xD3F",
        "SMBus Execute operation 5 address 0x5D command 0x20 data 0x5C",
        "verdict: McuCmosGuardPei ran from the image's bytes at offset 0x80",
        "as in the built image's boot; sent 0x5C to MCU register 0x20, the live \"Setup\"'s "
        "byte at 0xD3F",
        "verdict: every module of ours in the image ran from its bytes"}) {
    EXPECT_NE(Run.Report.find(Line), std::string::npos) << Line;
  }
  // The bus itself, as QEMU traced it: the live copy's byte, never the deleted one's.
  const auto Trace = ReadBytes(Work() / "boots/inserted/image/trace.log");
  const std::string Text(Trace.begin(), Trace.end());
  EXPECT_NE(Text.find("i2c_send send(addr:0x5d) data:0x5c"), std::string::npos);
  EXPECT_EQ(Text.find("i2c_send send(addr:0x5d) data:0x11"), std::string::npos);
}

// A byte of the inserted guard's text changed (no relocation covers it, and the module does
// the same with it): with the file's checksum made right again it runs, and the verdict still
// fails on the byte; left as it is, the image's reader refuses the file before any boot.
TEST_F(ImageBoot, OneChangedByteOfAnInsertedModuleFailsTheBoot) {
  const Bytes Inserted = ReadBytes(Work() / "inserted.bin");
  const std::string Text = "Disable MCU";
  const auto Found = std::search(Inserted.begin(), Inserted.end(), Text.begin(), Text.end());
  ASSERT_NE(Found, Inserted.end());
  const size_t At = static_cast<size_t>(Found - Inserted.begin());
  // The guard's FFS file, the first one insert placed behind the platform's PEIMs.
  const size_t File = kPeiOffset + 0x230;
  ASSERT_LT(File, At);
  struct Case {
    const char *Name;
    bool Reseal;
    int Status;
    const char *Said;
  };
  for (const Case &Each : {Case{"resealed", true, qemuimage::kImageBootFailed,
                                "verdict: FAULT McuCmosGuardPei: not the built module: byte 0x"},
                           Case{"checksum-left", false, qemuimage::kImageBootRefused,
                                "file at offset 0x230: data checksum is wrong"}}) {
    SCOPED_TRACE(Each.Name);
    Bytes Changed = Inserted;
    Changed[At] ^= 0x20;  // 'D' to 'd'
    if (Each.Reseal) {
      const uint32_t Size = Changed[File + 20] | Changed[File + 21] << 8 | Changed[File + 22] << 16;
      flash::SealFile(std::span<uint8_t>(Changed).subspan(File, Size));
    }
    const fs::path Path = Work() / fmt::format("changed-{}.bin", Each.Name);
    WriteBytes(Path, Changed);
    const Boot Run = BootImage(Path, Each.Name);
    SCOPED_TRACE(Run.Report);
    EXPECT_EQ(Run.Status, Each.Status);
    EXPECT_NE(Run.Report.find(Each.Said), std::string::npos);
    EXPECT_EQ(Run.Report.find("verdict: every module"), std::string::npos);
  }
}

// The host boot takes the same variable from the image: the live copy's byte reaches register
// 0x20, and the Setup verdict names it.
TEST_F(ImageBoot, HostBootTakesTheSameLiveSetupFromTheImage) {
  const int Status = Run({MCU_MCUFW, "boot", "--setup-from", (Work() / "inserted.bin").string()});
  const std::string Said = Slurp(Work() / "command.out");
  EXPECT_EQ(Status, 0) << Said;
  EXPECT_NE(Said.find("\"Setup\" from " + (Work() / "inserted.bin").string() +
                      ": the live copy at offset 0x40E1C (added, 3465 bytes) of the variable "
                      "store at 0x40000"),
            std::string::npos)
      << Said;
  EXPECT_NE(Said.find("delivered: MCU register 0x20 holds 0x5C, the \"Setup\" byte at 0xD3F"),
            std::string::npos)
      << Said;
}

// mcufw image lists the store's variables with their states and the live copy, and shows a
// damaged store up to the fault, where it stops making sense.
TEST_F(ImageBoot, McufwImageListsTheStoresVariables) {
  Bytes Damaged = ReadBytes(Work() / "inserted.bin");
  Damaged[kStoreOffset + 0xE1C] = 0x12;  // the live copy's start id
  WriteBytes(Work() / "damaged-store.bin", Damaged);
  struct Case {
    const char *File;
    int Status;
    std::vector<std::string> Lines;
  };
  const Case kCases[] = {
      {"inserted.bin",
       0,
       {"  file system   FFF12B8D-7696-4C8B-A985-2747075B4F50, a variable store\n"
        "  store         plain headers, 65464 bytes at 0x48, format 0x5A (formatted), state 0xFE "
        "(healthy)\n"
        "  variables     2\n"
        "  variable at 0x00064, flash 0xFFF40064: \"Setup\" EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\n"
        "    attributes 0x00000007 (non-volatile, boot service, runtime), 3465 bytes of data at "
        "0x00090, state 0x3C: deleted\n",
        "state 0x3F: added, the live copy\n  free space    58412 bytes at 0x01BD4\n"}},
      {"damaged-store.bin",
       1,
       {"  variables     1\n",
        "  stops making sense at 0x00E1C: at 0xE1C: start id 0x5512 is neither a variable's "
        "(0x55AA) nor erased space\n",
        "problem: variable store at flash 0xFFF40000: at 0xE1C"}},
  };
  for (const Case &Each : kCases) {
    SCOPED_TRACE(Each.File);
    const int Status = Run({MCU_MCUFW, "image", (Work() / Each.File).string()});
    const std::string Said = Slurp(Work() / "command.out");
    EXPECT_EQ(Status, Each.Status);
    for (const std::string &Line : Each.Lines) {
      EXPECT_NE(Said.find(Line), std::string::npos) << Line << "\n" << Said;
    }
  }
}

// The field-like images of 8 and 16 MiB (a descriptor, ME and GbE filler, an authenticated
// store, FFSv3 and DXE volumes, RAW microcode and a deleted file beside the platform's PEIM):
// our modules inserted into the PEI volume run from the BIOS region with the store's byte.
TEST_F(ImageBoot, FieldLikeImagesBootWithTheirStoresSetup) {
  for (const uint32_t Size : {8u << 20, 16u << 20}) {
    SCOPED_TRACE(Size);
    std::vector<uint8_t> Setup(0xD89, 0);
    Setup[0xD3F] = 0x6A;
    const fieldimage::FieldImage Field =
        fieldimage::BuildFieldImage({Size, true, fieldimage::SetupPair(Setup), {}});
    const std::string Name = fmt::format("field-{}mib", Size >> 20);
    WriteBytes(Work() / (Name + ".bin"), Field.Bytes);
    const fs::path Images(MCU_IMAGE_DIR);
    ASSERT_EQ(
        Run({MCU_FFSPACK, "insert", (Work() / (Name + ".bin")).string(), "--volume",
             flash::FormatGuid(Field.PeiName), "--output",
             (Work() / (Name + "-inserted.bin")).string(),
             (Images / "McuCmosGuardPei.ffs").string(), (Images / "McuSetupPei.ffs").string()}),
        0)
        << Slurp(Work() / "command.out");
    const Boot Booted = BootImage(Work() / (Name + "-inserted.bin"), Name);
    SCOPED_TRACE(Booted.Report);
    EXPECT_EQ(Booted.Status, qemuimage::kImageBootPassed);
    EXPECT_NE(Booted.Report.find("sent 0x6A to MCU register 0x20"), std::string::npos);
    EXPECT_NE(Booted.Report.find("flash descriptor: BIOS region"), std::string::npos);
  }
}

// Images this boot cannot take stop before QEMU starts, with the reason: our volume where the
// stand-in must lie, our volume below what QEMU maps, none of our modules, a "Setup" larger than
// the image record's room.
TEST_F(ImageBoot, ImagesItCannotBootAreRefusedWithTheReason) {
  const fs::path Images(MCU_IMAGE_DIR);
  const std::string Low = (Work() / "low.fv").string();
  ASSERT_EQ(
      Run({MCU_FFSPACK, "volume", "--base", "0xFF000000", "--size", "0x10000", "--output", Low,
           (Images / "McuCmosGuardPei.ffs").string(), (Images / "McuSetupPei.ffs").string()}),
      0)
      << Slurp(Work() / "command.out");
  Bytes Sixteen(16u << 20, 0xFF);
  const Bytes Volume = ReadBytes(Low);
  std::copy(Volume.begin(), Volume.end(), Sixteen.begin());
  WriteBytes(Work() / "low-16mib.bin", Sixteen);
  Bytes Large = ReadBytes(Work() / "inserted.bin");
  storetest::Variable Setup = storetest::SetupVariable(kLiveOption);
  Setup.Data.resize(40000, 0);
  const Bytes Store = storetest::StoreVolume({Setup});
  std::copy(Store.begin(), Store.end(), Large.begin() + kStoreOffset);
  WriteBytes(Work() / "large-setup.bin", Large);
  struct Case {
    const char *File;
    const char *Reason;
  };
  const Case kCases[] = {
      {"in-boot-volume.bin",
       "the volume at 0xF0000 (flash 0xFFFF0000..0xFFFFFFFF) holds McuCmosGuardPei, McuSetupPei "
       "and reaches into the stand-in's range 0xFFFF0000..0xFFFFFFFF"},
      {"low-16mib.bin",
       "the volume at flash 0xFF000000 holding our modules lies below 0xFF800000: QEMU's q35 maps "
       "at most 8 MiB of flash"},
      {"platform.bin", "no volume holds a complete copy of McuCmosGuardPei or McuSetupPei"},
      {"large-setup.bin", "the live \"Setup\" holds 40000 bytes, more than the 32608"},
  };
  for (const Case &Each : kCases) {
    SCOPED_TRACE(Each.File);
    const Boot Booted = BootImage(Work() / Each.File, Each.File);
    EXPECT_EQ(Booted.Status, qemuimage::kImageBootRefused);
    EXPECT_NE(Booted.Report.find(Each.Reason), std::string::npos) << Booted.Report;
    EXPECT_EQ(Booted.Report.find("McuQemuBoot"), std::string::npos) << "nothing was booted";
  }
}

}  // namespace
}  // namespace qemutest
