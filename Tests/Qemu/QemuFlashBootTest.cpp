// The flash image on QEMU's q35 machine: reset vector, the stand-in for the PEI foundation and
// the firmware volume, booted from QEMU's writable parallel flash. One boot of the built image
// is shared by the tests of this process (a fraction of a second under TCG); the two failure
// cases boot patched copies of it. Every check reads QEMU's own records: the stand-in's debug
// console, the exit status through isa-debug-exit, the flash file after the boot, and QEMU's
// log of I/O, PCI configuration and I2C events and of the guest code it translated.
//
// What QEMU cannot show, and where these tests therefore check less than the host tests do:
// - The fixed base 0xEFA0 of McuSetupPei's direct write lies 0x20 bytes into QEMU's 64-byte
//   SMBus block (based at 0xEF80): QEMU reads 0 there and drops writes, so that write never
//   reaches the bus and its status poll runs to its limit. The tests check the port accesses
//   the module makes, not an MCU register 0x0F written by it.
// - QEMU's status read does not set the in-use bit, and a transaction completes within the
//   write that starts it: status values and poll counts differ from the simulated controller.
// - There is no extended CMOS bank at 0x72/0x73; the modules' boot messages hold no module
//   entry text, so no progress record is written in this boot anyway.
// - The MCU is an i2c-ddc device (a DDC EEPROM) that acknowledges everything; what it returns
//   for a read is not the MCU's register.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include <fmt/format.h>

#include "Harness/Qemu/Host/QemuHarness.h"

namespace qemutest {
using namespace qemurun;
namespace {

namespace fs = std::filesystem;

constexpr int kQemuTimeoutSeconds = 30;
constexpr uint8_t kControlValue = MCU_CONTROL_VALUE;
constexpr uint8_t kSetupOption = 0x3C;  // the stand-in's "Setup" variable at offset 0xD3F
constexpr uint64_t kFourGiB = 0x100000000;
constexpr const char *kGuardGuid = "12FAFB62-CADB-40F6-AF37-75F70986566E";

// The platform record, the last 128..16 bytes of the image (Harness/Qemu/PlatformRecord.h).
constexpr size_t kRecordFromEnd = 128;
constexpr uint32_t kPlatformPpiSmbus2 = 0x1;
constexpr size_t kRecordRequiredCount = 12;

// FFS file header: the file checksum byte and the attribute that makes it a real checksum.
constexpr size_t kFileChecksum = 17;
constexpr size_t kFileAttributes = 19;
constexpr uint8_t kAttributeChecksum = 0x40;

// Ports compared with the host build: PCI configuration mechanism #1 and QEMU's SMBus block.
const std::vector<std::pair<uint16_t, uint16_t>> kComparedPorts = {{0xCF8, 0xCFF},
                                                                   {0xEF80, 0xEFBF}};

fs::path WorkDir() {
  const fs::path Dir = fs::temp_directory_path() / fmt::format("mcu-qemu-{}", getpid());
  fs::create_directories(Dir);
  return Dir;
}

bool Says(const QemuResult &Run, const std::string &Text) {
  return Run.Console.find(Text) != std::string::npos;
}

// McuCmosGuardPei on the bus, per MCU register: the SPD page select (command 0, data 0) to
// 0x36, the byte-data read of the register (command, repeated start, read), the byte-data
// write of the control value.
std::vector<std::string> GuardTransactions() {
  const std::string Value = fmt::format("{:02X}", kControlValue);
  return {"W36 00 00", "W5D 0F R5D", "W5D 0F " + Value,
          "W36 00 00", "W5D 10 R5D", "W5D 10 " + Value};
}

// A copy of the image whose platform record leaves the SMBus PPI out; empty without a record.
Bytes WithoutSmbusPpi(Bytes Image) {
  const size_t Record = Image.size() - kRecordFromEnd;
  if (Image.size() < kRecordFromEnd || std::memcmp(Image.data() + Record, "MCU_PLAT", 8) != 0) {
    return {};
  }
  Image[Record + 8] &= static_cast<uint8_t>(~kPlatformPpiSmbus2);
  return Image;
}

// A copy of the image with Code written at flash address At, inside the FFS file whose header
// is at flash address File; the file checksum is kept right, so the file is still valid and
// the stand-in runs what was written.
Bytes Patched(Bytes Image, uint64_t File, uint64_t At, const Bytes &Code) {
  const uint64_t Base = kFourGiB - Image.size();
  int Delta = 0;
  for (size_t Index = 0; Index < Code.size(); Index++) {
    Delta += Code[Index] - Image[At - Base + Index];
    Image[At - Base + Index] = Code[Index];
  }
  if (Image[File - Base + kFileAttributes] & kAttributeChecksum) {
    Image[File - Base + kFileChecksum] =
        static_cast<uint8_t>(Image[File - Base + kFileChecksum] - Delta);
  }
  return Image;
}

// Flash address of a module's FFS file header, from the console of a boot.
uint64_t FileOf(const std::string &Console, const std::string &Guid) {
  const std::regex Where("file " + Guid + " at 0x([0-9A-F]{8}): PEIM");
  std::smatch Match;
  return std::regex_search(Console, Match, Where) ? std::stoull(Match[1], nullptr, 16) : 0;
}

class QemuFlashBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path Image = fs::path(MCU_IMAGE_DIR) / "McuQemuFlash.bin";
    Flash = ReadBytes(Image);
    if (Flash.empty()) {
      Problem = fmt::format("{} missing: run `make images` first", Image.string());
      return;
    }
    Run = Boot(Flash, "built");
    if (!Run) {
      Problem = fmt::format("{} could not be started (package qemu-system-x86)", MCU_QEMU);
    }
  }

