// Inputs that must not hurt: every kind of bad file argument and bad file, given to mcufw and
// ffspack, with the outcome of each: the exit status, one error line naming what is wrong, and
// the files given left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Tests/Tools/Flash/FieldImage.h"
#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tests/Tools/Mcufw/McufwRun.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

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
                 {"mcu.rtbl", "smbus w8 write-and-or addr8=0xBA cmd=0x0F and=0 or=0xA5\n"},
                 {"old.rtbl", "smbus w8 write-and-or addr=0xBA cmd=0x0F and=0 or=0xA5\n"},
                 {"probe.rtbl", "pci w16 high:read-and bus=0 dev=0x1F fn=3 reg=0x0A and=0xFFFF\n"},
                 {"mcu.bin", std::string(21, '\x0C')},
                 {"state.cmos", std::string(256, '\x5A')},
                 {"short.cmos", std::string(100, '\x5A')}};
    for (const auto &[Name, Text] : Precious_) {
      Write(Name, Text);
    }
    fs::create_symlink(File("in.efi"), File("link.efi"));
    fs::create_hard_link(File("in.efi"), File("hard.efi"));
    fs::create_symlink(File("board.json"), File("board-link.json"));
    fs::create_hard_link(File("board.json"), File("board-hard.json"));
    fs::create_hard_link(File("mcu.rtbl"), File("mcu-hard.rtbl"));
    fs::create_directory(File("dir"));
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    // Sparse: larger than any file the tools read, without taking the space.
    std::ofstream(File("huge.bin"));
    fs::resize_file(File("huge.bin"), 65u << 20);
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
      if (C.Exit == 2) {
        const std::string Hint = " (try --help)";
        EXPECT_TRUE(ErrorLines[0].ends_with(Hint)) << "a usage error asks for --help: " << R.Err;
      }
      EXPECT_EQ(R.Out, "") << "refused before any work, so no report";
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
      {"TE output is the input", F,
       Pack + "--pe " + File("in.efi") + " --output " + File("out.ffs") + " --te " + File("in.efi"),
       2, "same file"},
      {"volume base not a number", F,
       "volume --base flash --size 0x10000 --output " + File("out.fv") + " " + File("in.efi"), 2,
       "--base"},
      {"volume size beyond 4 GiB", F,
       "volume --base 0 --size 0x100000000 --output " + File("out.fv") + " " + File("in.efi"), 2,
       "--size"},
      {"volume larger than the readers take", F,
       "volume --base 0 --size 0x1000000 --output " + File("out.fv") + " " + File("in.efi"), 2,
       "--size 0x1000000 is larger than 16773120 bytes"},
      {"volume written onto a file it holds", F,
       "volume --base 0 --size 0x10000 --output " + File("link.efi") + " " + File("in.efi"), 2,
       "same file"},
      {"volume of a file that is not an FFS file", F,
       "volume --base 0 --size 0x10000 --output " + File("out.fv") + " " + File("in.efi"), 1,
       "in.efi: not an FFS file"},
      {"layout of a file that is not a volume", F, "layout --base 0 " + File("in.efi"), 1,
       "volume"},
  };
  RunCases(kCases);
  EXPECT_FALSE(fs::exists(File("out.fv")));
  EXPECT_FALSE(fs::exists(File("out.ffs")));
  EXPECT_FALSE(fs::exists(File("o.ffs")));
}

