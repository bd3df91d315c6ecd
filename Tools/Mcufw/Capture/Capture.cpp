/*
 * Builds a simulated board from a Linux system's files and its SMBus adapter. A Capture starts
 * from the default board with its PCI list emptied; each step overwrites what it can read and
 * records the rest as unread or as a note, so the report can tell measured values from defaults.
 * PCI goes before SMBus because it finds the controller whose adapter is used. Having no PCI
 * function to work from throws CaptureError, while the steps after it record an unreadable source
 * and go on. At the end the texts are escaped and the record is attached to the board.
 */
#include "Tools/Mcufw/Capture/Capture.h"

#include <linux/pci_regs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "Chipset/SmbusHostRegisters.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Mcufw/Capture/CaptureReaders.h"

namespace capture {

namespace {

// The paths have no leading slash: they are relative to the SystemTree's root, which need not be
// the running system's.
constexpr const char *kPciDevices = "sys/bus/pci/devices";
constexpr const char *kFadt = "sys/firmware/acpi/tables/FACP";
// The CMOS RAM from byte 14 on (the clock's 14 bytes are not in it): the rtc-cmos driver's
// nvmem file (both banks, when the chipset has the upper one), or the nvram driver's device
// (the standard bank only; the kernel refuses it with EIO while the checksum at 0x2E..0x2F is
// wrong).
constexpr const char *kCmosFiles[] = {"sys/bus/nvmem/devices/cmos_nvram0/nvmem", "dev/nvram"};
constexpr size_t kCmosFileOffset = 14;
constexpr const char *kRtcDate = "sys/class/rtc/rtc0/date";
constexpr const char *kRtcTime = "sys/class/rtc/rtc0/time";
constexpr const char *kProductName = "sys/class/dmi/id/product_name";
// efivarfs names a variable NAME-GUID, the GUID in lower case: the "Setup" McuSetupPei reads.
std::string SetupVariablePath() {
  const EFI_GUID &Guid = SETUP_VARIABLE_GUID;
  // The format after a colon applies to each joined byte, so 0xAB and 0x0C become "ab0c". The
  // first two bytes of Data4 form the fourth group and the other six the fifth.
  return fmt::format("sys/firmware/efi/efivars/Setup-{:08x}-{:04x}-{:04x}-{:02x}-{:02x}",
                     Guid.Data1, Guid.Data2, Guid.Data3,
                     fmt::join(std::span(Guid.Data4).first(2), ""),
                     fmt::join(std::span(Guid.Data4).subspan(2), ""));
}

// The BAR the modules take the controller's I/O base from.
constexpr unsigned kSmbusBar = (SMBUS_BASE_ADDRESS_REGISTER - PCI_BASE_ADDRESS_0) / 4;
// The controller's host configuration register: bit 0 enables the host interface.
constexpr uint8_t kSmbusHostConfig = 0x40;
constexpr size_t kMaxConfigRead = 4096;  // PCI Express functions show 4 KiB
// The header type's layout bits; bit 7 says whether the device has more functions.
constexpr uint8_t kHeaderLayoutMask = 0x7F;

// Reads a little-endian register from the saved bytes. An offset past their end gives 0, so a
// caller testing a bit there finds it clear.
uint32_t Dword(const std::vector<uint8_t> &Config, size_t At) {
  // The bytes the file holds; a short read leaves the rest 0.
  return At < Config.size() ? static_cast<uint32_t>(flash::GetLe(
                                  &Config[At], std::min<size_t>(4, Config.size() - At)))
                            : 0;
}

// ReadFunctions makes these only after checking the length, so the header's fields can be indexed
// directly; a register beyond the header needs a test of Config.size() first.
struct Function {
  PciAddress Address;
  std::string Name;             // the sysfs directory name
  std::vector<uint8_t> Config;  // as read: at least the header, at most 256 bytes
};

// The buses configuration cycles reach from bus 0 through bridges: a bridge's secondary to
// subordinate bus numbers, from every bridge on a bus already reached.
std::set<uint8_t> ReachableBuses(const std::vector<Function> &Functions) {
  // Passes repeat until one adds no bus, because a bridge may be listed before the bridge that
  // leads to its own bus. A bridge on bus 0 with secondary 1 and subordinate 3 adds buses 1, 2 and
  // 3. The loop ends because the set can only grow, to 256 buses at most.
  std::set<uint8_t> Reached = {0};
  for (bool Grew = true; Grew;) {
    Grew = false;
    for (const Function &F : Functions) {
      const bool Bridge = (F.Config[PCI_HEADER_TYPE] & kHeaderLayoutMask) == PCI_HEADER_TYPE_BRIDGE;
      if (!Bridge || !Reached.contains(F.Address.Bus) || F.Config.size() <= PCI_SUBORDINATE_BUS) {
        continue;
      }
      const uint8_t Secondary = F.Config[PCI_SECONDARY_BUS];
      const uint8_t Subordinate = F.Config[PCI_SUBORDINATE_BUS];
      // Bus is wider than a byte so that a subordinate of 0xFF still ends the loop. A secondary of
      // 0 means that the bridge has not been given a bus, and it adds nothing.
      for (unsigned Bus = Secondary; Secondary != 0 && Bus <= Subordinate; Bus++) {
        Grew |= Reached.insert(static_cast<uint8_t>(Bus)).second;
      }
    }
  }
  return Reached;
}

std::string HexList(const std::vector<uint8_t> &Values) {
  std::vector<std::string> Texts;
  for (const uint8_t Value : Values) {
    Texts.push_back(fmt::format("0x{:02X}", Value));
  }
  return fmt::format("{}", fmt::join(Texts, ", "));
}

// Holds the state of one capture. Result_ gathers the board and the lines of what was read,
// Record_ the notes and what was not read. Tree_ and Options_ are references, so both arguments
// must outlive the object.
class Capture {
 public:
  Capture(const SystemTree &Tree, const CaptureOptions &Options) : Tree_(Tree), Options_(Options) {
    Result_.Board = sim::DefaultBoard();
    Result_.Board.Pci.clear();  // only what the system shows
    Record_.From = Tree.Root().string();
  }

