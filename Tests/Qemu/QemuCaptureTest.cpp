// mcufw capture inside Linux on QEMU's q35 (Harness/Qemu/capture-linux.sh, what make
// qemu-capture runs), with the flash boot's I2C devices and the chipset set as the flash
// boot's stand-in sets it; then both modules booted by mcufw on the captured board, compared
// with the QEMU flash boot of the same machine configuration: the same PCI probes in the same
// order with the same values, the same accesses to the controller at the same base, the same
// transactions on the bus.
//
// Where the captured board and QEMU differ, each test names it:
// - "Setup" is the flash boot stand-in's variable (0x3C at 0xD3F); under Linux on QEMU's BIOS
//   there are no UEFI variables to capture, so the comparison puts the stand-in's variable into
//   the captured board and says so.
// - QEMU's SMBus window is 64 bytes: the capture reads it (io_size 64) and McuSetupPei's direct
//   write at 0xEFA0 lands 0x20 bytes into the block on both sides.
// - QEMU's status register has no in-use bit and a transaction ends at once: values read from
//   the SMBus registers and the length of each poll are not compared (each poll counts once).
// - QEMU has no upper CMOS bank: the capture reads it as all 0xFF and says so.
// - The FADT that QEMU's BIOS wrote places the PM timer at 0x0608, where the BIOS put the ACPI
//   block before the initramfs moved it to 0x1800: the capture names the FADT's port.
// - The MCU is an i2c-ddc EEPROM: its "power-on values" are EDID bytes, on both sides.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Harness/Qemu/Host/QemuHarness.h"