// A flash image of two named volumes and PEIM files, whole and damaged, for ffspack insert,
// replace and remove: every refusal leaves the files as they were and writes no image.
TEST_F(BadInput, FfspackFlashImageEdits) {
  MakeFiles();
  using namespace flash;
  using namespace ffspack;
  const auto Text = [](const std::vector<uint8_t> &Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
  };
  const auto Te = ConvertToTe(fixture::RelocatedPeim());
  const Guid kModule = *ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E");
  const Guid kOther = *ParseGuid("7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7");
  const auto Module = BuildPeimFile(kModule, "Module", {}, Te, 32);
  const std::vector<std::vector<uint8_t>> Resident = {BuildPeimFile(kOther, "Other", {}, Te, 32)};
  std::vector<uint8_t> Flash(0x20000, 0xFF);
  const auto First =
      BuildVolume(Resident, 0xFFFE0000, 0x8000, ParseGuid("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C200"))
          .Bytes;
  const auto Second =
      BuildVolume({}, 0xFFFF0000, 0x4000, ParseGuid("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C201")).Bytes;
  std::copy(First.begin(), First.end(), Flash.begin());
  std::copy(Second.begin(), Second.end(), Flash.begin() + 0x10000);

  auto NoRelocations = Module;
  const size_t Body = ParseFile(Module).Sections.back().Offset + SECTION_HEADER_SIZE;
  PutLe(&NoRelocations[Body + offsetof(TE_HEADER, RelocationsSize)], 0, 4);
  SealFile(NoRelocations);
  auto Incomplete = Module;
  Incomplete[FILE_STATE_OFFSET] = 0x03;
  const auto Big = BuildFile(kModule, FV_FILETYPE_PEIM,
                             std::vector<Section>{{SECTION_RAW, std::vector<uint8_t>(0x9000, 1)}});
  auto BadHeader = Flash;
  BadHeader[0x10000 + 44] ^= 0x01;
  auto NotErased = Flash;
  NotErased[0x7FF0] = 0x00;
  auto Truncated = Flash;
  Truncated.resize(0x12000);
  // A volume of erase polarity 0 (erased bytes read 0, state bits stored as they are), and a
  // file whose state bits are stored inverted, as a volume of polarity 1 keeps them.
  auto PolarityZero =
      BuildVolume({}, 0xFFFFF000, 0x1000, ParseGuid("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C202")).Bytes;
  PutLe(&PolarityZero[offsetof(FV_HEADER, Attributes)],
        Get32(&PolarityZero[offsetof(FV_HEADER, Attributes)]) & ~FVB2_ERASE_POLARITY, 4);
  const ParsedVolume Zero = ParseVolume(
      BuildVolume({}, 0xFFFFF000, 0x1000, ParseGuid("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C202")).Bytes);
  std::fill(PolarityZero.begin() + Zero.FreeOffset, PolarityZero.end(), 0);
  PolarityZero[Get16(&PolarityZero[offsetof(FV_HEADER, HeaderLength)]) + FILE_STATE_OFFSET] =
      FILE_STATE_VALID;
  PutLe(&PolarityZero[offsetof(FV_HEADER, Checksum)], 0, 2);
  uint16_t Sum = 0;
  for (size_t At = 0; At < Zero.HeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&PolarityZero[At]));
  }
  PutLe(&PolarityZero[offsetof(FV_HEADER, Checksum)], static_cast<uint16_t>(0x10000 - Sum), 2);
  auto Inverted = Module;
  Inverted[FILE_STATE_OFFSET] = static_cast<uint8_t>(~FILE_STATE_VALID);
  // A board-like 1 MiB image (store at 0x80000, PEI volume at 0xD0000) and a file named like
  // one of its platform PEIMs.
  const fieldimage::FieldImage Field = fieldimage::BuildFieldImage();
  const auto Again =
      BuildPeimFile(*ParseGuid("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D651"), "Again", {}, Te, 32);
  // Its descriptor's BIOS region (FLREG1, at 0x44) made to end at 128 MiB.
  auto BadBios = Field.Bytes;
  PutLe(&BadBios[0x44], Get32(&BadBios[0x44]) | 0x7FFF0000, 4);
  const std::vector<std::pair<std::string, std::string>> kImages = {
      {"field.bin", Text(Field.Bytes)},
      {"badbios.bin", Text(BadBios)},
      {"again.ffs", Text(Again)},
      {"flash.bin", Text(Flash)},
      {"module.ffs", Text(Module)},
      {"norelocs.ffs", Text(NoRelocations)},
      {"incomplete.ffs", Text(Incomplete)},
      {"big.ffs", Text(Big)},
      {"aligned.ffs", Text(BuildPeimFile(kModule, "Module", {}, Te, 0x8000))},
      {"badheader.bin", Text(BadHeader)},
      {"noterased.bin", Text(NotErased)},
      {"truncated.bin", Text(Truncated)},
      {"polarity0.fv", Text(PolarityZero)},
      {"inverted.ffs", Text(Inverted)},
  };
  for (const auto &[Name, Bytes] : kImages) {
    Write(Name, Bytes);
    Precious_.emplace_back(Name, Bytes);
  }
  const std::string F = FFSPACK_PATH;
  const std::string Out = " --output " + File("out.bin");
  const std::string Image = "insert " + File("flash.bin") + " ";
  const std::string Spare = " --volume 5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C201";
  const std::vector<Case> kCases = {
      {"insert: no room, with the bytes missing", F, Image + File("big.ffs") + Spare + Out, 1,
       "big.ffs (12FAFB62-CADB-40F6-AF37-75F70986566E): no room: the file of 36892 bytes needs "
       "20628 bytes more than the largest free space (16264 bytes)"},
      {"insert: the name is in the volume already", F,
       Image + File("module.ffs") + " " + File("module.ffs") + Spare + Out, 1,
       "holds a file of this name already"},
      {"insert: an image without relocations", F, Image + File("norelocs.ffs") + Spare + Out, 1,
       "norelocs.ffs (12FAFB62-CADB-40F6-AF37-75F70986566E): the TE image (image base "
       "0x400000) has no relocations"},
      {"insert: an alignment the volume cannot hold", F, Image + File("aligned.ffs") + Spare + Out,
       1, "aligned.ffs (12FAFB62-CADB-40F6-AF37-75F70986566E): its data must lie on 32768 bytes"},
      {"insert: a state no erase polarity makes complete", F,
       Image + File("incomplete.ffs") + Spare + Out, 1, "incomplete.ffs"},
      {"insert: a state stored for the other erase polarity", F,
       "insert " + File("polarity0.fv") + " " + File("inverted.ffs") + " --base 0xFFF00000" + Out,
       1,
       "inverted.ffs (12FAFB62-CADB-40F6-AF37-75F70986566E): state 0xF8 is not a complete file, "
       "neither as written (0x07) nor as this volume of erase polarity 0 stores one"},
      {"insert: a volume header checksum already wrong", F,
       "insert " + File("badheader.bin") + " " + File("module.ffs") + Out, 1,
       "badheader.bin: volume at offset 0x10000 (flash 0xFFFF0000): header checksum is wrong"},
      {"insert: free space that is not erased", F,
       "insert " + File("noterased.bin") + " " + File("module.ffs") + Out, 1,
       "noterased.bin: volume at offset 0x0 (flash 0xFFFE0000): byte at offset 0x7FF0"},
      {"insert: a volume cut short", F,
       "insert " + File("truncated.bin") + " " + File("module.ffs") + Out, 1,
       "truncated.bin: volume at offset 0x10000 (flash 0xFFFFE000): FvLength 16384 runs past"},
      {"insert: two volumes have room and none is chosen", F, Image + File("module.ffs") + Out, 1,
       "fits 2 volumes"},
      {"insert: no volume of that name", F,
       Image + File("module.ffs") + " --volume 12FAFB62-CADB-40F6-AF37-75F70986566E" + Out, 1,
       "no volume is named 12FAFB62-CADB-40F6-AF37-75F70986566E"},
      {"insert: not an FFS file", F, Image + File("in.efi") + Spare + Out, 1,
       "in.efi: not an FFS file"},
      {"insert: volume name not a GUID", F, Image + File("module.ffs") + " --volume pei" + Out, 2,
       "--volume 'pei'"},
      {"insert: volume offset not a number", F,
       Image + File("module.ffs") + " --volume-offset 64k" + Out, 2, "--volume-offset: '64k'"},
      {"insert: volume by name and by offset", F,
       Image + File("module.ffs") + Spare + " --volume-offset 0" + Out, 2, "excludes"},
      {"insert: base puts the image beyond 4 GiB", F,
       Image + File("module.ffs") + Spare + " --base 0xFFFF0000" + Out, 2, "beyond 4 GiB"},
      {"insert: a bare volume without its flash address", F,
       "insert " + File("polarity0.fv") + " " + File("module.ffs") + Out, 2,
       "polarity0.fv: a bare volume has no flash address of its own; give --base"},
      {"insert: output is the image", F,
       Image + File("module.ffs") + Spare + " --output " + File("flash.bin"), 2, "same file"},
      {"insert: a second copy of a module the image holds", F,
       "insert " + File("field.bin") + " " + File("again.ffs") + " --volume " +
           FormatGuid(Field.BootName) + Out,
       1,
       "again.ffs (6B4E2A10-1C3D-4E5F-8071-92A3B4C5D651): the image holds a file of this name "
       "already, in the volume at 0xD0000"},
      {"insert: a variable store named by its offset", F,
       "insert " + File("field.bin") + " " + File("module.ffs") + " --volume-offset 0x80000" + Out,
       1, "the volume is a variable store, not FFS"},
      {"insert: a descriptor whose BIOS region leaves the image", F,
       "insert " + File("badbios.bin") + " " + File("module.ffs") + Out, 1,
       "badbios.bin: flash descriptor: the BIOS region 0x80000..0x7FFFFFF reaches beyond the "
       "image"},
      {"remove: the Volume Top File", F,
       "remove " + File("field.bin") + " 1BA0062E-C779-4582-8566-336AE8F78F09" + Out, 1,
       "it stays the last file of its volume"},
      {"replace: no file of the name", F,
       "replace " + File("flash.bin") + " " + File("module.ffs") + Out, 1,
       "no file of this name to replace"},
      {"remove: no file of the name", F,
       "remove " + File("flash.bin") + " 12FAFB62-CADB-40F6-AF37-75F70986566E" + Out, 1,
       "no file named 12FAFB62-CADB-40F6-AF37-75F70986566E"},
      {"remove: not a GUID", F, "remove " + File("flash.bin") + " Module" + Out, 2,
       "GUID 'Module'"},
  };
  RunCases(kCases);
  EXPECT_FALSE(fs::exists(File("out.bin")));
  for (const auto &Entry : fs::directory_iterator(Dir_)) {
    EXPECT_NE(Entry.path().filename().string().rfind(".out.bin", 0), 0u) << Entry.path();
  }
}

