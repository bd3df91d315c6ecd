// The capture on fixture trees: what a complete tree gives, and the gaps of bad or partial
// trees, each named in the board file's captured record while the file still loads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "Sim/Machine.h"
#include "Tests/Tools/Mcufw/Capture/CaptureFixture.h"
#include "Tools/Mcufw/Capture/Capture.h"
#include "Tools/Mcufw/Capture/CaptureReaders.h"

namespace capturetest {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running at the same time out of each other's trees. Within
// one process, each tree that exists at the same time needs a Name of its own.
fs::path Scratch(const std::string &Name) {
  return fs::temp_directory_path() / ("capture-" + std::to_string(getpid()) + "-" + Name);
}

// Gives each test a complete tree of its own, which the test spoils or extends before it captures.
// The tree is written when the fixture object is built and deleted when it is destroyed, so no
// change carries over to the next test.
class Capture : public testing::Test {
 protected:
  // The running test's name becomes part of the directory name. FixtureTree empties that directory
  // before filling it, so leftovers of an aborted run do no harm.
  Capture() : Tree_(Scratch(testing::UnitTest::GetInstance()->current_test_info()->name())) {}
  ~Capture() override { fs::remove_all(Tree_.Root()); }

  // Captures Tree_ as it stands at the call, so changes to the tree must come first. The
  // SystemTree is local: a test that wants to look at the opened files has to build one itself and
  // call CaptureBoard directly.
  capture::CaptureResult Run(const capture::CaptureOptions &Options = {}) const {
    const capture::SystemTree Tree(Tree_.Root());
    capture::CaptureResult Result = capture::CaptureBoard(Tree, Options);
    // Every captured board loads as a board file and keeps its record through a round trip.
    const std::string Text = sim::BoardToText(Result.Board);
    EXPECT_EQ(sim::ParseBoardText(Text), Result.Board) << Text;
    return Result;
  }

  // True if Text occurs anywhere within one line, so a test can name just the part of a message it
  // cares about. A text split over two lines does not match.
  static bool Lists(const std::vector<std::string> &Lines, const std::string &Text) {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string &Line) {
      return Line.find(Text) != std::string::npos;
    });
  }

  FixtureTree Tree_;
};