  // Runs the steps in order, then escapes all texts in one place, so a step can record raw names.
  // Record_ is copied to the board after that; an entry added later would be lost. Result_ is
  // moved out, so Run can be called only once.
  CaptureResult Run() {
    Name();
    const std::optional<Function> Controller = Pci();
    Timer();
    Cmos();
    Rtc();
    // Without a controller, Pci has already recorded the MCU and the SPD EEPROMs as unread.
    if (Controller) {
      Smbus(*Controller);
    }
    Setup();
    Unread("msrs, memory, pei", "not readable from Linux without writing; the default board's");
    // Texts taken from the tree (the product name, file and directory names) may hold any
    // bytes: control characters and bytes that are not UTF-8 become escapes, so that the
    // board file is JSON and the report one line per entry.
    const auto Escape = [](std::vector<std::string> &Texts) {
      for (std::string &Text : Texts) {
        Text = cli::EscapeText(Text);
      }
    };
    Escape(Record_.Unread);
    Escape(Record_.Notes);
    Escape(Result_.Read);
    Record_.From = cli::EscapeText(Record_.From);
    Result_.Board.Name = cli::EscapeText(Result_.Board.Name);
    Result_.Board.Captured = Record_;
    return std::move(Result_);
  }

 private:
  // For a part that keeps the default board's value or is left out: the part first, then the
  // reason.
  void Unread(const std::string &Part, const std::string &Why) {
    Record_.Unread.push_back(fmt::format("{}: {}", Part, Why));
  }
  // For a finding rather than a gap, mostly where the system differs from what the modules assume.
  void Note(std::string Text) { Record_.Notes.push_back(std::move(Text)); }
  void Read(std::string Text) { Result_.Read.push_back(std::move(Text)); }

  // A missing product name is not recorded as unread; the board is then just called "captured".
  void Name() {
    std::string Problem;
    const auto Product = Tree_.ReadLine(kProductName, &Problem);
    Result_.Board.Name = Product && !Product->empty() ? "captured: " + *Product : "captured";
  }

  // Every function of bus 0 and of the buses its bridges lead to, in bus, device, function
  // order. Returns the SMBus controller, if there is one.
  std::optional<Function> Pci() {
    const std::vector<Function> Functions = ReadFunctions();
    const std::set<uint8_t> Reached = ReachableBuses(Functions);
    std::vector<Function> Controllers;
    unsigned Behind = 0;
    for (const Function &F : Functions) {
      // Configuration cycles that start at bus 0 cannot get to such a function, so putting it on
      // the board would show the modules something they would not meet on the system.
      if (!Reached.contains(F.Address.Bus)) {
        Unread("pci " + FormatPciAddress(F.Address),
               fmt::format("on bus 0x{:02X}, which no bridge of bus 0 leads to (another host "
                           "bridge's bus); left out",
                           F.Address.Bus));
        continue;
      }
      Result_.Board.Pci.push_back(PciFromConfig(F.Address, F.Config));
      // Adds 1 for each function off bus 0. With 20 functions and 5 of them behind bridges, the
      // line below says 15 on bus 0.
      Behind += F.Address.Bus != 0;
      if (Result_.Board.Pci.back().ClassWord == PCI_CLASS_SMBUS) {
        Controllers.push_back(F);
      }
    }
    Read(fmt::format("PCI: {} functions ({} on bus 0, {} behind its bridges), from {}",
                     Result_.Board.Pci.size(), Result_.Board.Pci.size() - Behind, Behind,
                     Tree_.Show(kPciDevices)));
    if (Result_.Board.Pci.empty()) {
      throw CaptureError(fmt::format("{}: no PCI function could be read", Tree_.Show(kPciDevices)));
    }
    std::optional<Function> Controller = ChooseController(Controllers);
    if (!Controller) {
      SmbusMissing();
      return std::nullopt;
    }
    SmbusController(*Controller);
    return Controller;
  }

