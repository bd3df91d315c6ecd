// mcufw cmos: CMOS dumps in every form decode to the same history, bytes that cannot be a
// record are marked, and digests are named from FFS files, volumes and NAME=GUID.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Tests/Tools/Flash/FieldImage.h"
#include "Tests/Tools/Mcufw/McufwRun.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Progress/ProgressArea.h"

namespace {

using Cmos = std::array<uint8_t, 256>;

constexpr const char *kGuardGuid = "12FAFB62-CADB-40F6-AF37-75F70986566E";
constexpr const char *kSetupGuid = "7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7";
// Same first four bytes and the same byte sum as kSetupGuid: the same digest.
constexpr const char *kSetupTwinGuid = "7D0D3CAF-E034-4E13-9D74-8E51FFEFC7B8";

// The digest as the recorder defines it, worked out here from the GUID text: its first four
// bytes, then the sum of all sixteen.
std::array<uint8_t, 5> Digest(const std::string &Guid) {
  std::array<uint8_t, 5> Out{};
  std::string Hex;
  for (char C : Guid) {
    if (C != '-') {
      Hex += C;
    }
  }
  for (size_t Byte = 0; Byte < 16; Byte++) {
    const auto Value = static_cast<uint8_t>(std::stoul(Hex.substr(2 * Byte, 2), nullptr, 16));
    if (Byte < 4) {
      Out[Byte] = Value;
    }
    Out[4] = static_cast<uint8_t>(Out[4] + Value);
  }
  return Out;
}

// Slot n: digest at 0xA0 + 8n, stamp right after it, aux byte at 0xCF + 0x10n.
void PutSlot(Cmos &Bytes, unsigned Slot, const std::array<uint8_t, 5> &Digest,
             std::array<uint8_t, 3> Stamp, uint8_t Aux = 0) {
  std::copy(Digest.begin(), Digest.end(), Bytes.begin() + 0xA0 + 8 * Slot);
  std::copy(Stamp.begin(), Stamp.end(), Bytes.begin() + 0xA5 + 8 * Slot);
  Bytes[0xCF + 0x10 * Slot] = Aux;
}

// Month, day, hour, minute packed as the recorder packs a clock reading.
std::array<uint8_t, 3> Stamp(unsigned Month, unsigned Day, unsigned Hour, unsigned Minute) {
  return {static_cast<uint8_t>(Month), static_cast<uint8_t>(Day << 3 ^ (Hour >> 2 & 7)),
          static_cast<uint8_t>(Hour << 6 | Minute)};
}

std::string HexLines(const Cmos &Bytes, size_t First, bool Labels) {
  std::string Text = "# a dump typed in by hand\n";
  for (size_t Line = First; Line < Bytes.size(); Line += 16) {
    Text += Labels ? fmt::format("{:04X}:", Line) : std::string();
    for (size_t At = Line; At < Line + 16; At++) {
      Text += fmt::format(" {:02x}", Bytes[At]);
    }
    Text += "\n";
  }
  return Text;
}

// hexdump -C: eight-digit offsets, two groups of eight, the character column, "*" for lines
// that repeat the one before, and the end offset alone on the last line.
std::string HexdumpC(const Cmos &Bytes) {
  std::string Text;
  std::string Previous;
  bool Starred = false;
  for (size_t Line = 0; Line < Bytes.size(); Line += 16) {
    std::string Body;
    for (size_t At = Line; At < Line + 16; At++) {
      Body += fmt::format("{}{:02x} ", At == Line + 8 ? " " : "", Bytes[At]);
    }
    if (Body == Previous && Line + 16 < Bytes.size()) {
      Text += Starred ? "" : "*\n";
      Starred = true;
      continue;
    }
    Text += fmt::format("{:08x}  {} |................|\n", Line, Body);
    Previous = Body;
    Starred = false;
  }
  return Text + "00000100\n";
}

class McufwCmos : public McufwRun {
 protected:
  std::string WriteBinary(const std::string &Name, const uint8_t *Bytes, size_t Size) const {
    return Write(Name, std::string(reinterpret_cast<const char *>(Bytes), Size));
  }
  nlohmann::json Decode(const std::string &Arguments) const {
    ToolRun R = Mcu("cmos " + Arguments + " --json");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    return R.Exit == 0 ? nlohmann::json::parse(R.Out) : nlohmann::json();
  }
};

TEST_F(McufwCmos, GarbageInTheProgressAreaDecodesAndUnusableSlotsAreMarked) {
  struct Slot {
    std::array<uint8_t, 5> Digest;
    std::array<uint8_t, 3> Stamp;
    bool Record;
    std::vector<std::string> Problems;
  };
  const std::array<uint8_t, 5> Junk = {0xDE, 0xAD, 0xBE, 0xEF, 0x11};
  const std::array<uint8_t, 5> Ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Dump {
    uint8_t Valid, Count;
    std::string State;  // the start of history_state
    std::array<Slot, 4> Slots;
    std::vector<bool> InHistory;
  };
  const Dump kDumps[] = {
      {1,
       2,
       "2 of 3",
       {{
           {Digest(kGuardGuid), Stamp(3, 14, 9, 26), true, {}},
           {Junk, Stamp(0, 14, 9, 26), false, {"month 0"}},
           {Junk, Stamp(13, 1, 0, 0), false, {"month 13"}},
           {Junk, Stamp(12, 0, 23, 59), false, {"day 0"}},
       }},
       {true, true, true, false}},
      {0x01,
       0xFF,
       "full (count out of range",
       {{
           {Junk, Stamp(1, 31, 24, 0), false, {"hour 24"}},
           {Junk, Stamp(1, 31, 23, 60), false, {"minute 60"}},
           {Ones, {0xFF, 0xFF, 0xFF}, false, {"month 255", "hour 31", "minute 63"}},
           {{}, {}, false, {}},  // all zero: empty, never written
       }},
       {true, true, true, true}},
  };
  for (const Dump &D : kDumps) {
    SCOPED_TRACE(D.State);
    Cmos Bytes{};
    Bytes[0x98] = D.Valid;
    Bytes[0x99] = D.Count;
    for (unsigned Index = 0; Index < 4; Index++) {
      PutSlot(Bytes, Index, D.Slots[Index].Digest, D.Slots[Index].Stamp, 0x5A);
    }
    Bytes[0xC3] = 0x07;  // an entry clear byte someone else wrote
    const nlohmann::json Area =
        Decode(Write("garbage.txt", HexdumpC(Bytes)) + " --guid Guard=" + kGuardGuid);
    ASSERT_FALSE(Area.is_null());
    EXPECT_EQ(Area["history_state"].get<std::string>().rfind(D.State, 0), 0u)
        << Area["history_state"];
    for (unsigned Index = 0; Index < 4; Index++) {
      SCOPED_TRACE("slot " + std::to_string(Index));
      const nlohmann::json &S = Area["slots"][Index];
      EXPECT_EQ(S["record"], D.Slots[Index].Record);
      EXPECT_EQ(S["problems"], D.Slots[Index].Problems);
      EXPECT_EQ(S["in_history"], D.InHistory[Index]);
      EXPECT_EQ(S["aux"], "0x5A");
    }
    EXPECT_EQ(Area["entry_clear_bytes_set"], nlohmann::json({{"0xC3", "0x07"}}));
  }

  // The text form says so on the slot's line rather than leaving the slot out.
  ToolRun R = Mcu("cmos " + File("garbage.txt"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("NOT A RECORD: month 255, hour 31, minute 63"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("empty"), std::string::npos) << R.Out;
}

TEST_F(McufwCmos, EveryDumpFormDecodesToTheSameHistory) {
  Cmos Bytes{};
  Bytes[0x0E] = 0x80;  // a standard-bank byte, which the bank-only dumps do not hold
  Bytes[0x98] = 1;
  Bytes[0x99] = 1;
  PutSlot(Bytes, 0, Digest(kGuardGuid), Stamp(7, 4, 9, 5));
  PutSlot(Bytes, 1, Digest(kSetupGuid), Stamp(12, 31, 23, 59), 0x42);
  const std::string Forms[] = {
      WriteBinary("whole.bin", Bytes.data(), 256),
      WriteBinary("bank.bin", Bytes.data() + 128, 128),
      Write("labelled.txt", HexLines(Bytes, 128, true)),
      Write("plain.txt", HexLines(Bytes, 0, false)),
      Write("hexdump.txt", HexdumpC(Bytes)),
      // Linux's rtc-cmos nvmem file: addresses 14..255, the clock registers left out.
      WriteBinary("nvmem", Bytes.data() + 14, 242),
  };
  const nlohmann::json Expected = Decode(Forms[0]);
  ASSERT_FALSE(Expected.is_null());
  EXPECT_EQ(Expected["slots"][0]["stamp"], "07 22 45") << "the recorder's own example reading";
  EXPECT_EQ(Expected["slots"][0]["month"], 7);
  EXPECT_EQ(Expected["slots"][0]["day"], 4);
  EXPECT_EQ(Expected["slots"][0]["hour"], 9);
  EXPECT_EQ(Expected["slots"][0]["minute"], 5);
  EXPECT_EQ(Expected["slots"][1]["role"], "history, only");
  EXPECT_EQ(Expected["slots"][1]["aux"], "0x42");
  for (const std::string &Form : Forms) {
    SCOPED_TRACE(Form);
    const nlohmann::json Area = Decode(Form);
    EXPECT_EQ(Area["slots"], Expected["slots"]);
    EXPECT_EQ(Area["history_state"], Expected["history_state"]);
  }
}

// /dev/nvram holds the standard bank alone (addresses 14..127): no boot-progress area, which is
// said rather than decoded as a history never set up. A board file gives the CMOS its board
// powers on with.
TEST_F(McufwCmos, DevNvramSaysItHasNoExtendedBankAndBoardFilesDecode) {
  Cmos Bytes{};
  Bytes[0x0E] = 0x80;
  WriteBinary("nvram", Bytes.data() + 14, 114);
  ToolRun R = Mcu("cmos " + File("nvram"));
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "CMOS boot progress of " + File("nvram") +
                       " (114 bytes, Linux /dev/nvram, addresses 14..127, binary)\n"
                       "  this dump holds no extended CMOS bank (addresses 0x80..0xFF), where "
                       "the boot-progress area lies: there is nothing to decode (Linux's "
                       "rtc-cmos nvmem file, /sys/bus/nvmem/devices/cmos_nvram0/nvmem, holds "
                       "both banks)\n");
  R = Mcu("cmos --json " + File("nvram"));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const nlohmann::json Json = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Json["extended_bank"], false);
  EXPECT_FALSE(Json.contains("slots"));

  // The board's CMOS holds a record of the guard; the board's own bytes, patched.
  Write("board.json", R"({"cmos": {"extended": {"size": 128, "set": {
      "0x18": "0x01", "0x20": "0x12", "0x21": "0xFA", "0x22": "0xFB", "0x23": "0x62",
      "0x24": "0xE9", "0x25": "0x07", "0x26": "0x22", "0x27": "0x45"}}}})");
  const nlohmann::json Area = Decode(File("board.json"));
  ASSERT_FALSE(Area.is_null());
  EXPECT_EQ(Area["form"], "the CMOS of a board file at power-on, binary");
  EXPECT_EQ(Area["slots"][0]["modules"][0]["name"], "McuCmosGuardPei");
  EXPECT_EQ(Area["slots"][0]["stamp"], "07 22 45");
  Write("not-a-board.json", R"({"mcu": {"adress": "0x5D"}})");
  R = Mcu("cmos " + File("not-a-board.json"));
  EXPECT_EQ(R.Exit, 1);
  EXPECT_NE(R.Err.find("board file " + File("not-a-board.json")), std::string::npos) << R.Err;
}