TEST_F(Capture, ACompleteTreeGivesTheBoardItShows) {
  const capture::CaptureResult Result = Run();
  const sim::BoardConfig &Board = Result.Board;
  EXPECT_EQ(Board.Name, "captured: Fixture Board");

  // Every function reached from bus 0, the one behind the bridge included, with its
  // configuration space exactly as read.
  ASSERT_EQ(Board.Pci.size(), 5u);
  // In ascending order of bus, device and function, to match Seen once it is sorted.
  const std::vector<std::tuple<int, int, int>> Expected = {
      {0, 0x00, 0}, {0, 0x1C, 0}, {0, 0x1F, 0}, {0, 0x1F, 3}, {1, 0x00, 0}};
  std::vector<std::tuple<int, int, int>> Seen;
  for (const sim::PciFunction &F : Board.Pci) {
    Seen.emplace_back(F.Bus, F.Device, F.Function);
  }
  // The order in which the capture lists the functions is not part of what is checked here.
  std::sort(Seen.begin(), Seen.end(), [](auto A, auto B) { return A < B; });
  EXPECT_EQ(Seen, Expected);
  const sim::PciFunction *Lpc = Board.FindPci(0, 0x1F, 0);
  ASSERT_NE(Lpc, nullptr);
  // Repeats the steps by which FixtureTree builds the LPC bridge. If the bytes change there, they
  // must change here too.
  Bytes LpcConfig = Config(0x8086, 0x2918, 0x0601, 0x80);
  Put(LpcConfig, 0x40, 0x1801, 32);
  LpcConfig[0x44] = 0x80;
  const auto Built = sim::BuildPciConfigSpace(*Lpc);
  EXPECT_TRUE(std::equal(Built.begin(), Built.end(), LpcConfig.begin()));

  // The size 32 comes from the fifth line of the fixture's resource file: 0xEFBF - 0xEFA0 + 1.
  EXPECT_EQ(Board.SmbusController, (sim::SmbusControllerConfig{0, 0x1F, 3, 32}));
  EXPECT_EQ(Board.Mcu.PowerOn[0x0F], 0x01);
  EXPECT_EQ(Board.Mcu.PowerOn[0x10], 0x02);
  EXPECT_EQ(Board.Mcu.PowerOn[0x20], 0x07);
  EXPECT_EQ(Board.Mcu.PowerOn[0x00], sim::DefaultMcuPowerOn()[0x00]) << "not read: the default";
  ASSERT_EQ(Board.Spd.size(), 2u);
  EXPECT_EQ(Board.Spd[0].Address, 0x50);
  EXPECT_EQ(Board.Spd[1].Address, 0x52);
  // /dev/nvram begins at CMOS byte 0x0E, so byte 0 of the file (0x80) lands there. The last of its
  // 114 bytes, at 0x71, lands at 0x0E + 0x71 = 0x7F and holds 0x80 + 0x71 = 0xF1.
  EXPECT_EQ(Board.CmosStandard[0x0E], 0x80);
  EXPECT_EQ(Board.CmosStandard[0x7F], 0x80 + 0x71);
  // Bytes below 0x0E are not in /dev/nvram, so the default board's value has to remain.
  EXPECT_EQ(Board.CmosStandard[0x0B], sim::DefaultBoard().CmosStandard[0x0B]);
  EXPECT_EQ(Board.Rtc, (sim::RtcTime{2026, 1, 1, 12, 0, 0}));
  EXPECT_FALSE(Board.Faults.ControllerMissing);

  const sim::CaptureRecord &Record = *Board.Captured;
  EXPECT_EQ(Record.From, Tree_.Root().string());
  EXPECT_TRUE(Lists(Result.Read, "ACPI PM timer at port 0x1808, where the modules read it"));
  // The fixture's FADT flags, 0x84A5, have bit 8 clear, which means a 24-bit timer.
  EXPECT_TRUE(Lists(Result.Read, "ACPI PM timer counts 24 bits"));
  EXPECT_TRUE(Lists(Result.Read, "SPD page select 0x36: a receive byte acknowledged"));
  EXPECT_TRUE(Lists(Record.Unread, "cmos.extended: "));
  EXPECT_TRUE(Lists(Record.Unread, "mcu.power_on, other registers"));
  EXPECT_TRUE(Lists(Record.Unread, "variables: Setup"));
  // The streamed text is evaluated only when the expectation fails, that is, when there is a first
  // note to show; front() is not called on an empty list.
  EXPECT_TRUE(Record.Notes.empty()) << Record.Notes.front();
}

// efivarfs shows a variable as NAME-GUID (lower case) holding its 4-byte attributes and then
// its data: the capture takes "Setup" of McuSetupPei's GUID whole, attributes included.
TEST_F(Capture, SetupVariableIsTakenFromEfivarfs) {
  // The attributes 0x80000007 in little-endian order. The loop then adds 0xD89 = 3465 data bytes
  // that count up and wrap at 256, so a shifted or cut copy would not compare equal.
  Bytes Setup = {0x07, 0x00, 0x00, 0x80};
  for (unsigned At = 0; At < 0xD89; At++) {
    Setup.push_back(static_cast<uint8_t>(At));
  }
  Tree_.File("sys/firmware/efi/efivars/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", Setup);

  const capture::CaptureResult Result = Run();

  const sim::UefiVariable *Found = Result.Board.FindVariable("Setup", sim::kSetupVariableGuid);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Attributes, 0x80000007u);
  EXPECT_EQ(Found->Data, Bytes(Setup.begin() + 4, Setup.end()));
  EXPECT_TRUE(Lists(Result.Read, "UEFI variable Setup, 3465 bytes, from "));
  EXPECT_FALSE(Lists(Result.Board.Captured->Unread, "variables: Setup"));
}