  // The functions of domain 0 whose configuration space can be read, each named in the record
  // when it cannot; the space cut to the 256 bytes mechanism #1 reaches.
  std::vector<Function> ReadFunctions() {
    // A failure to list the directory ends the capture, while a problem with one entry only drops
    // that entry and records why.
    std::string Problem;
    const auto Names = Tree_.List(kPciDevices, &Problem);
    if (!Names) {
      throw CaptureError(
          fmt::format("{}: cannot list the PCI functions: {}", Tree_.Show(kPciDevices), Problem));
    }
    std::vector<Function> Functions;
    for (const std::string &Name : *Names) {
      const std::string Where = fmt::format("{}/{}", kPciDevices, Name);
      const auto Address = ParsePciName(Name);
      if (!Address) {
        Unread(Tree_.Show(Where), "not a PCI function's name; left out");
        continue;
      }
      const std::string Label = fmt::format("pci {}", FormatPciAddress(*Address));
      if (Address->Domain != 0) {
        Unread(fmt::format("pci {}", Name),
               "in PCI domain " + std::to_string(Address->Domain) +
                   ", which configuration mechanism #1 does not reach; left out");
        continue;
      }
      ReadResult Config = Tree_.Read(Where + "/config", kMaxConfigRead);
      if (!Config) {
        Unread(Label,
               fmt::format("{}: {}; left out", Tree_.Show(Where + "/config"), Config.Problem));
        continue;
      }
      std::vector<uint8_t> &Bytes = *Config.Bytes;
      // Comes before the tests below, which read fields of the header.
      if (Bytes.size() < kPciHeaderBytes) {
        Unread(Label, fmt::format("{} bytes of configuration space, less than the {}-byte "
                                  "header; left out",
                                  Bytes.size(), kPciHeaderBytes));
        continue;
      }
      // All ones in the vendor and device IDs is what a read returns when no function responds.
      if (Dword(Bytes, 0) == 0xFFFFFFFF) {
        Unread(Label, "its configuration space reads all ones (the function is gone); left out");
        continue;
      }
      if (Bytes.size() > kPciConfigBytes) {
        Bytes.resize(kPciConfigBytes);  // the extended space is beyond mechanism #1
      } else if (Bytes.size() < kPciConfigBytes) {
        // The hint about root is given only for the running system, since for any other tree the
        // current user says nothing about how its files were read. With 64 bytes readable, the
        // entry says that bytes 0x40..0xFF are 0.
        const bool Unprivileged = Tree_.IsRunningSystem() && geteuid() != 0;
        Unread(Label, fmt::format("only {} of 256 configuration bytes readable{}; bytes "
                                  "0x{:02X}..0xFF are 0 in the board file",
                                  Bytes.size(),
                                  Unprivileged ? " (the kernel shows the rest to root only)" : "",
                                  Bytes.size()));
      }
      // Moves the bytes out of Config, so this must stay their last use.
      Functions.push_back({*Address, Name, std::move(Bytes)});
    }
    return Functions;
  }

  // The first SMBus-class function with a type-0 header, the only kind with the I/O base
  // register at 0x20 that the controller decodes; the others are named.
  std::optional<Function> ChooseController(const std::vector<Function> &Candidates) {
    // The header type is tested before the place is given, so a function of the wrong kind never
    // takes it from a later one that fits. The mask removes the multi-function bit: 0x80 counts as
    // type 0. The first fitting candidate in list order wins.
    std::optional<Function> Controller;
    for (const Function &F : Candidates) {
      const std::string Label = FormatPciAddress(F.Address);
      const uint8_t HeaderType = F.Config[PCI_HEADER_TYPE] & kHeaderLayoutMask;
      if (HeaderType != PCI_HEADER_TYPE_NORMAL) {
        Note(
            fmt::format("pci {} has the SMBus class but header type 0x{:02X}, which has no "
                        "I/O base register at 0x20: not taken for the controller",
                        Label, F.Config[PCI_HEADER_TYPE]));
      } else if (Controller) {
        Note(fmt::format("pci {} is an SMBus controller too; the board file's controller is {}",
                         Label, FormatPciAddress(Controller->Address)));
      } else {
        Controller = F;
      }
    }
    return Controller;
  }

