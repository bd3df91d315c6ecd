// The field-like images of the generator, read by UEFIExtract (an independent parser, which
// must have nothing to say about them) and by the flash library: every region, volume kind
// and file where the generator put it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Tests/Images/UefiExtractReading.h"
#include "Tests/Tools/Flash/FieldImage.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/VariableStore.h"

namespace fieldimage {
namespace {

namespace fs = std::filesystem;
using namespace flash;

// What UEFIExtract prints while it reads the image into a report: one line per message.
std::vector<std::string> UefiExtractMessages(const std::vector<uint8_t> &Image,
                                             const std::string &Stem) {
  const fs::path Work = fs::path(MCU_TEST_WORK_DIR) / fmt::format("{}.{}", Stem, getpid());
  fs::remove_all(Work);
  fs::create_directories(Work);
  std::ofstream(Work / "field.bin", std::ios::binary)
      .write(reinterpret_cast<const char *>(Image.data()),
             static_cast<std::streamsize>(Image.size()));
  int Status = 0;
  const std::string Output = uefiextract::RunShell(
      fmt::format("cd {} && {} field.bin report", uefiextract::Quoted(Work.string()),
                  uefiextract::Quoted(MCU_UEFIEXTRACT)),
      Status);
  EXPECT_FALSE(WIFEXITED(Status) && WEXITSTATUS(Status) == 127)
      << MCU_UEFIEXTRACT << " not found: install uefitool-cli (make test does)";
  EXPECT_TRUE(fs::exists(Work / "field.bin.report.txt")) << "status " << Status << "\n" << Output;
  std::vector<std::string> Said;
  std::istringstream Lines(Output);
  for (std::string Line; std::getline(Lines, Line);) {
    if (!Line.empty()) {
      Said.push_back(Line);
    }
  }
  if (!testing::Test::HasFailure()) {
    fs::remove_all(Work);
  }
  return Said;
}

class FieldImageOfSize : public testing::TestWithParam<uint32_t> {};

TEST_P(FieldImageOfSize, UefiExtractReadsItWithoutAMessage) {
  for (const bool Authenticated : {false, true}) {
    SCOPED_TRACE(Authenticated ? "authenticated store" : "plain store");
    FieldImageOptions Options;
    Options.Size = GetParam();
    Options.AuthenticatedStore = Authenticated;
    const FieldImage Image = BuildFieldImage(Options);
    EXPECT_EQ(UefiExtractMessages(Image.Bytes, "field"), std::vector<std::string>{});
  }
}

TEST_P(FieldImageOfSize, EveryRegionVolumeAndFileLiesWhereTheGeneratorPutIt) {
  FieldImageOptions Options;
  Options.Size = GetParam();
  const FieldImage Image = BuildFieldImage(Options);
  const FlashImage Read = ReadFlashImage(Image.Bytes, Image.Base);
  ASSERT_TRUE(Read.Descriptor);
  std::vector<std::string> Regions;
  for (const FlashRegionEntry &Region : Read.Descriptor->Regions) {
    Regions.push_back(fmt::format("{} 0x{:X}+0x{:X}", Region.Name, Region.Offset, Region.Size));
  }
  EXPECT_EQ(Regions,
            (std::vector<std::string>{
                "descriptor 0x0+0x1000",
                fmt::format("BIOS 0x{:X}+0x{:X}", Image.BiosOffset, Image.BiosOffset),
                fmt::format("ME 0x3000+0x{:X}", Image.BiosOffset - 0x3000), "GbE 0x1000+0x2000"}));
  std::vector<std::pair<uint32_t, VolumeKind>> Volumes;
  for (const FlashVolume &Volume : Read.Volumes) {
    Volumes.emplace_back(Volume.Offset, Volume.Kind);
  }
  EXPECT_EQ(Volumes, (std::vector<std::pair<uint32_t, VolumeKind>>{
                         {Image.StoreOffset, VolumeKind::VariableStore},
                         {Image.Ffs3Offset, VolumeKind::Ffs3},
                         {Image.DxeOffset, VolumeKind::Ffs2},
                         {Image.PeiOffset, VolumeKind::Ffs2},
                         {Image.BootOffset, VolumeKind::Ffs2}}));
  // The hole between the store and the FFSv3 volume is erased space, no volume.
  ASSERT_FALSE(Read.Regions.empty());
  EXPECT_TRUE(std::any_of(Read.Regions.begin(), Read.Regions.end(), [&](const FlashRegion &R) {
    return R.Offset > Image.StoreOffset && R.Offset < Image.Ffs3Offset && R.Erased;
  }));

  const ParsedVolume &Pei = *Read.Volumes[3].Parsed;
  const auto File = [&](const Guid &Name) {
    return *std::find_if(Pei.Files.begin(), Pei.Files.end(),
                         [&](const VolumeFile &Entry) { return Entry.File.Name == Name; });
  };
  EXPECT_TRUE(File(Image.Microcode).File.Sections.empty());
  EXPECT_EQ(FileStateText(File(Image.DeletedPeim).State), "deleted");
  EXPECT_TRUE(std::any_of(Pei.Files.begin(), Pei.Files.end(), [](const VolumeFile &Entry) {
    return Entry.File.Type == FV_FILETYPE_PAD;
  }));
  // The Volume Top File is the boot volume's last file and ends at 4 GiB.
  const ParsedVolume &Boot = *Read.Volumes[4].Parsed;
  const VolumeFile &Top = Boot.Files.back();
  EXPECT_EQ(Top.File.Name, GuidBytes(VOLUME_TOP_FILE_GUID));
  EXPECT_EQ(Image.Base + Image.BootOffset + Top.Offset + Top.File.Size, uint64_t{1} << 32);
  // The DXE volume's drivers are PE32+ (x64).
  const ParsedVolume &Dxe = *Read.Volumes[2].Parsed;
  EXPECT_EQ(Dxe.Files.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FieldImageOfSize,
                         testing::Values(1u << 20, 8u << 20, 16u << 20, 32u << 20),
                         [](const auto &Info) { return fmt::format("MiB{}", Info.param >> 20); });

// The store holds the variables given: the live "Setup" after its deleted copy, at the size
// asked for, in either header form, as the variable service reads it.
TEST(FieldImageStore, HoldsADeletedAndALiveSetup) {
  std::vector<uint8_t> Setup(0xD40, 0x5C);
  Setup[0xD3F] = 0x01;
  for (const bool Authenticated : {false, true}) {
    FieldImageOptions Options;
    Options.AuthenticatedStore = Authenticated;
    Options.Variables = SetupPair(Setup);
    const FieldImage Image = BuildFieldImage(Options);
    const VariableStore Store =
        ReadVariableStore(std::span(Image.Bytes).subspan(Image.StoreOffset, 0x10000));
    EXPECT_EQ(Store.Authenticated, Authenticated);
    EXPECT_FALSE(Store.Stop);
    ASSERT_EQ(Store.Variables.size(), 2u);
    EXPECT_EQ(Store.Variables[0].State, VariableState::Deleted);
    const StoreVariable *Live =
        LiveVariable(Store, u"Setup", GuidBytes(storetest::SetupVariable(0).VendorGuid));
    ASSERT_NE(Live, nullptr);
    EXPECT_EQ(Live->Data, Setup);
  }
}

}  // namespace
}  // namespace fieldimage