TEST_F(BadInput, McufwFileArguments) {
  MakeFiles();
  const std::string M = MCUFW_PATH;
  const std::string Board = " --board " + File("board.json");
  const std::string BadCmos = "board file " + File("bad-cmos.json");
  const std::vector<Case> kCases = {
      {"I/O log onto the board file", M, "boot" + Board + " --io-log " + File("board.json"), 2,
       "same file"},
      {"trace onto a symbolic link to the board file", M,
       "boot" + Board + " --trace " + File("board-link.json"), 2, "same file"},
      {"waveform onto a hard link of the board file", M,
       "boot" + Board + " --vcd " + File("board-hard.json"), 2, "same file"},
      {"CMOS file is the board file", M, "boot" + Board + " --cmos " + File("board-link.json"), 2,
       "same file"},
      {"I/O log onto the CMOS file", M,
       "boot --cmos " + File("state.cmos") + " --io-log " + File("state.cmos"), 2, "same file"},
      {"two outputs, one new file spelled two ways", M,
       "boot --io-log " + File("new.jsonl") + " --trace " + File("dir/../new.jsonl"), 2,
       "same file"},
      {"table run writes its log onto the table", M,
       "table run " + File("mcu.rtbl") + " --io-log " + File("mcu-hard.rtbl"), 2, "same file"},
      {"asm onto a hard link of its input", M,
       "table asm " + File("mcu.rtbl") + " -o " + File("mcu-hard.rtbl"), 2, "same file"},
      {"asm of bytes, whose default output is itself", M, "table asm " + File("mcu.bin"), 2,
       "same file"},
      {"empty board path", M, "boot --board ''", 2, "--board"},
      {"empty I/O log path", M, "boot --io-log ''", 2, "--io-log"},
      {"empty CMOS path", M, "boot --cmos ''", 2, "--cmos"},
      {"empty table path", M, "table check ''", 2, "FILE"},
      {"board is a directory", M, "boot --board " + File("dir"), 3, "dir: a directory"},
      {"board is a FIFO", M, "board " + File("fifo"), 1, "fifo: a FIFO"},
      {"board is a device", M, "boot --board /dev/zero", 3, "/dev/zero: a device"},
      {"board beyond the size cap", M, "boot --board " + File("huge.bin"), 3, "larger than"},
      {"table is a FIFO", M, "table run " + File("fifo"), 1, "fifo: a FIFO"},
      {"checked run of a record with no high-set operation", M,
       "table run " + File("mcu.rtbl") + " --checked --io-log " + File("refused.jsonl"), 1,
       "mcu.rtbl: line 1: offset 0: the smbus record does nothing under the high op-code set"},
      {"run of a record with no low-set operation", M, "table run " + File("probe.rtbl"), 1,
       "probe.rtbl: line 1: offset 0: the pci record does nothing under the low op-code set"},
      {"SMBus address under a field name without its form", M,
       "table asm " + File("old.rtbl") + " -o " + File("old.bin"), 1,
       "old.rtbl: line 1: field 'addr': an SMBus address is written addr8="},
      {"table beyond the size cap", M, "table disasm " + File("huge.bin"), 1, "larger than"},
      {"image is a directory", M, "image " + File("dir"), 1, "dir: a directory"},
      {"image beyond the size cap", M, "image " + File("huge.bin"), 1, "larger than"},
      {"I/O log is a directory", M, "boot --io-log " + File("dir"), 3, "dir: a directory"},
      {"I/O log is a device", M, "boot --io-log /dev/null", 3, "/dev/null: a device"},
      {"I/O log in a directory that does not exist", M, "boot --io-log " + File("absent/io.jsonl"),
       3, "cannot write the I/O log"},
      {"CMOS file in a directory that does not exist", M,
       "boot --cmos " + File("absent/state.cmos"), 3, "cannot write the CMOS file"},
      {"CMOS file is a directory", M, "boot --cmos " + File("dir"), 3, "dir: a directory"},
      {"CMOS file of the wrong size", M, "boot --cmos " + File("short.cmos"), 3, "256 bytes"},
      {"CMOS file beyond its size", M, "boot --cmos " + File("huge.bin"), 3, "larger than 256"},
      // Virtual time never saturates or wraps: runs that could pass its end are refused.
      {"boots and gaps past the end of the virtual clock", M,
       "boot --boots 3 --gap 10000000000 --cmos " + File("state.cmos"), 2,
       "--boots, --gap and --max-time: 3 boots of up to 20 s"},
      {"message gaps past the end of the virtual clock", M,
       "message --gap 10000000000 --cmos " + File("state.cmos") +
           " 'PEICORE.ENTRY(' 'PEICORE.ENTRY(' 'PEICORE.ENTRY('",
       2, "--gap: 3 boots"},
      // mcufw cmos takes dumps of the layouts it knows and board files; a size none of them
      // has, and a board file that does not parse, are one line each.
      {"CMOS dump of a size no layout has", M, "cmos --format binary " + File("short.cmos"), 1,
       "100 bytes; a CMOS dump is the extended bank (128 bytes), the whole RAM (256), Linux's "
       "rtc-cmos nvmem file (242) or /dev/nvram (114)"},
      {"a board file whose CMOS does not parse", M, "cmos " + File("bad-cmos.json"), 1,
       BadCmos.c_str()},
      {"cmos of the board file given as binary", M, "cmos --format binary " + File("board.json"), 1,
       "bytes; a CMOS dump is"},
      // mcufw capture writes nowhere in the trees it reads, and refuses an address list with a
      // hole rather than probe fewer addresses than given.
      {"capture onto a file of the tree it reads", M,
       "capture --root " + File("tree") + " --output " + File("tree/sys/config"), 2,
       "which the capture reads"},
      {"capture onto a link into the tree it reads", M,
       "capture --root " + File("tree") + " --output " + File("tree-link.json"), 2,
       "which the capture reads"},
      {"capture with an empty --smbus element", M, "capture --smbus 0x5D,,0x36", 2,
       "has an empty element"},
  };
  Write("bad-cmos.json", R"({"cmos": {"extended": "not hex"}})");
  fs::create_directories(File("tree/sys"));
  Write("tree/sys/config", "a file of the tree");
  fs::create_symlink(File("tree/sys/config"), File("tree-link.json"));
  RunCases(kCases);
  EXPECT_EQ(Slurp(File("tree/sys/config")), "a file of the tree");
  EXPECT_FALSE(fs::exists(File("new.jsonl")));
  EXPECT_FALSE(fs::exists(File("refused.jsonl")));
  EXPECT_FALSE(fs::exists(File("old.bin")));
  EXPECT_FALSE(fs::exists(File("refused.jsonl")));
  EXPECT_FALSE(fs::exists(File("old.bin")));
}