TEST_F(McufwCmos, BadDumpsAndModuleArgumentsGetOneLineNamingTheProblem) {
  Cmos Bytes{};
  WriteBinary("short.bin", Bytes.data(), 100);
  Write("bad-byte.txt", "A0: 00 01 0x2 03\n");
  std::string Gap = HexLines(Bytes, 128, true);
  Gap.erase(Gap.find("00B0:"), Gap.find("00C0:") - Gap.find("00B0:"));
  Write("gap.txt", Gap);
  Write("image.efi", "MZ\x90");
  Write("junk.ffs", std::string(40, 'x'));
  WriteBinary("ok.bin", Bytes.data(), 256);
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    const char *Names;
  };
  const Case kCases[] = {
      {"neither 128 nor 256 bytes", File("short.bin"), 1, "short.bin: 100 bytes"},
      {"not a hex byte", File("bad-byte.txt"), 1, "bad-byte.txt: line 1: '0x2'"},
      {"a line left out", File("gap.txt"), 1, "gap.txt: line 5: '00C0:': address does not follow"},
      {"missing file", File("absent.bin"), 1, "absent.bin"},
      {"an image has no GUID", File("ok.bin") + " --modules " + File("image.efi"), 1,
       "image.efi: a PE32 image carries no module GUID"},
      {"not an FFS file", File("ok.bin") + " --modules " + File("junk.ffs"), 1,
       "junk.ffs: neither an FFS file nor a firmware volume"},
      {"GUID not 8-4-4-4-12", File("ok.bin") + " --guid Guard=12FAFB62", 2, "--guid"},
      {"unknown format", File("ok.bin") + " --format octal", 2, "--format"},
      {"a bad module file is named before a bad dump",
       File("short.bin") + " --modules " + File("junk.ffs"), 1, "junk.ffs"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Mcu("cmos " + C.Arguments);
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    EXPECT_EQ(Lines(R.Err).size(), 1u) << R.Err;
    EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
}

// A firmware volume as flash holds it: erase polarity 1, a one-entry block map, the FFS files
// on 8-byte boundaries with their State bits stored inverted, then erased space.
std::vector<uint8_t> Volume(const std::vector<std::vector<uint8_t>> &Files) {
  constexpr size_t kHeader = 72, kSize = 0x1000;
  std::vector<uint8_t> Fv(kSize, 0xFF);
  std::fill(Fv.begin(), Fv.begin() + kHeader, 0);
  auto Put = [&](size_t At, uint64_t Value, size_t Bytes) {
    for (size_t Index = 0; Index < Bytes; Index++) {
      Fv[At + Index] = static_cast<uint8_t>(Value >> (8 * Index));
    }
  };
  std::copy(flash::FFS2_FILE_SYSTEM.begin(), flash::FFS2_FILE_SYSTEM.end(), Fv.begin() + 16);
  Put(32, kSize, 8);
  std::copy_n("_FVH", 4, Fv.begin() + 40);
  Put(44, 0x0004FEFF, 4);  // erase polarity (bit 11) among the usual capability bits
  Put(48, kHeader, 2);
  Fv[55] = 2;  // revision
  Put(56, 1, 4);
  Put(60, kSize, 4);
  uint16_t Sum = 0;
  for (size_t At = 0; At < kHeader; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Fv[At] | Fv[At + 1] << 8));
  }
  Put(50, static_cast<uint16_t>(0x10000 - Sum), 2);
  size_t At = kHeader;
  for (std::vector<uint8_t> File : Files) {
    File[flash::FILE_STATE_OFFSET] = static_cast<uint8_t>(~File[flash::FILE_STATE_OFFSET]);
    std::copy(File.begin(), File.end(), Fv.begin() + static_cast<ptrdiff_t>(At));
    At = (At + File.size() + 7) / 8 * 8;
  }
  return Fv;
}

