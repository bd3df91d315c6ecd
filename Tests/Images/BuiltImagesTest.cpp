// The files `make images` wrote: each .efi a usable PEI module image with the smallest
// alignment, each .te its TE form, each .ffs a valid PEIM file carrying exactly that TE image,
// its name and, for McuSetupPei, the dependency on the two PPIs it locates, and McuPei.fv
// holding both files with every image rebased to run in place at its flash address.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Tests/Images/BuiltImageDir.h"
#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tools/FfsPack/SizeTable.h"
#include "Tools/Flash/BuildRecord.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

namespace flash {
namespace {

namespace fs = std::filesystem;

struct Module {
  const char *Name;
  const char *FileGuid;  // as documented in docs/images.md
  std::vector<uint8_t> SectionTypes;
};

const Module kModules[] = {
    {"McuCmosGuardPei",
     "12FAFB62-CADB-40F6-AF37-75F70986566E",
     {SECTION_USER_INTERFACE, SECTION_TE}},
    {"McuSetupPei",
     "7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7",
     {SECTION_PEI_DEPEX, SECTION_USER_INTERFACE, SECTION_TE}},
};

std::vector<uint8_t> Built(const std::string &Name) {
  return ffspack::ReadFileBytes(BuiltImageDir() / Name);
}

class BuiltImages : public testing::Test {
 protected:
  void SetUp() override {
    // A missing image is a failure, never a skip: make test builds the images first.
    ASSERT_TRUE(fs::exists(BuiltImageDir() / "McuPei.fv"))
        << "no images in " << BuiltImageDir() << " (make images)";
  }
};

std::span<const uint8_t> Body(std::span<const uint8_t> File, const ParsedSection &Section) {
  return File.subspan(Section.Offset + SECTION_HEADER_SIZE, Section.Size - SECTION_HEADER_SIZE);
}

TEST_F(BuiltImages, AreUsablePeimsPackedAsTeWithTheirNameAndDependencies) {
  const Guid Ppis[] = {*ParseGuid("9CA93627-B65B-4324-A202-C0B461764543"),
                       *ParseGuid("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4")};
  for (const Module &Row : kModules) {
    SCOPED_TRACE(Row.Name);
    const auto Efi = Built(std::string(Row.Name) + ".efi");
    const PeImage Image = ParsePe(Efi);
    EXPECT_EQ(PeimProblems(Image), std::vector<std::string>{});
    EXPECT_EQ(Image.FileAlignment, 4u);
    EXPECT_EQ(Image.SectionAlignment, 4u);

    // The TE form keeps the sections' data and one section: the other headers, the linker's
    // padding after the table and the .reloc section header (its data joins .text) give way
    // to its own 40 bytes.
    const auto Te = Built(std::string(Row.Name) + ".te");
    EXPECT_EQ(Te, ConvertToTe(Efi));
    EXPECT_EQ(ParseTe(Te).Sections.size(), 1u);
    EXPECT_EQ(Te.size(), TE_HEADER_SIZE + 40 * (Image.Sections.size() - 1) +
                             (Efi.size() - Image.SizeOfHeaders));

    const auto Ffs = Built(std::string(Row.Name) + ".ffs");
    const ParsedFile File = ParseFile(Ffs);
    EXPECT_EQ(FormatGuid(File.Name), Row.FileGuid);
    EXPECT_EQ(File.Type, FV_FILETYPE_PEIM);
    EXPECT_EQ(FileDataAlignment(File.Attributes), 1u);  // a volume's 8 bytes are enough
    std::vector<uint8_t> Types;
    for (const ParsedSection &Section : File.Sections) {
      Types.push_back(Section.Type);
      const auto Bytes = Body(Ffs, Section);
      const std::vector<uint8_t> Content(Bytes.begin(), Bytes.end());
      if (Section.Type == SECTION_TE) {
        EXPECT_EQ(Content, Te);
      } else if (Section.Type == SECTION_USER_INTERFACE) {
        EXPECT_EQ(Content, UserInterfaceName(Row.Name));
      } else if (Section.Type == SECTION_PEI_DEPEX) {
        EXPECT_EQ(Content, DepexAllOf(Ppis));
      }
    }
    EXPECT_EQ(Types, Row.SectionTypes);
  }
}

TEST_F(BuiltImages, VolumeRunsEveryImageInPlaceWhereItLies) {
  const auto Bytes = Built("McuPei.fv");
  ASSERT_EQ(Bytes.size(), uint64_t{MCU_FV_SIZE});
  const ParsedVolume Volume = ParseVolume(Bytes);
  std::vector<std::string> Order;
  for (const VolumeFile &Entry : Volume.Files) {
    if (Entry.File.Type == FV_FILETYPE_PAD) {
      continue;
    }
    SCOPED_TRACE(Entry.Name);
    Order.push_back(Entry.Name);
    EXPECT_EQ(FileStateText(Entry.State), "complete");
    ASSERT_TRUE(Entry.ImageOffset);

    const auto Efi = Built(Entry.Name + ".efi");
    const auto Te = Built(Entry.Name + ".te");
    const auto InFlash = std::span(Bytes).subspan(*Entry.ImageOffset, Te.size());
    const TeImage Image = ParseTe(InFlash);
    const uint64_t Header = uint64_t{MCU_FV_BASE} + *Entry.ImageOffset;
    EXPECT_EQ(Image.ImageBase, Image.InPlaceImageBase(Header));
    EXPECT_EQ(Image.ImageBase % ParsePe(Efi).SectionAlignment, 0u);
    const auto Rebased = RebaseTe(Te, Image.ImageBase).Bytes;
    EXPECT_TRUE(std::equal(InFlash.begin(), InFlash.end(), Rebased.begin(), Rebased.end()));
    // The code in flash is what a PE32 loader makes of the .efi at that image base.
    const auto Loaded = fixture::LoadPe(Efi, static_cast<uint32_t>(Image.ImageBase));
    EXPECT_EQ(fixture::InPlaceSections(InFlash, Loaded), Loaded);

    const auto Map = Built(Entry.Name + ".map");
    const std::string Text(Map.begin(), Map.end());
    EXPECT_NE(Text.find(fmt::format("image base    0x{:08X}", Image.ImageBase)), std::string::npos)
        << Text;
    // The linker's symbols at their flash addresses: the entry point where the header says.
    EXPECT_NE(Text.find(fmt::format("0x{:08X}  RVA 0x{:05X}  __ModuleEntryPoint\n",
                                    Image.ImageBase + Image.EntryRva, Image.EntryRva)),
              std::string::npos)
        << Text;
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"McuCmosGuardPei", "McuSetupPei"}));
}