// Words the tools do not know, and options given an empty value: usage errors that name the
// nearest valid word, or list the valid ones, before anything is read or written.
TEST_F(BadInput, MisspeltWordsAndEmptyValues) {
  MakeFiles();
  const std::string M = MCUFW_PATH;
  const std::string F = FFSPACK_PATH;
  const std::vector<Case> kCases = {
      {"no subcommand", M, "", 2, "a subcommand is needed: boot, board, table, image, cmos"},
      {"misspelt subcommand", M, "bot", 2, "unknown subcommand 'bot'; did you mean 'boot'?"},
      {"subcommand with two letters swapped", M, "tabel check " + File("mcu.rtbl"), 2,
       "did you mean 'table'?"},
      {"word far from every subcommand", M, "frobnicate", 2,
       "unknown subcommand 'frobnicate' (one of boot, board, table, image, cmos, message"},
      {"table without its subcommand", M, "table", 2,
       "table: a subcommand is needed: asm, disasm, check, run"},
      {"misspelt table subcommand", M, "table asn " + File("mcu.rtbl"), 2,
       "table: unknown subcommand 'asn'; did you mean 'asm'?"},
      {"misspelt option", M, "boot --borad " + File("board.json"), 2,
       "boot: unknown option '--borad'; did you mean '--board'?"},
      {"misspelt option given with =", M, "boot --io-lg=" + File("io.jsonl"), 2,
       "boot: unknown option '--io-lg'; did you mean '--io-log'?"},
      {"unknown one-letter option, no guess at another letter", M, "boot -q", 2,
       "boot: unknown option '-q' (try --help)"},
      {"misspelt option of table run", M, "table run " + File("mcu.rtbl") + " --chekced", 2,
       "table run: unknown option '--chekced'; did you mean '--checked'?"},
      {"empty --max-time", M, "boot --max-time ''", 2, "--max-time: an empty value"},
      {"empty --max-time of table run", M, "table run " + File("mcu.rtbl") + " --max-time ''", 2,
       "--max-time: an empty value"},
      {"empty --module", M, "boot --module ''", 2, "--module: an empty value"},
      {"empty --gap", M, "boot --gap ''", 2, "--gap: an empty value"},
      {"empty --format", M, "cmos --format '' " + File("state.cmos"), 2,
       "--format: an empty value"},
      {"empty --guid", M, "cmos --guid '' " + File("state.cmos"), 2, "--guid: an empty value"},
      {"empty --param", M, "table run " + File("mcu.rtbl") + " --param ''", 2,
       "--param: an empty value"},
      {"empty --base of image", M, "image --base '' " + File("in.efi"), 2,
       "--base: an empty value"},
      {"octal-looking --gap is decimal, a signed one refused", M, "boot --gap -010", 2,
       "--gap: '-010' is not a number"},
      {"ffspack: misspelt subcommand", F, "volum --base 0 --size 4096 --output " + File("o.fv"), 2,
       "unknown subcommand 'volum'; did you mean 'volume'?"},
      {"ffspack: misspelt option", F, "sizes --budjet in.efi=5 " + File("in.efi"), 2,
       "sizes: unknown option '--budjet'; did you mean '--budget'?"},
      {"ffspack: empty --budget", F, "sizes --budget '' " + File("in.efi"), 2,
       "--budget: an empty value"},
      {"ffspack: empty --base", F, "layout --base '' " + File("in.efi"), 2,
       "--base: an empty value"},
      {"ffspack: empty --name", F,
       "pack --guid 12FAFB62-CADB-40F6-AF37-75F70986566E --name '' --pe " + File("in.efi") +
           " --output " + File("o.ffs"),
       2, "--name: an empty value"},
  };
  RunCases(kCases);
  EXPECT_FALSE(fs::exists(File("o.fv")));
  EXPECT_FALSE(fs::exists(File("o.ffs")));
}