std::vector<uint8_t> Ffs(const char *Guid, const char *UiName) {
  std::vector<flash::Section> Sections = {{SECTION_PE32, {'M', 'Z', 0, 0, 1}}};
  if (UiName != nullptr) {
    Sections.push_back({SECTION_USER_INTERFACE, flash::UserInterfaceName(UiName)});
  }
  return flash::BuildFile(*flash::ParseGuid(Guid), FV_FILETYPE_PEIM, Sections);
}

TEST_F(McufwCmos, DigestsAreNamedFromFfsFilesVolumesAndGuidOptions) {
  Cmos Bytes{};
  Bytes[0x98] = 1;
  Bytes[0x99] = 3;
  const char *kCoreGuid = "52C05B14-0B98-496C-BC3B-04B50211D680";
  PutSlot(Bytes, 0, Digest(kGuardGuid), Stamp(3, 14, 9, 26));
  PutSlot(Bytes, 1, Digest(kCoreGuid), Stamp(3, 14, 9, 26));
  PutSlot(Bytes, 2, Digest(kSetupGuid), Stamp(3, 14, 9, 26));
  PutSlot(Bytes, 3, {0x01, 0x02, 0x03, 0x04, 0x05}, Stamp(3, 14, 9, 26));
  const std::string Dump = WriteBinary("cmos.bin", Bytes.data(), 256);
  const std::vector<uint8_t> Guard = Ffs(kGuardGuid, "McuCmosGuardPei");
  const std::vector<uint8_t> Fv = Volume({Ffs(kSetupGuid, "McuSetupPei"), Guard});
  const std::vector<uint8_t> NoName = Ffs(kGuardGuid, nullptr);
  WriteBinary("guard-no-ui.ffs", NoName.data(), NoName.size());
  WriteBinary("McuPei.fv", Fv.data(), Fv.size());
  // The second file of a volume starts on the 8-byte boundary after the first, whose length
  // need not be a multiple of 8: a name only --modules can give must still be found there.
  const std::vector<uint8_t> Odd = Ffs(kSetupGuid, "Setup");
  ASSERT_NE(Odd.size() % 8, 0u);
  const std::vector<uint8_t> OddFv = Volume({Odd, Ffs(kCoreGuid, "PeiCore")});
  WriteBinary("odd.fv", OddFv.data(), OddFv.size());
  // A flash image: erased space, then the volume.
  std::vector<uint8_t> Flash(0x2000, 0xFF);
  std::copy(Fv.begin(), Fv.end(), Flash.begin() + 0x1000);
  WriteBinary("flash.bin", Flash.data(), Flash.size());

  using Names = std::vector<std::pair<std::string, std::string>>;
  auto Named = [](const nlohmann::json &Slot) {
    Names Out;
    for (const auto &M : Slot["modules"]) {
      Out.emplace_back(M["name"], M["guid"]);
    }
    return Out;
  };
  struct Case {
    const char *Name;
    std::string Arguments;
    std::array<Names, 4> Slots;
  };
  const std::string Core = std::string(" --guid PeiCore=") + kCoreGuid;
  // The system's own modules are named without --modules, by the GUIDs the images are built
  // with; what --guid and --modules add comes after them.
  const Case kCases[] = {
      {"nothing given: the system's own modules",
       "",
       {{{{"McuCmosGuardPei", kGuardGuid}}, {}, {{"McuSetupPei", kSetupGuid}}, {}}}},
      {"FFS file without a name: its file name",
       " --modules " + File("guard-no-ui.ffs") + Core,
       {{{{"McuCmosGuardPei", kGuardGuid}, {"guard-no-ui", kGuardGuid}},
         {{"PeiCore", kCoreGuid}},
         {{"McuSetupPei", kSetupGuid}},
         {}}}},
      {"volume",
       " --modules " + File("McuPei.fv"),
       {{{{"McuCmosGuardPei", kGuardGuid}}, {}, {{"McuSetupPei", kSetupGuid}}, {}}}},
      {"volume whose first file ends off the 8-byte grid",
       " --modules " + File("odd.fv"),
       {{{{"McuCmosGuardPei", kGuardGuid}},
         {{"PeiCore", kCoreGuid}},
         {{"McuSetupPei", kSetupGuid}, {"Setup", kSetupGuid}},
         {}}}},
      {"flash image, and a second GUID with the same digest",
       " --modules " + File("flash.bin") + " --guid Twin=" + kSetupTwinGuid,
       {{{{"McuCmosGuardPei", kGuardGuid}},
         {},
         {{"McuSetupPei", kSetupGuid}, {"Twin", kSetupTwinGuid}},
         {}}}},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    const nlohmann::json Area = Decode(Dump + C.Arguments);
    ASSERT_FALSE(Area.is_null());
    for (unsigned Index = 0; Index < 4; Index++) {
      EXPECT_EQ(Named(Area["slots"][Index]), C.Slots[Index]) << "slot " << Index;
    }
  }
  ToolRun R = Mcu("cmos " + Dump + " --modules " + File("McuPei.fv"));
  EXPECT_NE(R.Out.find("01 02 03 04 05  00   03 72 5A  03-14 09:26  unknown module"),
            std::string::npos)
      << R.Out;

  // A GUID of zeros has the digest of a slot never written; an empty slot names no module.
  const Cmos Blank{};
  const std::string BlankDump = WriteBinary("blank.bin", Blank.data(), 256);
  const std::string Zero = " --guid Zero=00000000-0000-0000-0000-000000000000";
  const nlohmann::json Area = Decode(BlankDump + Zero);
  ASSERT_FALSE(Area.is_null());
  for (unsigned Index = 0; Index < 4; Index++) {
    EXPECT_TRUE(Area["slots"][Index]["empty"]);
    EXPECT_EQ(Named(Area["slots"][Index]), Names{}) << "slot " << Index;
  }
  R = Mcu("cmos " + BlankDump + Zero);
  EXPECT_EQ(R.Out.find("Zero"), std::string::npos) << R.Out;
}