  // The files of the boots stay for inspection when a test of this process failed.
  static void TearDownTestSuite() {
    const auto *Suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (Suite != nullptr && Suite->Passed()) {
      std::error_code Ignored;
      fs::remove_all(WorkDir(), Ignored);
    } else {
      std::printf("QEMU run files kept in %s\n", WorkDir().c_str());
    }
  }

  void SetUp() override { ASSERT_TRUE(Problem.empty()) << Problem; }

  static std::optional<QemuResult> Boot(const Bytes &Image, const std::string &Name) {
    const fs::path Dir = WorkDir() / Name;
    fs::create_directories(Dir);
    return RunQemu(MCU_QEMU, MCU_QEMU_MACHINE, Image, Dir, kQemuTimeoutSeconds);
  }

  static uint64_t FlashBase() { return kFourGiB - Flash.size(); }

  static std::vector<std::string> Window(const ModuleRun &Module, bool WithServices = false) {
    return TraceWindow(Run->Trace, Module.StartCode, Module.EndCode, WithServices);
  }

  static inline Bytes Flash;
  static inline std::optional<QemuResult> Run;
  static inline std::string Problem;
};

TEST_F(QemuFlashBoot, BothModulesRunFromTheVolumeAndReturnSuccess) {
  SCOPED_TRACE(Run->Console);
  EXPECT_EQ(Run->ExitStatus, 1) << "isa-debug-exit value 0 (every PEIM EFI_SUCCESS) gives 1";
  // The chipset as earlier firmware leaves it: ACPI block at 0x1800 decoding, the SMBus base
  // written as 0xEFA1 and kept by QEMU as 0xEF81 (64-byte alignment).
  EXPECT_TRUE(Says(*Run, "PMBASE 0x00001801, ACPI_CNTL 0x80, PM timer at 0x1808 counts"));
  EXPECT_TRUE(Says(*Run, "SMBus base register 0xEF81 (written 0xEFA1)"));
  EXPECT_TRUE(Says(*Run, fmt::format("volume at 0x{:08X}: ", FlashBase())));
  EXPECT_TRUE(Says(*Run, "2 of 2 PEIMs dispatched, every one returned EFI_SUCCESS"));

  for (const char *Name : {"McuCmosGuardPei", "McuSetupPei"}) {
    const auto Module = ModuleOf(Run->Console, Name);
    ASSERT_TRUE(Module) << Name << " was not found, started or did not report";
    EXPECT_EQ(Module->Status, "0x00000000") << Name;
    // The high-water mark goes to the test's XML and log; its budget is held below.
    const auto Stack = Module->StackBytes;
    EXPECT_GT(Stack, 0u) << Name;
    EXPECT_LT(Stack, 16u * 1024) << Name << " ran through its whole painted stack";
    RecordProperty(std::string(Name) + "StackBytes", static_cast<int>(Stack));
    std::printf("%s: stack high-water mark %lu bytes (services entered at depth %lu)\n", Name,
                Stack, Module->ServiceDepth);
  }
}

