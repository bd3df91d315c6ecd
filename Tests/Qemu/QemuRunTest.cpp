// The real images on QEMU's q35 machine. One QEMU boot per test process (a fraction of a
// second under TCG); every check reads QEMU's own records of that boot: the loader's debug
// console, the exit status through isa-debug-exit and QEMU's trace of I/O, PCI configuration
// and I2C events.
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

#include <cstdlib>
#include <regex>

#include <fmt/format.h>

#include "QemuHarness.h"

namespace qemutest {
namespace {

namespace fs = std::filesystem;

constexpr int kQemuTimeoutSeconds = 30;
constexpr uint8_t kControlValue = MCU_CONTROL_VALUE;
constexpr uint8_t kSetupOption = 0x3C;  // the loader's "Setup" variable at offset 0xD3F

// POST codes of the loader (Harness/Qemu/Console.h): module N runs between 0x10+N and 0x20+N.
constexpr uint8_t kStartGuard = 0x10, kEndGuard = 0x20, kStartSetup = 0x11, kEndSetup = 0x21;

// Ports compared with the host build: PCI configuration mechanism #1 and QEMU's SMBus block.
const std::vector<std::pair<uint16_t, uint16_t>> kComparedPorts = {{0xCF8, 0xCFF},
                                                                   {0xEF80, 0xEFBF}};

fs::path WorkDir() {
  const fs::path Dir = fs::temp_directory_path() / fmt::format("mcu-qemu-{}", getpid());
  fs::create_directories(Dir);
  return Dir;
}

class QemuBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path Images = MCU_IMAGE_DIR;
    for (const char *File : {"McuQemuLoader.elf", "McuCmosGuardPei.efi", "McuSetupPei.efi"}) {
      if (!fs::exists(Images / File)) {
        Problem = fmt::format("{} missing: run `make images` first", (Images / File).string());
        return;
      }
    }
    Run = RunQemu(MCU_QEMU, Images / "McuQemuLoader.elf",
                  {Images / "McuCmosGuardPei.efi", Images / "McuSetupPei.efi"}, WorkDir(),
                  kQemuTimeoutSeconds);
    if (!Run) {
      Problem = fmt::format("{} could not be started (package qemu-system-x86)", MCU_QEMU);
    }
  }

  // The files of the boot stay for inspection when a test of this process failed.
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

  struct ModuleReport {
    std::string Status;
    unsigned long StackBytes = 0;
    unsigned long ServiceDepth = 0;
  };

  // "module NAME: status 0x..., stack N bytes, services entered at depth M"
  static std::optional<ModuleReport> ReportOf(const std::string &Name) {
    const std::regex Line("module " + Name +
                          R"(: status (0x[0-9A-F]{8}), stack (\d+) bytes, )"
                          R"(services entered at depth (\d+))");
    std::smatch Match;
    if (!std::regex_search(Run->Console, Match, Line)) {
      return std::nullopt;
    }
    return ModuleReport{Match[1], std::stoul(Match[2]), std::stoul(Match[3])};
  }

  static inline std::optional<QemuResult> Run;
  static inline std::string Problem;
};

TEST_F(QemuBoot, BothModulesReturnSuccessOnAPreparedChipset) {
  SCOPED_TRACE(Run->Console);
  EXPECT_EQ(Run->ExitStatus, 1) << "isa-debug-exit value 0 (every module EFI_SUCCESS) gives 1";
  // The chipset as earlier firmware leaves it: ACPI block at 0x1800 decoding, the SMBus base
  // written as 0xEFA1 and kept by QEMU as 0xEF81 (64-byte alignment).
  EXPECT_NE(Run->Console.find("PMBASE 0x00001801, ACPI_CNTL 0x80, PM timer at 0x1808 counts"),
            std::string::npos);
  EXPECT_NE(Run->Console.find("SMBus base register 0xEF81 (written 0xEFA1)"), std::string::npos);

  for (const char *Name : {"McuCmosGuardPei", "McuSetupPei"}) {
    const auto Report = ReportOf(Name);
    ASSERT_TRUE(Report) << Name << " did not report";
    EXPECT_EQ(Report->Status, "0x00000000") << Name;
    // The high-water mark is a report, not a limit: it goes to the test's XML and log.
    const auto Stack = Report->StackBytes;
    EXPECT_GT(Stack, 0u) << Name;
    EXPECT_LT(Stack, 16u * 1024) << Name << " ran through its whole painted stack";
    RecordProperty(std::string(Name) + "StackBytes", static_cast<int>(Stack));
    std::printf("%s: stack high-water mark %lu bytes (services entered at depth %lu)\n", Name,
                Stack, Report->ServiceDepth);
  }
}

TEST_F(QemuBoot, McuCmosGuardPeiReadsThenWritesBothMcuRegisters) {
  const auto Window = TraceWindow(Run->Trace, kStartGuard, kEndGuard);
  // Each record: the SPD page select (command 0, data 0) to 0x36, the byte-data read of the
  // MCU register (command, repeated start, read), the byte-data write of the control value.
  const std::string Value = fmt::format("{:02X}", kControlValue);
  const std::vector<std::string> Expected = {
      "W36 00 00", "W5D 0F R5D", "W5D 0F " + Value, "W36 00 00", "W5D 10 R5D", "W5D 10 " + Value,
  };
  EXPECT_EQ(I2cTransactions(Window), Expected);
}