// --version: the tool's version and, for mcufw, the control value the verdicts check against.
TEST_F(BadInput, VersionNamesTheControlValue) {
  ToolRun R = Run(MCUFW_PATH, "--version");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out,
            fmt::format("mcufw 1.0.0, built with MCU control value 0x{:02X}\n", MCU_CONTROL_VALUE));
  R = Run(FFSPACK_PATH, "--version");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "ffspack 1.0.0\n");
}

TEST_F(BadInput, BoardFileContents) {
  MakeFiles();
  const std::string M = MCUFW_PATH;
  const std::vector<std::pair<std::string, std::string>> kFiles = {
      {"dup.json", R"({"mcu": {"address": "0x5D", "address": "0x5E"}})"},
      {"spelled.json", R"({"msrs": {"0x1B": 1, "27": 2}})"},
      {"nul.json", std::string("{}\0garbage", 10)},
      {"tail.json", "{} {}"},
      {"sign.json", R"({"acpi_timer_start": "+1"})"},
      {"blank.json", R"({"acpi_timer_start": "1 0"})"},
      {"key.json", "{\"na\\u001b[2Jme\": 1}"},
      {"no-function.json",
       R"({"smbus_controller": {"function": 5}, "pci": [{"device": 31, "function": 3}]})"},
      {"bridge.json", R"({"smbus_controller": {"device": "0x1C", "function": 0}})"},
      {"misspelt.json", R"({"faults": {"bus_eror": true}})"},
  };
  for (const auto &[Name, Text] : kFiles) {
    Write(Name, Text);
  }
  const std::vector<Case> kCases = {
      {"a key given twice", M, "board " + File("dup.json"), 1, "mcu.address: given twice"},
      {"two spellings of one key", M, "board " + File("spelled.json"), 1,
       "msrs.27: the same key as \"0x1B\""},
      {"a NUL after the value", M, "boot --board " + File("nul.json"), 3,
       "bytes after the JSON value, from byte 2"},
      {"a second value", M, "board " + File("tail.json"), 1, "bytes after the JSON value"},
      {"a number with a sign", M, "board " + File("sign.json"), 1, "acpi_timer_start: expected"},
      {"a number with a blank", M, "board " + File("blank.json"), 1, "acpi_timer_start: expected"},
      // The escape sequence in the key reaches the terminal as text.
      {"an unknown key holding a control sequence", M, "board " + File("key.json"), 1,
       "na\\x1B[2Jme: unknown field"},
      {"a misspelt key", M, "boot --board " + File("misspelt.json"), 3,
       "faults.bus_eror: unknown field; did you mean 'bus_error'?"},
      // Parts that contradict each other: the error names both.
      {"a controller location with no PCI function", M,
       "boot --board " + File("no-function.json") + " --cmos " + File("state.cmos"), 3,
       "smbus_controller: 00:1F.5 is no function of pci"},
      {"a controller on a bridge, which holds no I/O base register", M,
       "board " + File("bridge.json"), 1,
       "smbus_controller: 00:1C.0 is pci[1], a PCI-to-PCI bridge (header_type 0x01) whose "
       "register 0x20 is no I/O base register"},
  };
  RunCases(kCases);
}