// The stand-in's line per module of what it saw on the bus (I/O breakpoints on the controller's
// status and control registers and on McuSetupPei's fixed base): QEMU's controller lies at
// 0xEF80, so the guard's six transactions reach it, while McuSetupPei's direct write at 0xEFA0
// starts nothing and its poll reads to its bound; Execute reaches the controller.
TEST_F(QemuFlashBoot, ConsoleSaysWhatEachModuleDidOnTheBus) {
  EXPECT_TRUE(Says(*Run, "module McuCmosGuardPei: smbus: the module 6 starts at the controller\n"));
  EXPECT_TRUE(Says(*Run,
                   "module McuSetupPei: smbus: the module 0 starts at the controller, 1 at 0xEFA0 "
                   "where it is not: no bus transaction, a status poll of 0xEFA0 ran to its bound "
                   "(16383 reads, no end seen); Execute 1 start at the controller\n"));
}

// The stack budgets of cmake/SizeBudgets.cmake on the stand-in's high-water marks: a PEI module
// runs on the small stack of cache-as-RAM, so its deepest use is a budget like its bytes.
TEST_F(QemuFlashBoot, EachModuleStaysWithinItsStackBudget) {
  const struct {
    const char *Name;
    unsigned long Budget;
  } Budgets[] = {{"McuCmosGuardPei", MCU_STACK_BUDGET_McuCmosGuardPei},
                 {"McuSetupPei", MCU_STACK_BUDGET_McuSetupPei}};
  for (const auto &Row : Budgets) {
    const auto Module = ModuleOf(Run->Console, Row.Name);
    ASSERT_TRUE(Module) << Row.Name << " was not found, started or did not report";
    EXPECT_LE(Module->StackBytes, Row.Budget)
        << Row.Name << ": MCU_STACK_BUDGET_" << Row.Name << " in cmake/SizeBudgets.cmake";
  }
}

// Nothing is copied or relocated: QEMU translated every instruction of the boot from the flash
// range, the reset vector's included, and each module's own code from its TE image in the
// volume, beginning with the entry the stand-in called.
TEST_F(QemuFlashBoot, EveryInstructionRunsFromFlashAndEachModuleFromItsImage) {
  const auto All = InstructionAddresses(Run->Trace);
  ASSERT_FALSE(All.empty()) << "no -d in_asm lines in the log";
  EXPECT_EQ(All.front(), 0xFFFFFFF0u) << "the first instruction is the reset vector";
  const auto Outside = std::count_if(All.begin(), All.end(), [](uint64_t Address) {
    return Address < FlashBase() || Address >= kFourGiB;
  });
  EXPECT_EQ(Outside, 0) << "instructions outside the flash";

  for (const char *Name : {"McuCmosGuardPei", "McuSetupPei"}) {
    SCOPED_TRACE(Name);
    const auto Module = ModuleOf(Run->Console, Name);
    ASSERT_TRUE(Module);
    EXPECT_GE(Module->ImageStart, FlashBase());
    EXPECT_LT(Module->ImageEnd, kFourGiB);
    const auto Addresses = InstructionAddresses(Window(*Module, /*WithServices=*/true));
    EXPECT_NE(std::find(Addresses.begin(), Addresses.end(), Module->Entry), Addresses.end())
        << "the entry was not translated during the module's run";
    const auto InImage = std::count_if(Addresses.begin(), Addresses.end(), [&](uint64_t At) {
      return At >= Module->ImageStart && At < Module->ImageEnd;
    });
    EXPECT_GT(InImage, 10) << "the module's code did not run from its TE image";
    std::printf("%s: %ld instructions translated from its TE image at 0x%08llX..0x%08llX\n", Name,
                static_cast<long>(InImage), static_cast<unsigned long long>(Module->ImageStart),
                static_cast<unsigned long long>(Module->ImageEnd));
  }
}

// pflash behaves like a board's NOR flash: a stray write switches it out of array mode, and
// QEMU writes its file back. Neither happened: no access reached the flash device's registers
// and the file is byte for byte the built image.
TEST_F(QemuFlashBoot, FlashIsUnchangedAfterTheBoot) {
  EXPECT_EQ(FlashDeviceAccesses(Run->Trace), std::vector<std::string>{});
  EXPECT_EQ(Run->FlashAfter.size(), Flash.size());
  EXPECT_TRUE(Run->FlashAfter == Flash) << "the flash file changed during the boot";
}

TEST_F(QemuFlashBoot, McuCmosGuardPeiReadsThenWritesBothMcuRegisters) {
  const auto Module = ModuleOf(Run->Console, "McuCmosGuardPei");
  ASSERT_TRUE(Module);
  EXPECT_EQ(I2cTransactions(Window(*Module)), GuardTransactions());
}