TEST_F(QemuBoot, McuSetupPeiSendsTheSetupByteThroughTheSmbusPpi) {
  const auto Window = TraceWindow(Run->Trace, kStartSetup, kEndSetup, /*WithServices=*/true);
  // Only the SMBus PPI's write reaches the bus: the direct write at 0xEFA0 is dropped by QEMU.
  EXPECT_EQ(I2cTransactions(Window),
            std::vector<std::string>{fmt::format("W5D 20 {:02X}", kSetupOption)});
  EXPECT_NE(Run->Console.find(fmt::format("SMBus Execute operation 5 address 0x5D command 0x20 "
                                          "data 0x{:02X} -> 0x00000000",
                                          kSetupOption)),
            std::string::npos)
      << Run->Console;
}

TEST_F(QemuBoot, McuSetupPeiDirectWriteUsesTheFixedBase) {
  const auto Accesses =
      Select(TracePortAccesses(TraceWindow(Run->Trace, kStartSetup, kEndSetup)), kComparedPorts);
  std::vector<std::string> Seen;
  for (const auto &Access : Accesses) {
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

// A module that is not a PE32 image (here an FFS file) is refused with the reason; the loader
// still starts the next one and reports the failure in its exit value 1 (QEMU status 3).
TEST_F(QemuBoot, LoaderRefusesAModuleThatIsNotAPeImage) {
  const fs::path Images = MCU_IMAGE_DIR;
  const fs::path Dir = WorkDir() / "refused";
  fs::create_directories(Dir);
  const auto Refused =
      RunQemu(MCU_QEMU, Images / "McuQemuLoader.elf",
              {Images / "McuSetupPei.ffs", Images / "McuSetupPei.efi"}, Dir, kQemuTimeoutSeconds);
  ASSERT_TRUE(Refused);
  EXPECT_EQ(Refused->ExitStatus, 3);
  EXPECT_NE(Refused->Console.find("module McuSetupPei.ffs: rejected: no DOS header"),
            std::string::npos)
      << Refused->Console;
  EXPECT_NE(Refused->Console.find("module McuSetupPei: status 0x00000000"), std::string::npos)
      << Refused->Console;
}

// The order of the modules' accesses to PCI configuration space and to the SMBus host
// controller, as QEMU traced them, against the host build's I/O log of the same modules on the
// q35-like board (Harness/Qemu/q35-board.json: the same PCI functions at 00:1F, the SMBus base
// 0xEF81 with a 64-byte block, the MCU at 0x5D). Differences that are QEMU's, not the
// modules': values read from the SMBus registers (status bits, the i2c-ddc's data) and how
// often a status poll reads before it ends. Those reads are compared by port and order only,
// with each poll folded into one entry; every write and every PCI read is compared in full.
TEST_F(QemuBoot, AccessOrderMatchesTheHostBuildOnTheQ35Board) {
  const std::string Mcufw = MCU_MCUFW;
  if (Mcufw.empty()) {
    GTEST_SKIP() << "mcufw is not part of this build tree";
  }
  const fs::path IoLog = WorkDir() / "host-io.jsonl";
  const int Status =
      RunProgram({Mcufw, "boot", "--board", MCU_Q35_BOARD, "--io-log", IoLog.string()},
                 kQemuTimeoutSeconds, WorkDir() / "mcufw.out");
  ASSERT_TRUE(fs::exists(IoLog)) << "mcufw boot exited with " << Status;

  auto Normalize = [](const std::vector<PortAccess> &Accesses) {
    std::vector<std::string> Lines;
    for (PortAccess Access : Accesses) {
      Access.Repeats = 1;
      const bool SmbusRead = Access.Op == 'r' && Access.Port >= 0xEF80 && Access.Port <= 0xEFBF;
      Lines.push_back(SmbusRead ? fmt::format("r {:04X} /{}", Access.Port, Access.Width)
                                : Describe(Access));
    }
    return Lines;
  };
  const struct {
    const char *Module;
    uint8_t Start;
    uint8_t End;
  } kModules[] = {{"McuCmosGuardPei", kStartGuard, kEndGuard},
                  {"McuSetupPei", kStartSetup, kEndSetup}};
  for (const auto &Module : kModules) {
    SCOPED_TRACE(Module.Module);
    const auto Qemu = Normalize(Select(
        TracePortAccesses(TraceWindow(Run->Trace, Module.Start, Module.End)), kComparedPorts));
    const auto Host = Normalize(Select(HostPortAccesses(IoLog, Module.Module), kComparedPorts));
    EXPECT_FALSE(Host.empty()) << "the host log has no accesses of " << Module.Module;
    EXPECT_EQ(Qemu, Host);
  }
}

}  // namespace
}  // namespace qemutest