// Images no flash can hold, read by every command that reads them, and files that change
// while they are read. Each is refused with one line naming the file and the fault.
TEST_F(BadInput, ImpossibleImagesAndFilesThatChange) {
  MakeFiles();
  using namespace flash;
  using namespace ffspack;
  const auto Text = [](const std::vector<uint8_t> &Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
  };
  auto Signature = fixture::RelocatedPeim();
  Signature[fixture::kPe + 3] = 0x01;  // "PE\0\1"
  auto NotInPlace = ConvertToTe(fixture::RelocatedPeim());
  PutLe(&NotInPlace[TE_HEADER_SIZE + 20], fixture::kText + 0x20, 4);  // .text file offset
  const auto Empty = BuildVolume({}, 0xFFFF0000, 0x10000).Bytes;
  const auto ShortHeader = fixture::Reheadered(Empty, 62, {{16, 0x1000}, {0, 0}});
  const BlockMapEntry kQuarter = {0x80000000, 0x80000000};  // 2^62 bytes
  const auto Wrapping = fixture::Reheadered(
      Empty, 104, {kQuarter, kQuarter, kQuarter, kQuarter, {16, 0x1000}, {0, 0}});
  for (const auto &[Name, Bytes] :
       std::vector<std::pair<std::string, std::string>>{{"sig.efi", Text(Signature)},
                                                        {"inplace.te", Text(NotInPlace)},
                                                        {"short.fv", Text(ShortHeader)},
                                                        {"wrap.fv", Text(Wrapping)},
                                                        {"empty.fv", Text(Empty)},
                                                        {"cut.fv", Text(Empty).substr(0, 56)},
                                                        {"one.bin", "M"}}) {
    Write(Name, Bytes);
    Precious_.push_back({Name, Bytes});
  }
  const std::string M = MCUFW_PATH, F = FFSPACK_PATH;
  const auto In = [&](const char *Name) { return File(Name); };
  const std::vector<Case> kCases = {
      {"PE signature's fourth byte, check", F, "check " + In("sig.efi"), 1,
       "sig.efi: not a PE32 image: no PE signature"},
      {"PE signature's fourth byte, image", M, "image " + In("sig.efi"), 1,
       "sig.efi: no PE signature"},
      {"TE image that cannot run in place, sizes", F, "sizes " + In("inplace.te"), 1,
       "inplace.te: section '.text' lies at file offset"},
      {"TE image that cannot run in place, image", M, "image " + In("inplace.te"), 1,
       "cannot run in place"},
      {"header length 62, layout", F, "layout --base 0xFFFF0000 " + In("short.fv"), 1,
       "short.fv: HeaderLength 62"},
      {"header length 62, image", M, "image " + In("short.fv"), 1, "short.fv: HeaderLength 62"},
      {"block map wrapping onto the volume's length, sizes", F, "sizes " + In("wrap.fv"), 1,
       "wrap.fv: block map covers more than"},
      {"block map wrapping onto the volume's length, image", M, "image " + In("wrap.fv"), 1,
       "block map covers more than"},
      {"volume file of 56 bytes", M, "image " + In("cut.fv"), 1,
       "FvLength 65536 runs past the image's end (56 bytes left)"},
      {"volume past 4 GiB, layout", F, "layout --base 0xFFFF8000 " + In("empty.fv"), 2,
       "--base 0xFFFF8000: the volume of 65536 bytes would reach beyond 4 GiB"},
      {"volume past 4 GiB, image", M, "image --base 0xFFFF8000 " + In("empty.fv"), 2,
       "--base 0xFFFF8000: the volume of 65536 bytes would reach beyond 4 GiB"},
      {"a one-byte file", F, "sizes " + In("one.bin"), 1,
       "one.bin: 1 bytes: shorter than the 24-byte file header"},
      // A file of the proc file system says it holds 0 bytes and then reads as more.
      {"a board file that grows while it is read", M, "board /proc/self/status", 1,
       "/proc/self/status: it changed while it was read (0 bytes when it was opened, more than 0"},
      {"an image that grows while it is read", F, "check /proc/self/status", 1,
       "it changed while it was read"},
  };
  RunCases(kCases);
}