TEST_F(QemuFlashBoot, McuSetupPeiSendsTheSetupByteThroughTheSmbusPpi) {
  const auto Module = ModuleOf(Run->Console, "McuSetupPei");
  ASSERT_TRUE(Module);
  // Only the SMBus PPI's write reaches the bus: the direct write at 0xEFA0 is dropped by QEMU.
  EXPECT_EQ(I2cTransactions(Window(*Module, /*WithServices=*/true)),
            std::vector<std::string>{fmt::format("W5D 20 {:02X}", kSetupOption)});
  EXPECT_TRUE(Says(*Run, fmt::format("SMBus Execute operation 5 address 0x5D command 0x20 "
                                     "data 0x{:02X} -> 0x00000000",
                                     kSetupOption)))
      << Run->Console;
}

TEST_F(QemuFlashBoot, McuSetupPeiDirectWriteUsesTheFixedBase) {
  const auto Module = ModuleOf(Run->Console, "McuSetupPei");
  ASSERT_TRUE(Module);
  std::vector<std::string> Seen;
  for (const auto &Access : Select(TracePortAccesses(Window(*Module)), kComparedPorts)) {
    Seen.push_back(Describe(Access));
  }
  // Command, address, data 0, then start; the status poll (0 under QEMU, so all 16,383 reads);
  // clear with 0xBF; auxiliary control bit 0 cleared; in-use released with 0x40.
  const std::vector<std::string> Expected = {
      "w EFA3 /8 = F",  "w EFA4 /8 = BA",         fmt::format("w EFA5 /8 = {:X}", kControlValue),
      "w EFA2 /8 = 48", "r EFA0 /8 = 0 (x16383)", "w EFA0 /8 = BF",
      "r EFAD /8 = 0",  "w EFAD /8 = 0",          "w EFA0 /8 = 40",
  };
  EXPECT_EQ(Seen, Expected);
}

// The order of the modules' accesses to PCI configuration space and to the SMBus host
// controller, as QEMU traced them, against the host build's I/O log of the same modules on the
// q35-like board (Harness/Qemu/q35-board.json: the same PCI functions at 00:1F, the SMBus base
// 0xEF81 with a 64-byte block, the MCU at 0x5D). Differences that are QEMU's, not the
// modules': values read from the SMBus registers (status bits, the i2c-ddc's data) and how
// often a status poll reads before it ends. Those reads are compared by port and order only,
// with each poll folded into one entry; every write and every PCI read is compared in full.
TEST_F(QemuFlashBoot, AccessOrderMatchesTheHostBuildOnTheQ35Board) {
  const std::string Mcufw = MCU_MCUFW;
  const fs::path IoLog = WorkDir() / "host-io.jsonl";
  const int Status =
      RunProgram({Mcufw, "boot", "--board", MCU_Q35_BOARD, "--io-log", IoLog.string()},
                 kQemuTimeoutSeconds, WorkDir() / "mcufw.out");
  ASSERT_TRUE(fs::exists(IoLog)) << "mcufw boot exited with " << Status;

  auto Normalize = [](const std::vector<PortAccess> &Accesses) {
    return ComparablePortAccesses(Accesses, 0xEF80);
  };
  for (const char *Name : {"McuCmosGuardPei", "McuSetupPei"}) {
    SCOPED_TRACE(Name);
    const auto Module = ModuleOf(Run->Console, Name);
    ASSERT_TRUE(Module);
    const auto Qemu = Normalize(Select(TracePortAccesses(Window(*Module)), kComparedPorts));
    const auto Host = Normalize(Select(HostPortAccesses(IoLog, Name), kComparedPorts));
    EXPECT_FALSE(Host.empty()) << "the host log has no accesses of " << Name;
    EXPECT_EQ(Qemu, Host);
  }
}