  // A system without the controller: the board file says so ("smbus_controller": null), and
  // whatever function sits at the controller's default place stays on the board as it is, so
  // that the modules' scan meets it as it would on the system (a bridge there ends device 31).
  void SmbusMissing() {
    sim::BoardConfig &Board = Result_.Board;
    // The reset comes first, since it would overwrite Present if it came second.
    Board.SmbusController = {};
    Board.SmbusController.Present = false;
    Note(
        fmt::format("no SMBus controller (PCI class 0x0C05) found: the board file has none "
                    "(\"smbus_controller\": null), so the modules find no controller"));
    Unread("mcu, spd", "no SMBus controller to read them through; the default board's");
  }

  // Copies the controller's place and block size to the board, then notes each way in which it
  // differs from what the modules expect. The size is settled first because the base is computed
  // from it.
  void SmbusController(const Function &F) {
    sim::SmbusControllerConfig &C = Result_.Board.SmbusController;
    C.Bus = F.Address.Bus;
    C.Device = F.Address.Device;
    C.Function = F.Address.Function;
    const std::string Label = FormatPciAddress(F.Address);
    const std::string Resource = fmt::format("{}/{}/resource", kPciDevices, F.Name);
    const ReadResult Table = Tree_.Read(Resource, 8192);
    // kSmbusBar is (0x20 - 0x10) / 4 = 4. Size is empty both when the table cannot be read and
    // when it has no I/O size for that BAR; the message below tells the two apart.
    const auto Size =
        Table ? IoResourceSize(std::string_view(reinterpret_cast<const char *>(Table.Bytes->data()),
                                                Table.Bytes->size()),
                               kSmbusBar)
              : std::nullopt;
    // value_or: g++ -Os cannot see that the optional is engaged behind the test
    // (-Wmaybe-uninitialized).
    const uint64_t Ports = Size.value_or(0);
    // The last test holds only for powers of two: 32 & 31 is 0, while 48 & 47 is 32. On failure
    // C.IoSize keeps the default, which the base below then uses.
    const bool SizeFits = Ports >= 16 && Ports <= 256 && (Ports & (Ports - 1)) == 0;
    if (SizeFits) {
      C.IoSize = static_cast<uint16_t>(Ports);
    } else {
      Unread("smbus_controller.io_size",
             fmt::format("{}: {}; the default board's {} ports", Tree_.Show(Resource),
                         !Table ? Table.Problem
                         : Size ? fmt::format("BAR 4 is {} ports, which the board file cannot "
                                              "hold (a power of two, 16..256)",
                                              Ports)
                                : std::string("no I/O size for BAR 4"),
                         C.IoSize));
    }
    const uint32_t Bar = Dword(F.Config, SMBUS_BASE_ADDRESS_REGISTER);
    // Clears the BAR's flag bits and aligns the base down to the block: 0xEFA1 with 32 ports gives
    // 0xEFA0. The mask works only because IoSize is a power of two.
    const uint32_t Base = Bar & 0xFFFE & ~(uint32_t{C.IoSize} - 1);
    // Each is a bit test turned into a bool. Offset 0x40 lies just past a 64-byte header, so when
    // only the header could be read, host enable counts as off.
    const bool IoBar = Bar & PCI_BASE_ADDRESS_SPACE_IO,
               IoDecode = Dword(F.Config, PCI_COMMAND) & PCI_COMMAND_IO,
               HostEnable = F.Config.size() > kSmbusHostConfig && (F.Config[kSmbusHostConfig] & 1);
    Read(fmt::format(
        "SMBus controller {}: register 0x20 = 0x{:04X}, I/O base 0x{:04X}, {} ports, "
        "I/O decode {}, host enable {}",
        Label, Bar, Base, C.IoSize, IoDecode ? "on" : "off", HostEnable ? "on" : "off"));
    if (!IoBar || !IoDecode || !HostEnable) {
      Note(
          fmt::format("the SMBus controller {} does not decode its ports ({}): the modules find "
                      "it silent",
                      Label,
                      !IoBar      ? "register 0x20 is not an I/O BAR"
                      : !IoDecode ? "PCI command bit 0 clear"
                                  : "host configuration 0x40 bit 0 clear"));
    }
    if (Base != kModulesDirectSmbusBase) {
      // Equal bases were ruled out above, so the lower bound is strict. A base 0x20 below the
      // modules' address takes the write at offset 0x20 if the block has 64 ports, but not if it
      // has 32.
      const bool Inside =
          kModulesDirectSmbusBase > Base && kModulesDirectSmbusBase < Base + C.IoSize;
      Note(
          fmt::format("the SMBus base is 0x{:04X}, not 0x{:04X} where McuSetupPei writes "
                      "directly: {}",
                      Base, kModulesDirectSmbusBase,
                      Inside ? fmt::format("that write lands at offset 0x{:02X} of the block",
                                           kModulesDirectSmbusBase - Base)
                             : std::string("that write reaches no register of the controller")));
    }
  }