// Outputs are written all or none: an output that cannot be written, found when it is opened
// or only when the disk fills, leaves every output of the command as it was and creates none.
TEST_F(BadInput, OutputsAreWrittenAllOrNone) {
  MakeFiles();
  const std::string Peim = Write("good.efi", [] {
    const auto Bytes = flash::fixture::RelocatedPeim();
    return std::string(Bytes.begin(), Bytes.end());
  }());
  Precious_.push_back({"good.efi", Slurp(Peim)});
  Write("old.ffs", "an FFS file from before");
  Precious_.push_back({"old.ffs", "an FFS file from before"});
  const std::string M = MCUFW_PATH, F = FFSPACK_PATH;
  const std::string Pack = "pack --guid 12FAFB62-CADB-40F6-AF37-75F70986566E --name M --pe " + Peim;
  const std::vector<Case> kCases = {
      {"FFS file and a TE image that cannot be written", F,
       Pack + " --output " + File("new.ffs") + " --te " + File("absent/x.te"), 1,
       "cannot write the TE image"},
      {"an FFS file from before and a TE image that cannot be written", F,
       Pack + " --output " + File("old.ffs") + " --te " + File("absent/x.te"), 1,
       "cannot write the TE image"},
      {"I/O log, and a trace that cannot be written", M,
       "boot --io-log " + File("new.jsonl") + " --trace " + File("absent/t.jsonl"), 3,
       "cannot write the trace"},
      {"a CMOS file from before, and a waveform that cannot be written", M,
       "boot --cmos " + File("state.cmos") + " --vcd " + File("absent/w.vcd"), 3,
       "cannot write the SMBus waveform"},
  };
  RunCases(kCases);
  EXPECT_FALSE(fs::exists(File("new.ffs")));
  EXPECT_FALSE(fs::exists(File("new.jsonl")));

  // A disk that fills during the boot: the I/O log outgrows a file size limit of 16 KiB (the
  // shell's ulimit, with the signal ignored so that the write fails instead). The report is
  // printed, the failure named after it, and no output written.
  const std::string Limited = "trap '' XFSZ; ulimit -f 32; " + M;
  ToolRun R = Run(Limited, "boot --cmos " + File("state.cmos") + " --io-log " + File("io.jsonl") +
                               " --trace " + File("trace.jsonl"));
  EXPECT_EQ(R.Exit, 3) << R.Err;
  EXPECT_NE(R.Out.find("Boot of board"), std::string::npos) << R.Out;
  EXPECT_NE(R.Err.find("cannot write the I/O log to " + File("io.jsonl")), std::string::npos)
      << R.Err;
  EXPECT_FALSE(fs::exists(File("io.jsonl")));
  EXPECT_FALSE(fs::exists(File("trace.jsonl")));
  EXPECT_EQ(Slurp(File("state.cmos")), std::string(256, '\x5A'));
  // Nothing of the temporary files is left beside them.
  for (const auto &Entry : fs::directory_iterator(Dir_)) {
    EXPECT_NE(Entry.path().filename().string()[0], '.') << Entry.path();
  }
}

// Names from files and file names: letters of every script as they are (U+0800..U+0FFF
// included), what could end a line, reorder it or close a quote escaped.
TEST_F(BadInput, NamesAreShownAsTheyAreWhereTheyAreSafe) {
  using namespace flash;
  using namespace ffspack;
  // "मॉड्यूल" (Devanagari, U+0900..U+097F), a quote, a right-to-left override.
  const std::u16string Name = u"\u092E\u0949\u0921\u094D\u092F\u0942\u0932\"x\u202E";
  std::vector<uint8_t> Body;
  for (char16_t Unit : Name + u'\0') {
    Body.push_back(static_cast<uint8_t>(Unit));
    Body.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  const Section Sections[] = {{SECTION_USER_INTERFACE, Body}};
  const auto Ffs =
      BuildFile(*ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E"), FV_FILETYPE_PEIM, Sections);
  const std::string Devanagari =
      "\xE0\xA4\xAE\xE0\xA5\x89\xE0\xA4\xA1\xE0\xA5\x8D\xE0\xA4\xAF"
      "\xE0\xA5\x82\xE0\xA4\xB2";
  const std::string Path = Write(Devanagari + ".ffs", std::string(Ffs.begin(), Ffs.end()));
  ToolRun R = Mcu("image '" + Path + "'");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("  name \"" + Devanagari + "\\\"x\\xE2\\x80\\xAE\"\n"), std::string::npos)
      << R.Out;
  R = Run(FFSPACK_PATH, "sizes '" + Path + "'");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(Lines(R.Out).at(1).rfind("file \"" + Devanagari + ".ffs\" ", 0), 0u) << R.Out;
  // A module name given on the command line, in the decoded history: one row, escaped.
  const std::string Cmos = File("named.cmos");
  ASSERT_EQ(Mcu("message --cmos " + Cmos +
                " 'PEICORE.ENTRY([52C05B14-0B98-496C-BC3B-04B50211D680])'"
                " 'M.ENTRY([12FAFB62-CADB-40F6-AF37-75F70986566E])'")
                .Exit,
            0);
  R = Mcu("cmos " + Cmos + " --guid '" + Devanagari +
          "\n  3     forged row=12FAFB62-CADB-40F6-AF37-75F70986566E'");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find(Devanagari + "\\n  3     forged row (12FAFB62-"), std::string::npos)
      << R.Out;
  const std::vector<std::string> Rows = Lines(R.Out);
  EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(),
                          [](const std::string &Line) { return Line.find("forged") != Line.npos; }),
            1);
  EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(),
                          [](const std::string &Line) { return Line.rfind("  3 ", 0) == 0; }),
            1);

  // A file name that is no image: the one error line names it as it is, or escaped.
  for (const auto &[File, Shown] : std::vector<std::pair<std::string, std::string>>{
           {Devanagari + ".efi", Devanagari + ".efi"}, {"new\nline.efi", "new\\nline.efi"}}) {
    Write(File, "MZ");
    R = Run(FFSPACK_PATH, "check '" + this->File(File) + "'");
    EXPECT_EQ(R.Exit, 1);
    EXPECT_EQ(LineCount(R.Err), 1u) << R.Err;
    EXPECT_NE(R.Err.find(Shown + ": not a PE32 image"), std::string::npos) << R.Err;
  }
}

