// McuPei.fv read by an independent parser, UEFIExtract (Debian's uefitool-cli): it must find
// both modules as PEI modules with valid checksums, McuSetupPei's dependency on the two PPIs,
// TE sections whose bodies are our images rebased for where they lie, the same files at the
// same offsets as our reader, and nothing to warn about but the missing volume top file (the
// reset vector lives outside this volume).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "BuiltImageDir.h"
#include "Ffs.h"
#include "SizeTable.h"
#include "Te.h"
#include "Volume.h"

namespace ffspack {
namespace {

namespace fs = std::filesystem;

// The one thing UEFIExtract may say about our volume.
constexpr const char *kNoVolumeTopFile =
    "parse: not a single Volume Top File is found, the image may be corrupted";

std::string Slurp(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::string RunShell(const std::string &Command, int &Status) {
  std::string Out;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    Status = -1;
    return Out;
  }
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) {
    Out.append(Buffer, Got);
  }
  Status = pclose(Pipe);
  return Out;
}

// A single-quoted shell word.
std::string Quoted(const std::string &Text) {
  std::string Word = "'";
  for (char Character : Text) {
    Word += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Word + "'";
}

struct Module {
  const char *Name;
  const char *Guid;
};

const Module kModules[] = {{"McuCmosGuardPei", "12FAFB62-CADB-40F6-AF37-75F70986566E"},
                           {"McuSetupPei", "7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7"}};

class UefiExtract : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path Volume = BuiltImageDir() / "McuPei.fv";
    ASSERT_TRUE(fs::exists(Volume)) << "no " << Volume << " (make images)";
    Work = fs::path(MCU_TEST_WORK_DIR) / ("uefiextract." + std::to_string(getpid()));
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy_file(Volume, Work / "McuPei.fv");
    int Status = 0;
    Output = RunShell(
        "cd " + Quoted(Work.string()) + " && " + Quoted(MCU_UEFIEXTRACT) + " McuPei.fv unpack",
        Status);
    // The shell's status for a command it cannot find.
    ASSERT_FALSE(WIFEXITED(Status) && WEXITSTATUS(Status) == 127)
        << MCU_UEFIEXTRACT << " not found: install uefitool-cli (make test does)\n"
        << Output;
    ASSERT_EQ(Status, 0) << Output;
    Dump = Work / "McuPei.fv.dump";
  }
  void TearDown() override {
    if (!Work.empty() && !HasFailure()) {
      fs::remove_all(Work);
    }
  }

  std::string Info(const std::string &Stem) const {
    const fs::path Path = Dump / (Stem + "_info.txt");
    EXPECT_TRUE(fs::exists(Path)) << Path;
    return Slurp(Path);
  }

  fs::path Work, Dump;
  std::string Output;
};