  // Changes nothing on the board, whose timer stays where the modules read it; the table serves
  // only to record how the system differs.
  void Timer() {
    const ReadResult Table = Tree_.Read(kFadt, 65536);
    const std::string Part = "ACPI PM timer";
    if (!Table) {
      Unread(Part, fmt::format("{}: {}; the board file's timer counts at 0x{:04X}",
                               Tree_.Show(kFadt), Table.Problem, kModulesTimerPort));
      return;
    }
    const FadtTimer Timer = ParseFadt(*Table.Bytes);
    if (!Timer.Usable) {
      Unread(Part, fmt::format("{}: {}; the board file's timer counts at 0x{:04X}",
                               Tree_.Show(kFadt), Timer.Problem, kModulesTimerPort));
      return;
    }
    // The order matters: a table without a timer has no address to compare, and a memory address
    // must not be taken for a port number even if the two are equal.
    if (Timer.HardwareReduced || Timer.Address == 0) {
      Note(
          fmt::format("the FADT names no PM timer{}: the modules' reads of port 0x{:04X} find "
                      "none on this board (the board file's timer counts there)",
                      Timer.HardwareReduced ? " (hardware-reduced ACPI)" : "", kModulesTimerPort));
    } else if (Timer.MemorySpace) {
      Note(
          fmt::format("the PM timer is memory-mapped at 0x{:X}, not at port 0x{:04X} where the "
                      "modules read it (the board file's timer counts there)",
                      Timer.Address, kModulesTimerPort));
    } else if (Timer.Address != kModulesTimerPort) {
      Note(
          fmt::format("the PM timer is at port 0x{:04X}, not 0x{:04X} where the modules read it: "
                      "they read whatever the board has at 0x{:04X} (the board file's timer "
                      "counts there)",
                      Timer.Address, kModulesTimerPort, kModulesTimerPort));
    } else {
      Read(fmt::format("ACPI PM timer at port 0x{:04X}, where the modules read it (FADT)",
                       Timer.Address));
    }
    // An empty Counts32Bits means that the table is too short to hold the flag, which is not the
    // same as a clear flag. At the ACPI timer's 3.579545 MHz, 24 bits wrap after about 4.7 seconds
    // and 32 bits after about 20 minutes.
    if (!Timer.Counts32Bits) {
      Unread("ACPI PM timer width", "the FADT ends before its flags; the board file's is 24 bits");
    } else if (*Timer.Counts32Bits) {
      Note(
          "the PM timer counts 32 bits (FADT TMR_VAL_EXT); the board file's and the modules' "
          "count 24, so the board's wraps later than the simulation's");
    } else if (Timer.Address != 0) {
      Read("ACPI PM timer counts 24 bits (FADT), as the modules expect");
    }
  }

  // Takes the first file that yields bytes and returns from inside the loop. Problems is reported
  // only when no file was usable; after a success, the failure of an earlier file is not
  // mentioned.
  void Cmos() {
    sim::BoardConfig &Board = Result_.Board;
    std::vector<std::string> Problems;
    for (const char *File : kCmosFiles) {
      // The limit of 256 - 14 = 242 bytes keeps the highest index at 255, the last byte of the
      // upper bank.
      const ReadResult Bytes = Tree_.Read(File, 256 - kCmosFileOffset);
      if (!Bytes || Bytes.Bytes->empty()) {
        Problems.push_back(
            fmt::format("{}: {}", Tree_.Show(File), Bytes ? "empty" : Bytes.Problem));
        continue;
      }
      const std::vector<uint8_t> &Data = *Bytes.Bytes;
      for (size_t At = 0; At < Data.size(); At++) {
        // File byte 0 is CMOS byte 14, and file byte 114 is CMOS byte 128, the first of the upper
        // bank.
        const size_t Cmos = kCmosFileOffset + At;
        (Cmos < 128 ? Board.CmosStandard[Cmos] : Board.CmosExtended[Cmos - 128]) = Data[At];
      }
      // End is one past the last CMOS byte read. A file of 114 bytes gives 128, so the standard
      // bank is complete and the upper one unread; 242 bytes give 256 and neither is recorded.
      // Below 128 both entries are made.
      const size_t End = kCmosFileOffset + Data.size();
      Read(fmt::format("CMOS bytes 0x0E..0x{:02X} from {}", End - 1, Tree_.Show(File)));
      if (End < 128) {
        Unread("cmos.standard", fmt::format("{} ends at byte 0x{:02X}; bytes 0x{:02X}..0x7F the "
                                            "default board's",
                                            Tree_.Show(File), End - 1, End));
      }
      if (End <= 128) {
        Unread("cmos.extended",
               fmt::format("{} holds no upper bank, and reading it otherwise takes writes to its "
                           "index port 0x72; the default board's",
                           Tree_.Show(File)));
      } else if (End < 256) {
        Unread("cmos.extended", fmt::format("{} ends at byte 0x{:02X}; the rest the default "
                                            "board's",
                                            Tree_.Show(File), End - 1));
      }
      // The test of End keeps the start iterator within Data and the range non-empty; all_of is
      // true for an empty range, which would report a bank that was never read.
      if (End > 128 && std::all_of(Data.begin() + (128 - kCmosFileOffset), Data.end(),
                                   [](uint8_t Byte) { return Byte == 0xFF; })) {
        Note(
            "the upper CMOS bank reads all 0xFF: perhaps there is none (undecoded ports float "
            "high); faults.cmos_extended_missing is not set, since a bank of 0xFF bytes reads "
            "the same");
      }
      Unread("cmos 0x00..0x0D",
             "the clock and registers A-D are not in the CMOS file; the "
             "clock is the RTC's time (rtc), A-D the default board's");
      return;
    }
    Unread("cmos", fmt::format("{}; the default board's", fmt::join(Problems, "; ")));
  }

