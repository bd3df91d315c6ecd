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
#include <regex>
#include <sstream>

#include "Tests/Images/BuiltImageDir.h"
#include "Tests/Images/UefiExtractReading.h"
#include "Tools/FfsPack/SizeTable.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

namespace flash {
namespace {

namespace fs = std::filesystem;
using namespace uefiextract;

// The one thing UEFIExtract may say about our volume.
constexpr const char *kNoVolumeTopFile =
    "parse: not a single Volume Top File is found, the image may be corrupted";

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
    Work = fs::path(MCU_TEST_WORK_DIR) / fmt::format("uefiextract.{}", getpid());
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy_file(Volume, Work / "McuPei.fv");
    int Status = 0;
    Output = RunShell(
        fmt::format("cd {} && {} McuPei.fv unpack", Quoted(Work.string()), Quoted(MCU_UEFIEXTRACT)),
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
  // It names the volume by the name GUID of its extended header.
  const std::string Volume = Info(std::string("Volume_FFSv2_") + MCU_FV_NAME_GUID);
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
  const auto Volume = ffspack::ReadFileBytes(Work / "McuPei.fv");
  const ParsedVolume Parsed = ParseVolume(Volume);
  for (const Module &Row : kModules) {
    SCOPED_TRACE(Row.Name);
    const std::string Stem = std::string("Section_TE_image_") + Row.Guid + "_" + Row.Name;
    const fs::path BodyPath = Dump / (Stem + "_body.bin");
    ASSERT_TRUE(fs::exists(BodyPath)) << BodyPath;
    const auto Body = ffspack::ReadFileBytes(BodyPath);

    const VolumeFile *Entry = nullptr;
    for (const VolumeFile &Each : Parsed.Files) {
      Entry = Each.Name == Row.Name ? &Each : Entry;
    }
    ASSERT_NE(Entry, nullptr);
    ASSERT_TRUE(Entry->ImageOffset);
    const auto Te = ffspack::ReadFileBytes(BuiltImageDir() / (std::string(Row.Name) + ".te"));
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

// Each module's map file against the volume as the other readers see it: the file and TE
// header where UEFIExtract finds them, the image base it reads, every section's flash range
// from the TE section table UEFIExtract extracted, .text where `mcufw image` puts the code,
// and under the symbols heading each symbol at the image base plus its RVA, inside a section.
TEST_F(UefiExtract, MapFilesPutSectionsAndSymbolsWhereTheVolumeHasThem) {
  int Status = 0;
  const std::string Image =
      RunShell(fmt::format("{} image --base 0x{:X} {}", Quoted(MCUFW_PATH), MCU_FV_BASE,
                           Quoted((Work / "McuPei.fv").string())),
               Status);
  ASSERT_EQ(Status, 0) << Image;
  static const std::regex kSection(
      "^  (\\S+) +0x([0-9A-F]{8})\\.\\.0x([0-9A-F]{8})  RVA 0x([0-9A-F]{5})  ([0-9]+) bytes$");
  static const std::regex kSymbol("^  0x([0-9A-F]{8})  RVA 0x([0-9A-F]{5})  (\\S+)$");
  const auto Hex = [](const std::string &Text) { return std::stoull(Text, nullptr, 16); };
  for (const Module &Row : kModules) {
    SCOPED_TRACE(Row.Name);
    const std::string Stem = std::string("Section_TE_image_") + Row.Guid + "_" + Row.Name;
    const std::string Te = fmt::format("\n{}", Info(Stem));
    const uint64_t Header = Hex(Field(Te, "Adjusted image base"));
    const uint64_t Base = Hex(Field(Te, "Image base"));
    const std::string File =
        fmt::format("\n{}", Info(std::string("File_PEI_module_") + Row.Guid + "_" + Row.Name));
    const uint64_t FileAt = uint64_t{MCU_FV_BASE} + Hex(Field(File, "Base"));
    const TeImage Parsed = ParseTe(ffspack::ReadFileBytes(Dump / (Stem + "_body.bin")));

    std::istringstream Lines(Slurp(BuiltImageDir() / (std::string(Row.Name) + ".map")));
    std::vector<std::string> Map;
    for (std::string Line; std::getline(Lines, Line);) {
      Map.push_back(Line);
    }
    ASSERT_GE(Map.size(), 6u + Parsed.Sections.size() + 2);
    EXPECT_EQ(Map[0], fmt::format("{} ({}), TE image run in place", Row.Name, Row.Guid));
    EXPECT_EQ(Map[1].rfind(fmt::format("file          0x{:08X}  volume offset 0x{:05X}, ", FileAt,
                                       FileAt - MCU_FV_BASE),
                           0),
              0u)
        << Map[1];
    EXPECT_EQ(
        Map[2].rfind(
            fmt::format("TE header     0x{:08X}  StrippedSize {}", Header, Parsed.StrippedSize), 0),
        0u)
        << Map[2];
    EXPECT_EQ(Map[3].rfind(fmt::format("image base    0x{:08X}  ", Base), 0), 0u) << Map[3];
    EXPECT_EQ(Map[4], fmt::format("entry point   0x{:08X}  RVA 0x{:X}", Base + Parsed.EntryRva,
                                  Parsed.EntryRva));
    EXPECT_EQ(Map[5], "sections");
    size_t At = 6;
    for (const PeSection &Section : Parsed.Sections) {
      std::smatch Match;
      ASSERT_TRUE(std::regex_match(Map[At], Match, kSection)) << Map[At];
      EXPECT_EQ(Match[1].str(), Section.Name);
      EXPECT_EQ(Hex(Match[2]), Base + Section.VirtualAddress) << Map[At];
      EXPECT_EQ(Hex(Match[3]), Base + Section.VirtualAddress + Section.VirtualSize - 1) << Map[At];
      EXPECT_EQ(Hex(Match[4]), Section.VirtualAddress) << Map[At];
      EXPECT_EQ(std::stoul(Match[5]), Section.VirtualSize) << Map[At];
      if (Section.Name == ".text") {
        EXPECT_NE(Image.find(fmt::format("flash         TE header at 0x{:08X}, code at 0x{:08X}\n",
                                         Header, Hex(Match[2]))),
                  std::string::npos)
            << Map[At];
      }
      At++;
    }
    ASSERT_EQ(Map[At], "symbols (from the linker's map)");
    bool Entry = false;
    for (At++; At < Map.size(); At++) {
      std::smatch Match;
      ASSERT_TRUE(std::regex_match(Map[At], Match, kSymbol)) << Map[At];
      const uint64_t Rva = Hex(Match[2]);
      EXPECT_EQ(Hex(Match[1]), Base + Rva) << Map[At];
      EXPECT_TRUE(std::any_of(Parsed.Sections.begin(), Parsed.Sections.end(), [&](const auto &S) {
        return Rva >= S.VirtualAddress && Rva < S.VirtualAddress + S.VirtualSize;
      })) << Map[At];
      Entry = Entry || (Match[3] == "__ModuleEntryPoint" && Rva == Parsed.EntryRva);
    }
    EXPECT_TRUE(Entry) << "no __ModuleEntryPoint at the entry point";
  }
}

// `mcufw image` and UEFIExtract see the same files: offsets, names, types, sizes, states and
// checksums, all of them valid.
TEST_F(UefiExtract, AgreesWithMcufwImageOnEveryFile) {
  int Status = 0;
  const std::string Out = RunShell(fmt::format("{} image --base 0x{:X} {}", Quoted(MCUFW_PATH),
                                               MCU_FV_BASE, Quoted((Work / "McuPei.fv").string())),
                                   Status);
  ASSERT_EQ(Status, 0) << Out;
  const auto Ours = McufwFiles(Out, MCU_FV_BASE);
  EXPECT_EQ(Ours.size(), 2u) << Out;  // McuCmosGuardPei, McuSetupPei: no pad is needed
  EXPECT_EQ(UefiExtractFiles(Dump), Ours) << Out;

  // The free space where both say it begins.
  unsigned Free = 0, At = 0;
  ASSERT_EQ(std::sscanf(Out.substr(Out.find("  free space    ")).c_str(),
                        "  free space    %u bytes at 0x%x", &Free, &At),
            2);
  const std::string Report = Slurp(Work / "McuPei.fv.report.txt");
  EXPECT_NE(Report.find(fmt::format("| {:08X} | {:08X} |", At, Free)), std::string::npos) << Report;
}

}  // namespace
}  // namespace flash