// A tree made worse one way at a time: the capture still gives a board file that loads, and
// names what it could not read, or what the board shows that the file cannot hold.
TEST_F(Capture, BadOrPartialTreesNameTheirGaps) {
  // Spoil makes one change to a fresh complete tree. A null Unread or Note means that list is not
  // checked for this case, not that it must be empty.
  struct Case {
    const char *Name;
    void (*Spoil)(const FixtureTree &);
    const char *Unread;  // a text of the record's unread list, or null
    const char *Note;    // a text of its notes, or null
  };
  const Case kCases[] = {
      {"no FADT", [](const FixtureTree &T) { T.Remove("sys/firmware/acpi/tables/FACP"); },
       "ACPI PM timer: ", nullptr},
      {"short FADT",
       [](const FixtureTree &T) {
         // Only the end is cut off: the length field at offset 4 still says 244, and the expected
         // text sets that against the 60 bytes present.
         Bytes Table = Fadt();
         Table.resize(60);
         T.File("sys/firmware/acpi/tables/FACP", Table);
       },
       "its header says 244 bytes, the file holds 60", nullptr},
      {"FADT checksum",
       [](const FixtureTree &T) {
         // Byte 100 is 0 in the fixture's table, so flipping its lowest bit makes the bytes add up
         // to 1 instead of 0 modulo 256.
         Bytes Table = Fadt();
         Table[100] ^= 1;
         T.File("sys/firmware/acpi/tables/FACP", Table);
       },
       "checksum wrong", nullptr},
      {"timer elsewhere",
       [](const FixtureTree &T) { T.File("sys/firmware/acpi/tables/FACP", Fadt(0x0608)); }, nullptr,
       "the PM timer is at port 0x0608, not 0x1808"},
      {"32-bit timer",
       [](const FixtureTree &T) { T.File("sys/firmware/acpi/tables/FACP", Fadt(0x1808, 0x1A5)); },
       nullptr, "the PM timer counts 32 bits"},
      {"truncated config",
       [](const FixtureTree &T) {
         // 64 bytes is also what Linux lets a reader without privileges see of a function's
         // configuration space. The standard header is whole, and the registers behind it are
         // missing.
         Bytes Lpc = Config(0x8086, 0x2918, 0x0601, 0x80);
         Lpc.resize(64);
         T.Pci("0000:00:1f.0", Lpc);
       },
       "pci 00:1f.0: only 64 of 256 configuration bytes readable", nullptr},
      {"config shorter than a header",
       [](const FixtureTree &T) { T.Pci("0000:00:1f.2", Bytes(8, 0x86)); },
       "pci 00:1f.2: 8 bytes of configuration space", nullptr},
      {"no config",
       [](const FixtureTree &T) {
         // The directory alone makes the function appear in the listing, with no config file to
         // read.
         std::filesystem::create_directories(T.Root() / "sys/bus/pci/devices/0000:00:02.0");
       },
       "pci 00:02.0: ", nullptr},
      {"function on an unreached bus",
       [](const FixtureTree &T) { T.Pci("0000:80:00.0", Config(0x8086, 0x1234, 0x0600, 0)); },
       "pci 80:00.0: on bus 0x80, which no bridge of bus 0 leads to", nullptr},
      {"another domain",
       [](const FixtureTree &T) { T.Pci("0001:00:00.0", Config(0x8086, 0x1234, 0x0600, 0)); },
       "pci 0001:00:00.0: in PCI domain 1", nullptr},
      {"unreadable nvram",
       [](const FixtureTree &T) {
         // A directory in the file's place cannot be read even by root, whom permission bits would
         // not stop. The file has to go first, because create_directories fails on a path that is
         // a regular file.
         T.Remove("dev/nvram");
         std::filesystem::create_directories(T.Root() / "dev/nvram");
       },
       "cmos: ", nullptr},
      {"no adapter",
       [](const FixtureTree &T) { T.Remove("sys/bus/pci/devices/0000:00:1f.3/i2c-0"); },
       "no driver bound: load i2c-i801", nullptr},
      {"no i2c-dev", [](const FixtureTree &T) { T.Remove("dev/i2c-0"); }, "(load i2c-dev)",
       nullptr},
      {"short MCU file", [](const FixtureTree &T) { T.File("dev/i2c-0/0x5D", Bytes(16, 0)); },
       "/dev/i2c-0/0x5D holds 16 bytes, not register 0x10; the default board's 0x01", nullptr},
      {"no MCU", [](const FixtureTree &T) { T.Remove("dev/i2c-0/0x5D"); }, nullptr,
       "the MCU at 0x5D does not answer (faults.no_ack)"},
      {"SMBus base elsewhere",
       [](const FixtureTree &T) {
         // Bit 0 of the register marks an I/O range, so 0xEF81 means base 0xEF80. The resource
         // file still says 0xEFA0, so the expected note can only come from the configuration
         // space.
         Bytes Smbus = Config(0x8086, 0x2930, 0x0C05, 0x00, 0x0001);
         Put(Smbus, 0x20, 0xEF81, 32);
         Smbus[0x40] = 0x01;
         T.Pci("0000:00:1f.3", Smbus);
       },
       nullptr, "the SMBus base is 0xEF80, not 0xEFA0"},
      {"no resource file",
       [](const FixtureTree &T) { T.Remove("sys/bus/pci/devices/0000:00:1f.3/resource"); },
       "smbus_controller.io_size: ", nullptr},
      {"no controller", [](const FixtureTree &T) { T.Remove("sys/bus/pci/devices/0000:00:1f.3"); },
       "mcu, spd: no SMBus controller", "no SMBus controller (PCI class 0x0C05) found"},
      {"SMBus class on a bridge header",
       [](const FixtureTree &T) {
         // The usual controller goes first, so that the function with the bridge header is the
         // only one of SMBus class. In a type 1 header, offset 0x20 holds the bridge's memory
         // window rather than a base address register.
         T.Remove("sys/bus/pci/devices/0000:00:1f.3");
         T.Pci("0000:00:1f.4", Config(0x8086, 0x2930, 0x0C05, 0x01));
       },
       "mcu, spd: no SMBus controller", "header type 0x01, which has no I/O base register"},
      {"no RTC", [](const FixtureTree &T) { T.Remove("sys/class/rtc"); }, "rtc: ", nullptr},
      {"bad RTC",
       [](const FixtureTree &T) {
         // The last day before the accepted range of years.
         T.File("sys/class/rtc/rtc0/date", FixtureTree::Text("1999-12-31\n"));
       },
       "do not give a time from 2000 to 2099", nullptr},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    // The index of the case keeps the directories apart, and each case starts from a complete
    // tree, so faults do not add up.
    const FixtureTree Tree(Scratch(std::string("case-") + std::to_string(&C - kCases)));
    C.Spoil(Tree);
    const capture::SystemTree System(Tree.Root());
    // Called directly because Run() captures Tree_, not the tree of this case.
    const capture::CaptureResult Result = capture::CaptureBoard(System, {});
    const std::string Text = sim::BoardToText(Result.Board);
    EXPECT_NO_THROW(sim::ParseBoardText(Text)) << Text;
    if (C.Unread != nullptr) {
      EXPECT_TRUE(Lists(Result.Board.Captured->Unread, C.Unread))
          << capture::CaptureReportText(Result);
    }
    if (C.Note != nullptr) {
      EXPECT_TRUE(Lists(Result.Board.Captured->Notes, C.Note))
          << capture::CaptureReportText(Result);
    }
    // The fixture's destructor removes only Tree_, so each tree made inside a test is removed by
    // that test.
    fs::remove_all(Tree.Root());
  }
}