// A board's name is the board file's text: a report prints it with its control characters
// escaped, so a file cannot end the report's first line and forge the next.
TEST_F(BadInput, BoardNameCannotForgeAReportLine) {
  Write("forge.json", R"({"name": "x\"\nBoot of board \"fake\": pass\r\u001b[1A\u0085"})");
  ToolRun R = Mcu("boot --board " + File("forge.json"));
  const std::vector<std::string> Report = Lines(R.Out);
  ASSERT_FALSE(Report.empty()) << R.Err;
  EXPECT_EQ(
      Report[0],
      "Boot of board \"x\\\"\\nBoot of board \\\"fake\\\": pass\\r\\x1B[1A\\xC2\\x85\": pass");
  for (size_t Line = 1; Line < Report.size(); Line++) {
    EXPECT_EQ(Report[Line].find("Boot of board"), std::string::npos) << Report[Line];
  }
  ToolRun Table = Mcu("table run " + Write("t.rtbl", "delay always unit=us count=1\n") +
                      " --board " + File("forge.json"));
  EXPECT_EQ(Lines(Table.Out)[0].find('\r'), std::string::npos);
  EXPECT_NE(Lines(Table.Out)[0].find("\\nBoot of board"), std::string::npos) << Table.Out;
  EXPECT_NE(Lines(Table.Out)[0].find(" on board \"x\\\"\\nBoot of board \\\"fake\\\": pass"),
            std::string::npos)
      << Table.Out;
}

// A file named like a verdict, a heading or an error, by its file name (sizes) or by the name in
// its FFS file (layout): its row starts with what the row is, the name quoted after it.
TEST_F(BadInput, FileNameCannotPoseAsAVerdict) {
  using namespace flash;
  using namespace ffspack;
  for (const std::string Name : {"pass", "FAIL: budget exceeded", "ffspack: error", "name"}) {
    SCOPED_TRACE(Name);
    std::vector<uint8_t> Body;
    for (char Character : Name + '\0') {
      Body.insert(Body.end(), {static_cast<uint8_t>(Character), 0});
    }
    const Section Sections[] = {{SECTION_USER_INTERFACE, Body}};
    const std::vector<std::vector<uint8_t>> Files = {
        BuildFile(*ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E"), FV_FILETYPE_PEIM, Sections)};
    const std::string Path = Write(Name, std::string(Files[0].begin(), Files[0].end()));
    ToolRun R = Run(FFSPACK_PATH, "sizes '" + Path + "'");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    ASSERT_EQ(Lines(R.Out).size(), 2u) << R.Out;
    EXPECT_EQ(Lines(R.Out)[1].rfind("file \"" + Name + "\" ", 0), 0u) << R.Out;
    const auto Volume = BuildVolume(Files, 0xFFFF0000, 0x10000).Bytes;
    R = Run(FFSPACK_PATH,
            "layout --base 0xFFFF0000 " + Write("v.fv", std::string(Volume.begin(), Volume.end())));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    ASSERT_EQ(Lines(R.Out).size(), 4u) << R.Out;  // heading, header, the file, free space
    EXPECT_EQ(Lines(R.Out)[2].rfind("file   \"" + Name + "\" ", 0), 0u) << R.Out;
  }
}

// --cmos carries the progress history from boot to boot: loaded before, written after. The
// file starts with a history the boots do not touch, so a boot that did not load it would
// show the board's empty bank instead.
TEST_F(BadInput, CmosFileCarriesTheHistoryFromBootToBoot) {
  std::string Seed(256, '\0');
  Seed[0x98] = 0x01;  // history set up, two slots filled
  Seed[0x99] = 0x02;
  for (unsigned Address = 0xA0; Address < 0xB8; Address++) {
    Seed[Address] = static_cast<char>(Address);
  }
  const std::string Cmos = Write("state.cmos", Seed);
  ToolRun First = Mcu("boot --json --cmos " + Cmos);
  ASSERT_EQ(First.Exit, 0) << First.Err;
  const auto Loaded = nlohmann::json::parse(First.Out)["cmos_progress"];
  EXPECT_EQ(Loaded["before"]["history_count"], "0x02");
  EXPECT_EQ(Loaded["before"]["slots"][1]["digest"], "A8 A9 AA AB AC");
  EXPECT_EQ(Loaded["after"], Loaded["before"]);
  ASSERT_EQ(fs::file_size(Cmos), 256u);
  EXPECT_EQ(Slurp(Cmos).substr(0x80), Seed.substr(0x80));
  ToolRun Second = Mcu("boot --json --cmos " + Cmos);
  ASSERT_EQ(Second.Exit, 0) << Second.Err;
  const auto Before = nlohmann::json::parse(Second.Out)["cmos_progress"]["before"];
  EXPECT_EQ(Before, Loaded["after"]);
}

}  // namespace