  void Rtc() {
    std::string Problem;
    const auto Date = Tree_.ReadLine(kRtcDate, &Problem);
    // The time is read only after the date succeeded, so Problem belongs to the file that the
    // message names.
    const auto Time = Date ? Tree_.ReadLine(kRtcTime, &Problem) : std::nullopt;
    if (!Date || !Time) {
      Unread("rtc", fmt::format("{}: {}; the default board's",
                                Tree_.Show(Date ? kRtcTime : kRtcDate), Problem));
      return;
    }
    const auto Parsed = ParseRtcTime(*Date, *Time);
    if (!Parsed) {
      Unread("rtc", fmt::format("{} and {} do not give a time from 2000 to 2099; the default "
                                "board's",
                                Tree_.Show(kRtcDate), Tree_.Show(kRtcTime)));
      return;
    }
    Result_.Board.Rtc = *Parsed;
    Read(fmt::format("RTC {:04}-{:02}-{:02}T{:02}:{:02}:{:02} (the kernel's rtc0, UTC)",
                     Parsed->Year, Parsed->Month, Parsed->Day, Parsed->Hour, Parsed->Minute,
                     Parsed->Second));
  }

  // Finds the adapter that the controller's driver made, opens it and asks each requested address.
  // Without an adapter the default MCU and SPD EEPROMs stay, and the entry says which driver seems
  // to be needed.
  void Smbus(const Function &Controller) {
    const std::string Directory = fmt::format("{}/{}", kPciDevices, Controller.Name);
    std::string Problem;
    std::string Adapter;
    if (const auto Names = Tree_.List(Directory, &Problem)) {
      for (const std::string &Name : *Names) {
        // The first matching name in the listing is taken; further adapters are ignored.
        if (Name.starts_with("i2c-") && Adapter.empty()) {
          Adapter = Name;
        }
      }
    }
    if (Adapter.empty()) {
      const auto Driver = Tree_.LinkName(Directory + "/driver");
      Unread("mcu, spd",
             fmt::format("no I2C adapter in {} ({}); the default board's", Tree_.Show(Directory),
                         Driver ? "the driver " + *Driver + " made none"
                                : "no driver bound: load i2c-i801"));
      return;
    }
    const std::string Device = "dev/" + Adapter;
    const auto Bus = Tree_.OpenSmbus(Device, &Problem);
    if (!Bus) {
      Unread("mcu, spd", fmt::format("{}: {}{}; the default board's", Tree_.Show(Device), Problem,
                                     Tree_.Exists(Device) ? "" : " (load i2c-dev)"));
      return;
    }
    Read(fmt::format("SMBus through {} at the addresses {}", Tree_.Show(Device),
                     HexList(Options_.SmbusAddresses)));
    // Drops the "i2c-" prefix. Adapter "i2c-7" gives "7", and address 0x50 on it has the client
    // directory "7-0050".
    const std::string Number = Adapter.substr(4);
    bool McuProbed = false, SpdProbed = false;
    std::vector<sim::SpdConfig> Spd;
    for (const uint8_t Address : Options_.SmbusAddresses) {
      const std::string Client = fmt::format("sys/bus/i2c/devices/{}-{:04x}", Number, Address);
      const auto Driver = Tree_.LinkName(Client + "/driver");
      const bool IsSpd = Address >= kSpdFirst && Address <= kSpdLast;
      SpdProbed |= IsSpd;
      // The order of the branches decides how an address is touched. A bound driver comes first,
      // so that a device in use gets no probe; the page-select addresses come before the general
      // cases, because the byte-data read used there is wrong for them.
      if (Driver) {
        Held(Address, *Driver, Client, Spd);
      } else if (Address == kMcuAddress) {
        McuProbed = true;
        Mcu(*Bus);
      } else if (Address == kSpdPageSelect0 || Address == kSpdPageSelect1) {
        PageSelect(*Bus, Address);
      } else if (IsSpd) {
        const SmbusReply Reply = Bus->ReadByteData(Address, 0);
        // An answer puts an EEPROM with the built-in contents on the board. No acknowledgement
        // means an empty slot and is not recorded; a failed read leaves the question open and is.
        if (Reply.What == SmbusReply::Kind::Data) {
          Spd.push_back({Address, sim::DefaultSpdContents(Address)});
          Unread(fmt::format("spd 0x{:02X} bytes", Address),
                 fmt::format("only byte 0 read (0x{:02X}) to see it answer; the built-in "
                             "contents",
                             Reply.Value));
        } else if (Reply.What == SmbusReply::Kind::Failed) {
          Unread(fmt::format("spd 0x{:02X}", Address),
                 fmt::format("the read failed: {}; left out", Reply.Problem));
        }
      } else {
        const SmbusReply Reply = Bus->ReadByteData(Address, 0);
        if (Reply.What == SmbusReply::Kind::Data) {
          Note(
              fmt::format("SMBus address 0x{:02X} answers; the simulated board has no device "
                          "there",
                          Address));
        }
      }
    }
    // One SPD address among those requested is enough to replace the default list, even with an
    // empty one: silence is then a finding. If none was requested, nothing is known and the
    // default EEPROMs stay.
    if (SpdProbed) {
      Result_.Board.Spd = Spd;
      Read(Spd.empty() ? std::string("SPD EEPROMs: none answered")
                       : fmt::format("SPD EEPROMs at {}", fmt::join(SpdAddresses(Spd), ", ")));
    } else {
      Unread("spd", "no SPD address probed (--smbus); the default board's");
    }
    if (!McuProbed) {
      Unread("mcu", fmt::format("0x{:02X} not probed (--smbus); the default board's", kMcuAddress));
    }
  }