// Checks the values that stand in for what was not read. An MCU that does not answer becomes a
// fault of the board, while a missing RTC leaves the default board's time.
TEST_F(Capture, WhatTheBoardFileHoldsFollowsTheGaps) {
  Tree_.Remove("dev/i2c-0/0x5D");
  Tree_.Remove("sys/class/rtc");
  const sim::BoardConfig Board = Run().Board;
  EXPECT_EQ(Board.Faults.NoAcknowledge, std::vector<uint8_t>{0x5D});
  EXPECT_EQ(Board.Rtc, sim::DefaultBoard().Rtc);

  FixtureTree Other(Scratch("no-controller"));
  Other.Remove("sys/bus/pci/devices/0000:00:1f.3");
  const capture::SystemTree Tree(Other.Root());
  const sim::BoardConfig Missing = capture::CaptureBoard(Tree, {}).Board;
  // A missing controller is recorded as a property of the board, through Present, and not as the
  // fault ControllerMissing.
  EXPECT_FALSE(Missing.SmbusController.Present);
  EXPECT_FALSE(Missing.Faults.ControllerMissing);
  EXPECT_EQ(Missing.Spd, sim::DefaultBoard().Spd) << "not read: the default board's";
  fs::remove_all(Other.Root());
}

// A system with no SMBus controller and a PCI-to-PCI bridge at 00:1F.3, the controller's
// default place: the board file says it has no controller, keeps the bridge where the modules'
// scan meets it, and reads back as it was written.
TEST_F(Capture, NoControllerAndABridgeWhereItWouldBe) {
  FixtureTree Other(Scratch("bridge-at-1f3"));
  // Bytes 0x18 to 0x1A are the primary, secondary and subordinate bus numbers. The bridge leads to
  // bus 2, where the tree has no functions.
  Bytes Bridge = Config(0x8086, 0x244E, 0x0604, 0x01);
  Bridge[0x18] = 0, Bridge[0x19] = 2, Bridge[0x1A] = 2;
  // Overwrites the config file of the fixture's SMBus controller. Its resource file and adapter
  // directory would stay behind, so the next two lines remove them.
  Other.Pci("0000:00:1f.3", Bridge);
  Other.Remove("sys/bus/pci/devices/0000:00:1f.3/resource");
  Other.Remove("sys/bus/pci/devices/0000:00:1f.3/i2c-0");
  const capture::CaptureResult Result =
      capture::CaptureBoard(capture::SystemTree(Other.Root()), {});
  const sim::BoardConfig &Board = Result.Board;
  EXPECT_FALSE(Board.SmbusController.Present);
  const sim::BoardConfig Read = sim::ParseBoardText(sim::BoardToText(Board));
  EXPECT_EQ(Read, Board);
  // Built from the board that was read back, so the checks cover what the text form keeps and not
  // just the captured object.
  sim::Machine Machine(Read);
  // Device 31 is 0x1F, and the 16 bits at 0x0A are the class word: 0x0604 is a PCI-to-PCI bridge.
  EXPECT_EQ(Machine.Pci().Read(0, 31, 3, 0x0A, 16), 0x0604u) << "the bridge stays visible";
  EXPECT_FALSE(Machine.SmbusHost().Decoding());
  EXPECT_TRUE(Lists(Board.Captured->Notes, "no SMBus controller (PCI class 0x0C05) found"))
      << capture::CaptureReportText(Result);
  fs::remove_all(Other.Root());
}

