// The files `make images` wrote: each .efi a usable PEI module image with the smallest
// alignment, each .ffs a valid PEIM file carrying exactly that image, its name and, for
// McuSetupPei, the dependency on the two PPIs it locates.
#include <gtest/gtest.h>

#include <filesystem>

#include "Ffs.h"
#include "PeImage.h"
#include "SizeTable.h"

namespace ffspack {
namespace {

namespace fs = std::filesystem;

struct Module {
  const char *Name;
  const char *FileGuid;  // as documented in docs/images.md
  std::vector<uint8_t> SectionTypes;
};

TEST(BuiltImages, AreUsablePeimsPackedWithTheirNameAndDependencies) {
  const fs::path Dir = MCU_IMAGE_DIR;
  if (!fs::exists(Dir / "McuCmosGuardPei.efi") || !fs::exists(Dir / "McuSetupPei.efi")) {
    GTEST_SKIP() << "no images in " << Dir << " (make images)";
  }
  const Guid Ppis[] = {*ParseGuid("9CA93627-B65B-4324-A202-C0B461764543"),
                       *ParseGuid("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4")};
  const Module kModules[] = {
      {"McuCmosGuardPei",
       "12FAFB62-CADB-40F6-AF37-75F70986566E",
       {SECTION_PE32, SECTION_USER_INTERFACE}},
      {"McuSetupPei",
       "7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7",
       {SECTION_PEI_DEPEX, SECTION_PE32, SECTION_USER_INTERFACE}},
  };
  for (const Module &Row : kModules) {
    SCOPED_TRACE(Row.Name);
    const auto Efi = ReadFileBytes(Dir / (std::string(Row.Name) + ".efi"));
    const PeImage Image = ParsePe(Efi);
    EXPECT_EQ(PeimProblems(Image), std::vector<std::string>{});
    EXPECT_EQ(Image.FileAlignment, 32u);
    EXPECT_EQ(Image.SectionAlignment, 32u);

    const auto Ffs = ReadFileBytes(Dir / (std::string(Row.Name) + ".ffs"));
    const ParsedFile File = ParseFile(Ffs);
    EXPECT_EQ(FormatGuid(File.Name), Row.FileGuid);
    EXPECT_EQ(File.Type, FV_FILETYPE_PEIM);
    std::vector<uint8_t> Types;
    for (const ParsedSection &Section : File.Sections) {
      Types.push_back(Section.Type);
      const auto Body = std::span(Ffs).subspan(Section.Offset + SECTION_HEADER_SIZE,
                                               Section.Size - SECTION_HEADER_SIZE);
      const std::vector<uint8_t> Content(Body.begin(), Body.end());
      if (Section.Type == SECTION_PE32) {
        EXPECT_EQ(Content, Efi);
      } else if (Section.Type == SECTION_USER_INTERFACE) {
        EXPECT_EQ(Content, UserInterfaceName(Row.Name));
      } else if (Section.Type == SECTION_PEI_DEPEX) {
        EXPECT_EQ(Content, DepexAllOf(Ppis));
      }
    }
    EXPECT_EQ(Types, Row.SectionTypes);
  }
}

}  // namespace
}  // namespace ffspack