namespace qemutest {
using namespace qemurun;
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kCaptureTimeoutSeconds = 150;
constexpr int kQemuTimeoutSeconds = 30;
constexpr int kCaptureMissingPackage = 4;  // capture-linux.sh: kernel, busybox or kexec missing

fs::path WorkDir() {
  const fs::path Dir = fs::temp_directory_path() / fmt::format("mcu-qemu-capture-{}", getpid());
  fs::create_directories(Dir);
  return Dir;
}

std::string Slurp(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The POST codes around a module's entry call, from the stand-in's console.
std::optional<std::pair<uint8_t, uint8_t>> ModuleCodes(const std::string &Console,
                                                       const std::string &Name) {
  const std::regex Start("module " + Name +
                         R"(: pass \d+, entry 0x[0-9A-F]{8} in flash, POST 0x([0-9A-F]{2}))");
  std::smatch Match;
  if (!std::regex_search(Console, Match, Start)) {
    return std::nullopt;
  }
  const auto Code = static_cast<uint8_t>(std::stoul(Match[1], nullptr, 16));
  return std::make_pair(Code, static_cast<uint8_t>(Code + 0x10));
}

// The bus transactions of Module in the host I/O log, in the text of I2cTransactions.
std::vector<std::string> HostTransactions(const fs::path &IoLog, const std::string &Module) {
  std::vector<std::string> Transactions;
  bool Inside = false;
  std::ifstream In(IoLog);
  for (std::string Line; std::getline(In, Line);) {
    const Json Entry = Json::parse(Line);
    const std::string Space = Entry.value("space", "");
    if (Space == "pei" && Entry.value("service", "") == "_ModuleEntryPoint" &&
        Entry.value("module", "") == Module) {
      Inside = Entry.value("event", "") == "start";
    }
    if (!Inside || Space != "smbus") {
      continue;
    }
    const unsigned Address = std::stoul(Entry.at("addr").get<std::string>(), nullptr, 16);
    const std::string Protocol = Entry.value("protocol", "");
    const bool Read = Entry.at("op") == "r";
    std::string Text = fmt::format("W{:02X}", Address);
    if (!Entry.at("command").is_null()) {
      Text +=
          fmt::format(" {:02X}", std::stoul(Entry.at("command").get<std::string>(), nullptr, 16));
    }
    if (Read) {
      Text += fmt::format(" R{:02X}", Address);
    } else {
      const unsigned Value = std::stoul(Entry.at("value").get<std::string>(), nullptr, 16);
      Text += Protocol == "word_data" ? fmt::format(" {:02X} {:02X}", Value & 0xFF, Value >> 8)
                                      : fmt::format(" {:02X}", Value);
    }
    Transactions.push_back(Text);
  }
  return Transactions;
}

class QemuCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path Work = WorkDir();
    const fs::path Trace = Work / "capture-trace.log";
    const int Status =
        RunProgram({MCU_CAPTURE_SCRIPT, MCU_CAPTURE_PROGRAM, (Work / "capture").string(),
                    MCU_CAPTURED_BOARD, "-trace", "i2c_*", "-D", Trace.string()},
                   kCaptureTimeoutSeconds, Work / "capture.out");
    CaptureOutput = Slurp(Work / "capture.out");
    if (Status == kCaptureMissingPackage) {
      Skip = CaptureOutput;
      return;
    }
    if (Status != 0) {
      Problem = fmt::format("capture-linux.sh exited with {}:\n{}", Status, CaptureOutput);
      return;
    }
    Captured = Json::parse(Slurp(MCU_CAPTURED_BOARD));
    std::ifstream In(Trace);
    for (std::string Line; std::getline(In, Line);) {
      CaptureTrace.push_back(Line);
    }

    const Bytes Flash = ReadBytes(fs::path(MCU_IMAGE_DIR) / "McuQemuFlash.bin");
    if (Flash.empty()) {
      Problem = "McuQemuFlash.bin missing: run `make images` first";
      return;
    }
    fs::create_directories(Work / "flash");
    FlashBoot = RunQemu(MCU_QEMU, MCU_QEMU_MACHINE, Flash, Work / "flash", kQemuTimeoutSeconds);
    if (!FlashBoot) {
      Problem = "QEMU could not be started for the flash boot";
      return;
    }

    // The captured board as it is, and with the flash boot stand-in's "Setup" (see the top of
    // this file).
    std::ofstream(Work / "captured.json") << Captured.dump(2);
    PlainLog = Work / "host-io-plain.jsonl";
    RunProgram({MCU_MCUFW, "boot", "--board", (Work / "captured.json").string(), "--io-log",
                PlainLog.string()},
               kQemuTimeoutSeconds, Work / "mcufw-plain.out");
    Json Board = Captured;
    Board["variables"] = Json::parse(Slurp(MCU_Q35_BOARD))["variables"];
    std::ofstream(Work / "captured-with-setup.json") << Board.dump(2);
    HostLog = Work / "host-io.jsonl";
    const int Boot =
        RunProgram({MCU_MCUFW, "boot", "--board", (Work / "captured-with-setup.json").string(),
                    "--io-log", HostLog.string()},
                   kQemuTimeoutSeconds, Work / "mcufw.out");
    if (!fs::exists(HostLog)) {
      Problem = fmt::format("mcufw boot exited with {}: {}", Boot, Slurp(Work / "mcufw.out"));
    }
  }

  static void TearDownTestSuite() {
    const auto *Suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (Suite != nullptr && Suite->Passed()) {
      std::error_code Ignored;
      fs::remove_all(WorkDir(), Ignored);
    } else {
      std::printf("QEMU capture files kept in %s\n", WorkDir().c_str());
    }
  }

  void SetUp() override {
    if (!Skip.empty()) {
      GTEST_SKIP() << Skip;
    }
    ASSERT_TRUE(Problem.empty()) << Problem;
  }

  static const Json *Function(int Device, int Function) {
    for (const Json &F : Captured["pci"]) {
      if (F["bus"] == 0 && F["device"] == Device && F["function"] == Function) {
        return &F;
      }
    }
    return nullptr;
  }

  static std::string Register(const Json &F, const char *Offset) {
    for (const Json &R : F["registers"]) {
      if (R["offset"] == Offset) {
        return R["value"];
      }
    }
    return "none";
  }