// The product name and the names of directories are the tree's bytes: what is not printable
// UTF-8 becomes an escape, so the board file stays JSON and the report one line per entry.
TEST_F(Capture, TextsFromTheTreeAreEscaped) {
  // 0xFF cannot occur in UTF-8 and 0x1B is a control character, so both are escaped. The "[2J"
  // after them is printable and stays, and the final newline is dropped.
  Tree_.File("sys/class/dmi/id/product_name", FixtureTree::Text("Board\xFF\x1B[2J\n"));
  // The newline in the name would split the report's entry in two if it were not escaped.
  std::filesystem::create_directories(Tree_.Root() / "sys/bus/pci/devices/odd\xFE\nname");
  const capture::CaptureResult Result = Run();
  EXPECT_EQ(Result.Board.Name, "captured: Board\\xFF\\x1B[2J");
  EXPECT_TRUE(Lists(Result.Board.Captured->Unread, "odd\\xFE\\nname: not a PCI function's name"))
      << capture::CaptureReportText(Result);
}

TEST_F(Capture, OnlyTheGivenAddressesAreProbed) {
  capture::CaptureOptions Options;
  Options.SmbusAddresses = {0x52};
  const capture::CaptureResult Result = Run(Options);
  ASSERT_EQ(Result.Board.Spd.size(), 1u);
  EXPECT_EQ(Result.Board.Spd[0].Address, 0x52);
  // With 0x5D left out, the whole MCU part stays at the default board's, although the tree has a
  // file for it.
  EXPECT_EQ(Result.Board.Mcu, sim::DefaultBoard().Mcu);
  EXPECT_TRUE(Lists(Result.Board.Captured->Unread, "mcu: 0x5D not probed (--smbus)"));
  // The files of 0x5D and 0x50 were never opened.
  const capture::SystemTree Tree(Tree_.Root());
  // Captures a second time, because the SystemTree inside Run() is gone along with its list of
  // opened files.
  capture::CaptureBoard(Tree, Options);
  for (const capture::OpenRecord &Open : Tree.Opened()) {
    EXPECT_EQ(Open.Path.find("/dev/i2c-0/0x5D"), std::string::npos);
    EXPECT_EQ(Open.Path.find("/dev/i2c-0/0x50"), std::string::npos);
  }
}