// The platform record of a copy of the image leaves the SMBus PPI out: McuSetupPei, whose
// dependency expression names it, is never dispatched and is reported with the missing PPI;
// McuCmosGuardPei, which depends on nothing, runs as in the full boot. Exit value 1 (QEMU
// status 3): a PEIM was left.
TEST_F(QemuFlashBoot, WithoutTheSmbusPpiMcuSetupPeiIsNotDispatched) {
  const Bytes Image = WithoutSmbusPpi(Flash);
  ASSERT_FALSE(Image.empty()) << "no platform record";
  const auto Variant = Boot(Image, "no-smbus-ppi");
  ASSERT_TRUE(Variant);
  SCOPED_TRACE(Variant->Console);
  EXPECT_EQ(Variant->ExitStatus, 3);
  EXPECT_TRUE(Says(*Variant, "platform PPI EFI_PEI_SMBUS2_PPI left out by the platform record"));
  EXPECT_TRUE(Says(*Variant,
                   "module McuSetupPei: not dispatched, its dependency expression was "
                   "never satisfied; not installed: EFI_PEI_SMBUS2_PPI\n"));
  EXPECT_FALSE(Says(*Variant, "module McuSetupPei: pass"));
  EXPECT_TRUE(Says(*Variant,
                   "required PEIM 7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7 (McuSetupPei): "
                   "not dispatched\n"));
  EXPECT_TRUE(Says(*Variant, "1 of 2 PEIMs dispatched, with failures"));

  const auto Guard = ModuleOf(Variant->Console, "McuCmosGuardPei");
  ASSERT_TRUE(Guard);
  EXPECT_EQ(Guard->Status, "0x00000000");
  EXPECT_EQ(I2cTransactions(TraceWindow(Variant->Trace, Guard->StartCode, Guard->EndCode)),
            GuardTransactions());
  EXPECT_TRUE(Variant->FlashAfter == Image);
}

// A copy of the image with one byte of McuCmosGuardPei's file header changed: the file checksum
// (over the file's data) or the header checksum. The stand-in names the file and the fault,
// skips it and dispatches the rest; exit value 1 (QEMU status 3).
TEST_F(QemuFlashBoot, ACorruptedChecksumSkipsThatFile) {
  const uint64_t FileAddress = FileOf(Run->Console, kGuardGuid);
  ASSERT_NE(FileAddress, 0u) << Run->Console;
  const size_t File = FileAddress - FlashBase();

  const struct {
    const char *Name;
    size_t Byte;  // in the FFS file header
    const char *Verdict;
  } kCases[] = {{"file-checksum", 17, "data checksum wrong"},
                {"header-checksum", 16, "header checksum wrong"}};
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    Bytes Image = Flash;
    Image[File + Case.Byte] ^= 0x5A;
    const auto Variant = Boot(Image, Case.Name);
    ASSERT_TRUE(Variant);
    SCOPED_TRACE(Variant->Console);
    EXPECT_EQ(Variant->ExitStatus, 3);
    EXPECT_TRUE(Says(*Variant, fmt::format("file {} at 0x{:08X}: {}, skipped\n", kGuardGuid,
                                           FlashBase() + File, Case.Verdict)));
    EXPECT_FALSE(Says(*Variant, "module McuCmosGuardPei"));
    const auto Setup = ModuleOf(Variant->Console, "McuSetupPei");
    ASSERT_TRUE(Setup);
    EXPECT_EQ(Setup->Status, "0x00000000");
    EXPECT_TRUE(Says(*Variant, "1 of 1 PEIMs dispatched, with failures"));
  }
}