// A board's own flash image names its modules: the files of its FFS volumes and of the volume
// compressed inside one, read past the variable store that lies among them, here with the dump
// Linux's rtc-cmos nvmem file gives (addresses 14 to 255).
TEST_F(McufwCmos, AFieldImageNamesTheModulesOfItsVolumesAndOfTheVolumesNestedInThem) {
  constexpr const char *kPlatformPei = "6B4E2A10-1C3D-4E5F-8071-92A3B4C5D651";
  constexpr const char *kNestedDriver = "6B4E2A10-1C3D-4E5F-8071-92A3B4C5D640";
  Cmos Bytes{};
  PutSlot(Bytes, 0, Digest(kPlatformPei), Stamp(3, 14, 9, 26));
  PutSlot(Bytes, 1, Digest(kNestedDriver), Stamp(3, 14, 9, 26));
  const std::string Dump = WriteBinary("nvmem", Bytes.data() + 14, 256 - 14);
  const std::vector<uint8_t> Image = fieldimage::BuildFieldImage().Bytes;
  const std::string Flash = WriteBinary("board.bin", Image.data(), Image.size());
  const nlohmann::json Area = Decode(Dump + " --modules " + Flash);
  ASSERT_FALSE(Area.is_null());
  EXPECT_EQ(Area["slots"][0]["modules"][0]["name"], "PlatformPei");
  EXPECT_EQ(Area["slots"][1]["modules"][0]["name"], "NestedDriverA");
}

// Only the modules whose digest a slot holds are kept, each once, however many are given: the
// memory of the names does not grow with the number of modules.
TEST(McufwCmosNames, OnlyModulesTheSlotsHoldAreKept) {
  Cmos Bytes{};
  const auto Guard = Digest(kGuardGuid);
  PutSlot(Bytes, 2, Guard, Stamp(3, 14, 9, 26));
  mcufw::ModuleDigests Names(mcufw::SlotDigests(Bytes));
  for (unsigned Index = 0; Index < 10000; Index++) {
    Names.Add(
        {fmt::format("M{}", Index), fmt::format("{:08X}-0000-0000-0000-000000000001", Index)});
    Names.Add({"Guard", kGuardGuid});
  }
  EXPECT_EQ(Names.Kept(), 1u);
  const std::vector<mcufw::KnownModule> Expected = {{"Guard", kGuardGuid}};
  EXPECT_EQ(Names.Find(Guard), Expected);
  EXPECT_TRUE(Names.Find(Digest(kSetupGuid)).empty());
}

}  // namespace