TEST_F(Capture, EveryFileIsOpenedForReadingOnly) {
  const capture::SystemTree Tree(Tree_.Root());
  capture::CaptureBoard(Tree, {});
  // Without a lower bound the loop would also pass on an empty or nearly empty list.
  ASSERT_GT(Tree.Opened().size(), 10u);
  for (const capture::OpenRecord &Open : Tree.Opened()) {
    // The access mode is a field, not a single flag: O_RDONLY is 0 on Linux, so it has to be
    // masked out and compared.
    EXPECT_EQ(Open.Flags & O_ACCMODE, O_RDONLY) << Open.Path;
    // These flags can be combined with O_RDONLY, so the access mode alone would not show them.
    EXPECT_EQ(Open.Flags & (O_CREAT | O_TRUNC | O_APPEND), 0) << Open.Path;
  }
}

TEST_F(Capture, ATreeWithoutPciFunctionsIsOneClearError) {
  // With no PCI functions to list there is no board to describe, so the capture throws instead of
  // recording a gap.
  Tree_.Remove("sys/bus/pci");
  const capture::SystemTree Tree(Tree_.Root());
  try {
    capture::CaptureBoard(Tree, {});
    FAIL() << "no error";
  } catch (const capture::CaptureError &Error) {
    EXPECT_NE(std::string(Error.what()).find("cannot list the PCI functions"), std::string::npos);
  }
}

TEST(CaptureReaders, FadtTimerFields) {
  // Setting bit 8 turns the flags 0x84A5 into 0x85A5, a timer that counts 32 bits.
  const capture::FadtTimer Timer = capture::ParseFadt(Fadt(0x0608, 0x84A5 | 0x100));
  ASSERT_TRUE(Timer.Usable) << Timer.Problem;
  EXPECT_EQ(Timer.Address, 0x0608u);
  EXPECT_EQ(Timer.Counts32Bits, true);
  EXPECT_FALSE(Timer.HardwareReduced);
  // A signature alone, with no length or fields behind it, must be turned down.
  EXPECT_FALSE(capture::ParseFadt(Bytes{'F', 'A', 'C', 'P'}).Usable);
  // Bit 20 of the flags marks a hardware-reduced system; the port is 0 here as well.
  EXPECT_TRUE(capture::ParseFadt(Fadt(0, 1u << 20)).HardwareReduced);
}

TEST(CaptureReaders, PciNamesAndResources) {
  EXPECT_EQ(capture::ParsePciName("0000:00:1f.3"), (capture::PciAddress{0, 0, 0x1F, 3}));
  // In order: a device above 0x1F, a function above 7, an upper-case digit, no domain, and a
  // character too many.
  for (const char *Bad :
       {"0000:00:20.0", "0000:00:1f.8", "0000:00:1F.3", "00:1f.3", "0000:00:1f.3x"}) {
    EXPECT_FALSE(capture::ParsePciName(Bad)) << Bad;
  }
  const std::string Resource =
      "0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0000efa0 0x0000efbf 0x00040101\n";
  // The index counts lines from 0, so 4 is the I/O range 0xEFA0 to 0xEFBF, both ends included: 32
  // ports.
  EXPECT_EQ(capture::IoResourceSize(Resource, 4), 32u);
  // End minus start plus one would give 1 for a line of zeros, so an empty entry has to be told
  // apart from a range of one port.
  EXPECT_FALSE(capture::IoResourceSize(Resource, 0)) << "an empty BAR has no size";
  EXPECT_FALSE(capture::IoResourceSize("0xfe000000 0xfe000fff 0x00040200\n", 0)) << "memory";
}

}  // namespace
}  // namespace capturetest