  static std::vector<std::string> SpdAddresses(const std::vector<sim::SpdConfig> &Spd) {
    std::vector<std::string> Names;
    for (const sim::SpdConfig &Device : Spd) {
      Names.push_back(fmt::format("0x{:02X}", Device.Address));
    }
    return Names;
  }

  // An address a kernel driver holds is not probed behind its back; an SPD EEPROM's driver
  // (ee1004, at24) offers its contents as a file, which is read instead.
  void Held(uint8_t Address, const std::string &Driver, const std::string &Client,
            std::vector<sim::SpdConfig> &Spd) {
    const bool IsSpd = Address >= kSpdFirst && Address <= kSpdLast;
    if (IsSpd) {
      const ReadResult Bytes = Tree_.Read(Client + "/eeprom", 512);
      if (Bytes && !Bytes.Bytes->empty()) {
        // Starting from the built-in contents fills what a short file lacks: 256 bytes leave bytes
        // 256..511 as they were. The read's limit of 512 bounds the copy.
        sim::SpdConfig Device{Address, sim::DefaultSpdContents(Address)};
        std::copy(Bytes.Bytes->begin(), Bytes.Bytes->end(), Device.Bytes.begin());
        Spd.push_back(Device);
        if (Bytes.Bytes->size() < 512) {
          Unread(fmt::format("spd 0x{:02X} bytes", Address),
                 fmt::format("{} holds {} bytes; the rest the built-in contents",
                             Tree_.Show(Client + "/eeprom"), Bytes.Bytes->size()));
        }
        return;
      }
    }
    // Also reached by an SPD EEPROM whose driver offers no readable contents; it is then missing
    // from the board's list.
    Unread(fmt::format("smbus 0x{:02X}", Address),
           fmt::format("held by the kernel driver {}; not probed{}", Driver,
                       Address == kMcuAddress ? ", the MCU is the default board's" : ""));
  }

  // The MCU's registers the modules touch, each with one byte-data read.
  void Mcu(SmbusAdapter &Bus) {
    // Takes the values the registers hold now as the board's power-on values. Each register ends
    // in one of three ways: its value is stored, it joins the unacknowledged ones, or a failed
    // read keeps the default.
    sim::McuConfig &Mcu = Result_.Board.Mcu;
    std::vector<uint8_t> NoAck;
    std::vector<std::string> Values;
    for (const uint8_t Register : kMcuRegisters) {
      const SmbusReply Reply = Bus.ReadByteData(kMcuAddress, Register);
      switch (Reply.What) {
        case SmbusReply::Kind::Data:
          Mcu.PowerOn[Register] = Reply.Value;
          Values.push_back(fmt::format("0x{:02X} = 0x{:02X}", Register, Reply.Value));
          break;
        case SmbusReply::Kind::NoAcknowledge:
          NoAck.push_back(Register);
          break;
        case SmbusReply::Kind::Failed:
          Unread(fmt::format("mcu.power_on 0x{:02X}", Register),
                 fmt::format("the read failed: {}; the default board's 0x{:02X}", Reply.Problem,
                             Mcu.PowerOn[Register]));
          break;
      }
    }
    // Silence from every register means that the device itself is absent, which is a fault of the
    // board; silence from some is a property of those registers. With three registers, three
    // refusals set the fault and two fill NoAckRegisters.
    if (NoAck.size() == std::size(kMcuRegisters)) {
      Result_.Board.Faults.NoAcknowledge.push_back(kMcuAddress);
      Note(fmt::format("the MCU at 0x{:02X} does not answer (faults.no_ack)", kMcuAddress));
    } else if (!NoAck.empty()) {
      Mcu.NoAckRegisters = NoAck;
      Note(fmt::format("the MCU answers, but not for register(s) {} (mcu.no_ack_registers)",
                       HexList(NoAck)));
    }
    if (!Values.empty()) {
      Read(fmt::format("MCU at 0x{:02X}: {} (its power-on values in the board file)", kMcuAddress,
                       fmt::join(Values, ", ")));
    }
    Unread("mcu.power_on, other registers",
           fmt::format("the modules touch only 0x{:02X}, 0x{:02X} and 0x{:02X}, so no other is "
                       "read; the default board's",
                       kMcuRegisters[0], kMcuRegisters[1], kMcuRegisters[2]));
  }