// Each image carries one build record with this tree's MCU_CONTROL_VALUE, in every form, and
// in the volume it is the linker's gMcuBuildRecord: the record that was read is the data the
// module was built with, not a chance match. A different value means that the image tree was
// configured with other settings than this tree (make configures both with the same ones).
TEST_F(BuiltImages, CarryThisBuildsControlValueInTheirBuildRecord) {
  for (const Module &Row : kModules) {
    for (const char *Form : {".efi", ".te", ".ffs"}) {
      SCOPED_TRACE(std::string(Row.Name) + Form);
      const auto Records = FindBuildRecords(Built(std::string(Row.Name) + Form));
      ASSERT_EQ(Records.size(), 1u);
      EXPECT_EQ(Records[0].ControlValue, MCU_CONTROL_VALUE);
    }
  }
  const auto Bytes = Built("McuPei.fv");
  const auto Records = FindBuildRecords(Bytes);
  ASSERT_EQ(Records.size(), 2u);
  for (const FoundBuildRecord &Record : Records) {
    EXPECT_EQ(Record.ControlValue, MCU_CONTROL_VALUE);
  }
  const ParsedVolume Volume = ParseVolume(Bytes);
  size_t Image = 0;
  for (const VolumeFile &Entry : Volume.Files) {
    if (Entry.File.Type == FV_FILETYPE_PAD) {
      continue;
    }
    SCOPED_TRACE(Entry.Name);
    const auto Map = Built(Entry.Name + ".map");
    const std::string Text(Map.begin(), Map.end());
    const std::string Address = fmt::format("0x{:08X}  RVA", MCU_FV_BASE + Records[Image].Offset);
    const size_t Symbol = Text.find(Address);
    ASSERT_NE(Symbol, std::string::npos) << Address << "\n" << Text;
    EXPECT_EQ(Text.substr(Text.find('\n', Symbol) - 17, 17), " _gMcuBuildRecord") << Text;
    Image++;
  }
}

// --symbols NAME=FILE: everything after the first '=' is the map's path, which may hold an '='
// of its own (a build directory named after a setting, say).
TEST_F(BuiltImages, SymbolsOptionTakesTheWholePathAfterTheName) {
  const fs::path Work = fs::path(MCU_TEST_WORK_DIR) / fmt::format("symbols.{}", getpid());
  const fs::path LinkMaps = Work / "MCU_CONTROL_VALUE=0xA5";
  fs::create_directories(LinkMaps);
  fs::create_directories(Work / "maps");
  const PeImage Pe = ParsePe(Built("McuSetupPei.efi"));
  const fs::path LinkMap = LinkMaps / "McuSetupPei.lld.map";
  std::ofstream(LinkMap) << fmt::format(
      " McuSetupPei\n\n Preferred load address is {:016X}\n\n"
      " Start         Length     Name                   Class\n"
      " 0001:00000000 00000010H .text                   CODE\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0001:00000000       __ModuleEntryPoint         {:016X}     a.obj\n",
      Pe.ImageBase, Pe.ImageBase + Pe.EntryRva);
  const std::string Command = fmt::format(
      "'{}' volume --base 0x{:X} --size 0x{:X} --output '{}' --map-dir '{}' "
      "--symbols 'McuSetupPei={}' '{}'",
      FFSPACK_PATH, MCU_FV_BASE, MCU_FV_SIZE, (Work / "v.fv").string(), (Work / "maps").string(),
      LinkMap.string(), (BuiltImageDir() / "McuSetupPei.ffs").string());
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  std::stringstream Map;
  Map << std::ifstream(Work / "maps" / "McuSetupPei.map").rdbuf();
  EXPECT_NE(Map.str().find("symbols (from the linker's map)"), std::string::npos) << Map.str();
  EXPECT_NE(Map.str().find("__ModuleEntryPoint"), std::string::npos) << Map.str();
  fs::remove_all(Work);
}

}  // namespace
}  // namespace flash