// A boot cannot pass by accident: each way in which a module of the volume fails to run gives
// a failing verdict naming the module and the cause, and ends within the run's bound. A file
// whose header was erased hides the modules from the walk (they are required by the platform
// record, and the volume's free space is not erased); a module that faults is caught by the
// interrupt table; one that never returns is stopped by the TCO watchdog; one that fails
// returns its status.
TEST_F(QemuFlashBoot, EachFailureToRunEndsTheBootWithItsCause) {
  const auto Guard = ModuleOf(Run->Console, "McuCmosGuardPei");
  ASSERT_TRUE(Guard);
  const uint64_t File = FileOf(Run->Console, kGuardGuid);
  ASSERT_NE(File, 0u) << Run->Console;
  const std::string Entry = fmt::format("0x{:08X} in McuCmosGuardPei (TE image offset 0x{:04X})",
                                        Guard->Entry, Guard->Entry - Guard->ImageStart);
  Bytes Erased = Flash;
  std::fill_n(Erased.begin() + static_cast<std::ptrdiff_t>(File - FlashBase()), 24, 0xFF);
  Bytes Unknown = Flash;  // the record requires a third PEIM that no volume holds
  const size_t Record = Unknown.size() - kRecordFromEnd;
  Unknown[Record + kRecordRequiredCount] = 3;
  std::fill_n(Unknown.begin() + static_cast<std::ptrdiff_t>(Record + 16 + 2 * 16), 16, 0x11);

  const struct {
    const char *Name;
    Bytes Image;
    std::vector<std::string> Lines;
  } kCases[] = {
      {"erased-file-header",
       Erased,
       {fmt::format("volume at 0x{:08X}: free space not erased, 0x", FlashBase()),
        std::string("required PEIM ") + kGuardGuid + ": not among the PEIMs found in the volumes\n",
        "required PEIM 7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7: not among the PEIMs found in the "
        "volumes\n",
        "required PEIMs: 0 of 2 dispatched",
        "McuQemuBoot: 0 of 0 PEIMs dispatched, with failures\n"}},
      {"unknown-required-peim",
       Unknown,
       {"required PEIM 11111111-1111-1111-1111-111111111111: not among the PEIMs found",
        "required PEIMs: 2 of 3 dispatched", "2 of 2 PEIMs dispatched, with failures\n"}},
      {"faulting-module",
       Patched(Flash, File, Guard->Entry, {0x0F, 0x0B}),  // ud2
       {"exception: vector 6 (invalid opcode), error code 0x0000, at " + Entry + "\n",
        "McuQemuBoot: stopped while McuCmosGuardPei ran, with failures\n"}},
      {"hung-module",
       Patched(Flash, File, Guard->Entry, {0xEB, 0xFE}),  // jmp to itself
       {"watchdog: McuCmosGuardPei did not return within 3600 ms, stopped at " + Entry + "\n",
        "McuQemuBoot: stopped while McuCmosGuardPei ran, with failures\n"}},
      {"failing-module",
       Patched(Flash, File, Guard->Entry,
               {0xB8, 0x07, 0x00, 0x00, 0x80, 0xC3}),  // EFI_DEVICE_ERROR
       {"module McuCmosGuardPei: status 0x80000007",
        std::string("required PEIM ") + kGuardGuid + " (McuCmosGuardPei): returned 0x80000007\n",
        "2 of 2 PEIMs dispatched, with failures\n"}},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    const auto Variant = Boot(Case.Image, Case.Name);
    ASSERT_TRUE(Variant);
    SCOPED_TRACE(Variant->Console);
    EXPECT_EQ(Variant->ExitStatus, 3)
        << "-1: QEMU did not end within " << kQemuTimeoutSeconds << " s";
    for (const std::string &Line : Case.Lines) {
      EXPECT_TRUE(Says(*Variant, Line)) << Line;
    }
    EXPECT_FALSE(Says(*Variant, "every one returned EFI_SUCCESS"));
  }
}

// make qemu's script: QEMU's status 1 is both the stand-in's success and QEMU's own error
// (isa-debug-exit gives value * 2 + 1), so the script tells them apart by the console, and it
// passes the stand-in's failure verdicts on.
TEST_F(QemuFlashBoot, MakeQemuScriptGivesTheVerdictAsItsExitStatus) {
  const fs::path Dir = WorkDir() / "script";
  fs::create_directories(Dir);
  const fs::path Image = fs::path(MCU_IMAGE_DIR) / "McuQemuFlash.bin";
  const fs::path Failing = Dir / "no-smbus-ppi.bin";
  {
    const Bytes Patched = WithoutSmbusPpi(Flash);
    ASSERT_FALSE(Patched.empty());
    std::ofstream(Failing, std::ios::binary)
        .write(reinterpret_cast<const char *>(Patched.data()),
               static_cast<std::streamsize>(Patched.size()));
  }
  const struct {
    const char *Name;
    fs::path Flash;
    std::vector<std::string> QemuArguments;
    int Expected;
    const char *Output;  // a line the run prints
  } kCases[] = {
      {"built", Image, {}, 0, "2 of 2 PEIMs dispatched, every one returned EFI_SUCCESS"},
      {"stand-in-failure", Failing, {}, 3, "1 of 2 PEIMs dispatched, with failures"},
      {"qemu-error", Image, {"-no-such-option"}, 1, "without the stand-in's verdict"},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    std::vector<std::string> Arguments = {MCU_BOOT_FLASH_SCRIPT, Case.Flash.string(),
                                          (Dir / Case.Name).string()};
    Arguments.insert(Arguments.end(), Case.QemuArguments.begin(), Case.QemuArguments.end());
    const fs::path Output = Dir / (std::string(Case.Name) + ".out");
    EXPECT_EQ(RunProgram(Arguments, kQemuTimeoutSeconds, Output), Case.Expected);
    std::ifstream In(Output);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Text.find(Case.Output), std::string::npos) << Text;
  }
}

}  // namespace
}  // namespace qemutest