  static bool Reports(const std::string &Text) {
    return CaptureOutput.find(Text) != std::string::npos;
  }

  static inline std::string Skip, Problem, CaptureOutput;
  static inline Json Captured;
  static inline std::vector<std::string> CaptureTrace;
  static inline std::optional<QemuResult> FlashBoot;
  static inline fs::path HostLog, PlainLog;
};

// The board file holds q35's functions, and the chipset as the stand-in leaves it: the SMBus
// base register written 0xEFA1 and kept as 0xEF81 by QEMU's 64-byte block, host enable, the
// ACPI block at 0x1800. What QEMU's machine shows differently from a board is named.
TEST_F(QemuCapture, TheBoardFileHoldsTheChipsetAsTheStandInLeavesIt) {
  SCOPED_TRACE(CaptureOutput);
  const Json Q35 = Json::parse(Slurp(MCU_Q35_BOARD));
  for (const Json &Expected : Q35["pci"]) {
    const Json *F = Function(Expected["device"], Expected["function"]);
    ASSERT_NE(F, nullptr) << Expected.dump();
    EXPECT_EQ((*F)["vendor_id"], Expected["vendor_id"]);
    EXPECT_EQ((*F)["device_id"], Expected["device_id"]);
    EXPECT_EQ((*F)["class"], Expected["class"]);
  }
  EXPECT_EQ(Captured["pci"].size(), Q35["pci"].size()) << "q35 with -nodefaults has four functions";
  EXPECT_EQ(Captured["smbus_controller"],
            (Json{{"bus", 0}, {"device", 31}, {"function", 3}, {"io_size", 64}}));
  EXPECT_EQ(Register(*Function(31, 3), "0x20"), "0x0000EF81");
  EXPECT_EQ(Register(*Function(31, 3), "0x40"), "0x00000001");
  EXPECT_EQ(Register(*Function(31, 0), "0x40"), "0x00001801");
  EXPECT_EQ(Register(*Function(31, 0), "0x44"), "0x00000080");
  EXPECT_TRUE(Reports("SMBus EEPROMs") || Reports("SPD EEPROMs at 0x50"));

  // The differences of QEMU's machine, each named by the capture.
  EXPECT_TRUE(
      Reports("the SMBus base is 0xEF80, not 0xEFA0 where McuSetupPei writes directly: "
              "that write lands at offset 0x20 of the block"));
  EXPECT_TRUE(Reports("the PM timer is at port 0x0608, not 0x1808")) << "the BIOS's FADT";
  EXPECT_TRUE(Reports("the upper CMOS bank reads all 0xFF")) << "no extended CMOS";
  EXPECT_TRUE(Reports("variables: Setup: ")) << "no UEFI variables under QEMU's BIOS";
}

// On the bus, the capture made only reads: every transaction QEMU saw is a byte-data read (the
// command byte, a repeated start, one byte read) or a receive byte. No quick command, no byte
// written after a command.
TEST_F(QemuCapture, TheCaptureOnlyReadsTheBus) {
  const auto Transactions = I2cTransactions(CaptureTrace);
  ASSERT_FALSE(Transactions.empty());
  const std::regex Read(R"(^(W([0-9A-F]{2}) [0-9A-F]{2} R\2|R[0-9A-F]{2})$)");
  for (const std::string &Transaction : Transactions) {
    EXPECT_TRUE(std::regex_match(Transaction, Read)) << Transaction;
  }
  EXPECT_NE(std::find(Transactions.begin(), Transactions.end(), "W5D 0F R5D"), Transactions.end());
  EXPECT_NE(std::find(Transactions.begin(), Transactions.end(), "R36"), Transactions.end())
      << "the page select is read with a receive byte, which selects no page";
}