  // A byte-data read would send a command byte, which an EE1004 takes as the page select
  // itself; a receive byte is the read-page-address command, which moves nothing.
  void PageSelect(SmbusAdapter &Bus, uint8_t Address) {
    const SmbusReply Reply = Bus.ReceiveByte(Address);
    if (Reply.What == SmbusReply::Kind::Failed) {
      Unread(fmt::format("smbus 0x{:02X}", Address),
             fmt::format("the read failed: {}", Reply.Problem));
      return;
    }
    // Only the report mentions the page select; nothing on the board changes, whatever the answer.
    Read(fmt::format("SPD page select 0x{:02X}: a receive byte {}", Address,
                     Reply.What == SmbusReply::Kind::Data ? "acknowledged" : "not acknowledged"));
  }

  void Setup() {
    // An efivarfs file begins with four bytes of attributes, followed by the data. The limit
    // allows for them and 64 KiB of data.
    const ReadResult Bytes = Tree_.Read(SetupVariablePath(), 4 + (1u << 16));
    if (!Bytes || Bytes.Bytes->size() < 4) {
      Unread("variables: Setup",
             fmt::format("{}: {}; the default board's", Tree_.Show(SetupVariablePath()),
                         Bytes ? "shorter than its attributes" : Bytes.Problem));
      return;
    }
    const std::vector<uint8_t> &Data = *Bytes.Bytes;
    // The pointer is used unchecked, which relies on the default board having a "Setup" variable.
    // Its attributes and data are replaced in place; a file of exactly four bytes gives empty
    // data.
    sim::UefiVariable *Setup = Result_.Board.FindVariable("Setup", sim::kSetupVariableGuid);
    Setup->Attributes = flash::Get32(Data.data());
    Setup->Data.assign(Data.begin() + 4, Data.end());
    Read(fmt::format("UEFI variable Setup, {} bytes, from {}", Setup->Data.size(),
                     Tree_.Show(SetupVariablePath())));
  }

  const SystemTree &Tree_;
  const CaptureOptions &Options_;
  CaptureResult Result_;
  sim::CaptureRecord Record_;
};

}  // namespace

// The addresses are probed in this order, the MCU first, and the SPD range includes its last
// address.
std::vector<uint8_t> DefaultSmbusAddresses() {
  std::vector<uint8_t> Addresses = {kMcuAddress, kSpdPageSelect0, kSpdPageSelect1};
  for (uint8_t Address = kSpdFirst; Address <= kSpdLast; Address++) {
    Addresses.push_back(Address);
  }
  return Addresses;
}

// The temporary Capture holds references to both arguments, which last for the whole call.
// CaptureError passes through to the caller.
CaptureResult CaptureBoard(const SystemTree &Tree, const CaptureOptions &Options) {
  return Capture(Tree, Options).Run();
}

std::string CaptureReportText(const CaptureResult &Result) {
  // Captured must be set, as it is in every result of CaptureBoard; a board from elsewhere may
  // have none.
  const sim::CaptureRecord &Record = *Result.Board.Captured;
  std::string Text = fmt::format("Capture of {}\n", Record.From);
  Text += "Read:\n";
  for (const std::string &Line : Result.Read) {
    Text += "  " + Line + "\n";
  }
  // Only the notes can be left out as a section. The list of unread parts is never empty after a
  // capture, since Run adds the MSR, memory and PEI entry each time.
  if (!Record.Notes.empty()) {
    Text += "Notes:\n";
    for (const std::string &Line : Record.Notes) {
      Text += "  " + Line + "\n";
    }
  }
  Text += "Not read (left at the default board's value or left out):\n";
  for (const std::string &Line : Record.Unread) {
    Text += "  " + Line + "\n";
  }
  return Text;
}

}  // namespace capture