TEST_F(UefiExtract, WarnsOfNothingButTheMissingVolumeTopFile) {
  std::istringstream Lines(Output);
  std::vector<std::string> Said;
  for (std::string Line; std::getline(Lines, Line);) {
    if (!Line.empty()) {
      Said.push_back(Line);
    }
  }
  EXPECT_EQ(Said, std::vector<std::string>{kNoVolumeTopFile}) << Output;
  const std::string Volume = Info("Volume_FFSv2_8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  EXPECT_NE(Volume.find("Erase polarity: 1"), std::string::npos) << Volume;
  EXPECT_NE(Volume.find("Checksum: "), std::string::npos);
  EXPECT_EQ(Volume.find("invalid"), std::string::npos) << Volume;
}

TEST_F(UefiExtract, FindsBothPeimsWithValidChecksumsAndTheSetupDependency) {
  for (const Module &Row : kModules) {
    SCOPED_TRACE(Row.Name);
    const std::string File = Info(std::string("File_PEI_module_") + Row.Guid + "_" + Row.Name);
    for (const std::string &Line : std::vector<std::string>{
             "Subtype: PEI module", "Type: 06h", "State: F8h", std::string("Text: ") + Row.Name}) {
      EXPECT_NE(File.find(Line + "\n"), std::string::npos) << Line << "\n" << File;
    }
    EXPECT_NE(File.find("Header checksum: "), std::string::npos);
    EXPECT_NE(File.find("Data checksum: "), std::string::npos);
    EXPECT_EQ(File.find("invalid"), std::string::npos) << File;
  }
  const std::string Depex =
      Info("Section_PEI_dependency_7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7_McuSetupPei");
  EXPECT_NE(Depex.find("Parsed expression:\n"
                       "PUSH 9CA93627-B65B-4324-A202-C0B461764543\n"
                       "PUSH 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4\n"
                       "AND\n"
                       "END"),
            std::string::npos)
      << Depex;
}

// The TE section bodies are our .te images rebased for the address where each lies; its own
// reading of the header puts the image where ours does.
TEST_F(UefiExtract, TeBodiesAreOurImagesRebasedForWhereTheyLie) {
  const auto Volume = ReadFileBytes(Work / "McuPei.fv");
  const ParsedVolume Parsed = ParseVolume(Volume);
  for (const Module &Row : kModules) {
    SCOPED_TRACE(Row.Name);
    const std::string Stem = std::string("Section_TE_image_") + Row.Guid + "_" + Row.Name;
    const fs::path BodyPath = Dump / (Stem + "_body.bin");
    ASSERT_TRUE(fs::exists(BodyPath)) << BodyPath;
    const auto Body = ReadFileBytes(BodyPath);

    const VolumeFile *Entry = nullptr;
    for (const VolumeFile &Each : Parsed.Files) {
      Entry = Each.Name == Row.Name ? &Each : Entry;
    }
    ASSERT_NE(Entry, nullptr);
    ASSERT_TRUE(Entry->ImageOffset);
    const auto Te = ReadFileBytes(BuiltImageDir() / (std::string(Row.Name) + ".te"));
    const uint64_t Base = ParseTe(Te).InPlaceImageBase(uint64_t{MCU_FV_BASE} + *Entry->ImageOffset);
    EXPECT_EQ(Body, RebaseTe(Te, Base).Bytes);

    // Its "adjusted image base" is ImageBase + StrippedSize - 40: the TE header's address.
    const std::string Info = this->Info(Stem);
    EXPECT_NE(Info.find(fmt::format("Image base: {:X}h\n", Base)), std::string::npos) << Info;
    EXPECT_NE(Info.find(fmt::format("Adjusted image base: {:X}h\n",
                                    uint64_t{MCU_FV_BASE} + *Entry->ImageOffset)),
              std::string::npos)
        << Info;
  }
}

// Every file and the free space at the offset and of the size our reader (the one behind
// `mcufw image`) gives.
TEST_F(UefiExtract, AgreesWithOurReaderOnEveryFile) {
  const auto Volume = ReadFileBytes(Work / "McuPei.fv");
  const ParsedVolume Parsed = ParseVolume(Volume);
  std::vector<std::string> Ours;
  for (const VolumeFile &Entry : Parsed.Files) {
    Ours.push_back(fmt::format("File {} {:08X} {:08X}",
                               Entry.File.Type == FV_FILETYPE_FFS_PAD ? "Pad" : "PEI module",
                               Entry.Offset, Entry.File.Size));
  }
  Ours.push_back(fmt::format("Free space {:08X} {:08X}", Parsed.FreeOffset,
                             Parsed.Length - Parsed.FreeOffset));

  // Report rows: Type | Subtype | Base | Size | CRC32 | Name.
  std::istringstream Report(Slurp(Work / "McuPei.fv.report.txt"));
  std::vector<std::string> Theirs;
  for (std::string Line; std::getline(Report, Line);) {
    std::vector<std::string> Cells;
    std::istringstream Row(Line);
    for (std::string Cell; std::getline(Row, Cell, '|');) {
      const size_t First = Cell.find_first_not_of(' ');
      const size_t Last = Cell.find_last_not_of(' ');
      Cells.push_back(First == std::string::npos ? "" : Cell.substr(First, Last - First + 1));
    }
    if (Cells.size() >= 4 && (Cells[0] == "File" || Cells[0] == "Free space")) {
      Theirs.push_back(Cells[0] + (Cells[1].empty() ? "" : " " + Cells[1]) + " " + Cells[2] + " " +
                       Cells[3]);
    }
  }
  EXPECT_EQ(Theirs, Ours);
}

}  // namespace
}  // namespace ffspack