TEST_F(QemuCapture, TheSimulatedBootOnTheCapturedBoardMatchesTheFlashBoot) {
  SCOPED_TRACE(FlashBoot->Console);
  EXPECT_EQ(FlashBoot->ExitStatus, 1);
  const uint16_t Base = 0xEF80;
  const std::vector<std::pair<uint16_t, uint16_t>> Pci = {{0xCF8, 0xCFF}};
  const std::vector<std::pair<uint16_t, uint16_t>> Smbus = {{Base, Base + 63}};
  auto Normalize = [&](const std::vector<PortAccess> &Accesses) {
    return ComparablePortAccesses(Accesses, Base);
  };
  for (const char *Name : {"McuCmosGuardPei", "McuSetupPei"}) {
    SCOPED_TRACE(Name);
    const auto Codes = ModuleCodes(FlashBoot->Console, Name);
    ASSERT_TRUE(Codes) << "the flash boot did not start " << Name;
    const auto Window = TraceWindow(FlashBoot->Trace, Codes->first, Codes->second);
    const auto Qemu = TracePortAccesses(Window);
    const auto Host = HostPortAccesses(HostLog, Name);
    ASSERT_FALSE(Host.empty()) << "the host log has no accesses of " << Name;

    EXPECT_EQ(Normalize(Select(Qemu, Pci)), Normalize(Select(Host, Pci))) << "PCI probes";
    EXPECT_EQ(Normalize(Select(Qemu, Smbus)), Normalize(Select(Host, Smbus)))
        << "the controller's ports";
    const auto WithServices =
        TraceWindow(FlashBoot->Trace, Codes->first, Codes->second, /*WithServices=*/true);
    const auto Bus = I2cTransactions(WithServices);
    EXPECT_EQ(Bus, HostTransactions(HostLog, Name)) << "the bus";
    std::printf("%s: %zu PCI and %zu SMBus port accesses, %zu bus transactions compared\n", Name,
                Select(Qemu, Pci).size(), Select(Qemu, Smbus).size(), Bus.size());
  }
}

// The one difference the comparison puts aside: the "Setup" byte. On the captured board as it
// is (the default board's "Setup", option byte 0x03), McuSetupPei sends 0x03 where the flash
// boot sends the stand-in's 0x3C; nothing else on the bus differs.
// The board captured from QEMU's q35 (controller at 0xEF80) fails the boot and says why: the
// lost direct write of McuSetupPei and its poll to the bound, as the flash boot's console does.
TEST_F(QemuCapture, TheReportOnTheCapturedBoardNamesTheLostDirectWrite) {
  const std::string Report = Slurp(WorkDir() / "mcufw.out");
  EXPECT_EQ(Report.rfind("Boot of board \"", 0), 0u) << Report;
  EXPECT_NE(Report.find("\": FAIL\n"), std::string::npos) << Report;
  EXPECT_NE(Report.find("\n  McuSetupPei        the direct write at 0xEFA0 produced no bus "
                        "transaction (0xEFA0 is offset 0x20 of the controller at I/O base 0xEF80); "
                        "its status poll of the direct write ran to its bound (16383 reads of "
                        "0xEFA0)"),
            std::string::npos)
      << Report;
  EXPECT_NE(FlashBoot->Console.find("module McuSetupPei: smbus: the module 0 starts at the "
                                    "controller, 1 at 0xEFA0 where it is not: no bus transaction"),
            std::string::npos)
      << FlashBoot->Console;
}

TEST_F(QemuCapture, WithoutTheStandInsSetupOnlyTheOptionByteDiffers) {
  const auto Codes = ModuleCodes(FlashBoot->Console, "McuSetupPei");
  ASSERT_TRUE(Codes);
  const auto Bus = I2cTransactions(
      TraceWindow(FlashBoot->Trace, Codes->first, Codes->second, /*WithServices=*/true));
  EXPECT_EQ(Bus, std::vector<std::string>{"W5D 20 3C"});
  EXPECT_EQ(HostTransactions(PlainLog, "McuSetupPei"), std::vector<std::string>{"W5D 20 03"});
  EXPECT_EQ(HostTransactions(PlainLog, "McuCmosGuardPei"),
            HostTransactions(HostLog, "McuCmosGuardPei"));
}

}  // namespace
}  // namespace qemutest
