// mcufw image on field-like flash images: every file type, volume kind and region read and
// shown as what it is, the one-line-a-file summary and its JSON, and a damaged image shown up
// to its fault.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Tests/Tools/Flash/FieldImage.h"
#include "Tests/Tools/Mcufw/McufwRun.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"

namespace {

using fieldimage::BuildFieldImage;
using fieldimage::FieldImage;

class McufwImage : public McufwRun {
 protected:
  std::string Put(const std::string &Name, const std::vector<uint8_t> &Bytes) const {
    return Write(Name, std::string(Bytes.begin(), Bytes.end()));
  }
};

TEST_F(McufwImage, SummaryShowsEveryRegionVolumeAndFileOfAFieldImageOnOneScreen) {
  // 32 MiB: the boot flash of many current boards, beyond what an FFS file can be.
  for (const uint32_t Size : {1u << 20, 8u << 20, 16u << 20, 32u << 20}) {
    SCOPED_TRACE(Size);
    fieldimage::FieldImageOptions Options;
    Options.Size = Size;
    const FieldImage Image = BuildFieldImage(Options);
    const std::string Path = Put("field.bin", Image.Bytes);
    const ToolRun R = Mcu("image --summary " + Path);
    EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
    const auto Rows = Lines(R.Out);
    EXPECT_LE(Rows.size(), 50u) << R.Out;
    for (const char *Text :
         {"\"descriptor\"", "\"GbE\"", "\"ME\"", "\"BIOS\"", "variable store", "FFS3 (large files)",
          "DXE core", "\"Shell\"", "FV image", "\"NestedDriverB\"", "deleted   \"OldPlatformPei\"",
          "(Volume Top File)", "\"MemoryInit\"  in place yes"}) {
      EXPECT_NE(R.Out.find(Text), std::string::npos) << Text << "\n" << R.Out;
    }
    // The nested volume and its drivers are indented under the file that holds them, with no
    // flash address: they lie decoded, nowhere in flash.
    EXPECT_NE(R.Out.find("\n  volume        0x4          -     16384  "), std::string::npos)
        << R.Out;
  }
}

TEST_F(McufwImage, ReportReadsEveryFileTypeAndHoldsOnlyPeimsToThePeimChecks) {
  const FieldImage Image = BuildFieldImage();
  const ToolRun R = Mcu("image " + Put("field.bin", Image.Bytes));
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_EQ(R.Out.find("problem:"), std::string::npos) << R.Out;
  for (const char *Text :
       {"machine       0x8664 (x64)", "format        PE32+", "type          0x01 (RAW)",
        "data          2048 bytes, no sections", "type          0x02 (freeform), large file",
        "RAW            at    32, ",
        "LZMA (EE4E5898-3914-4259-9D6E-DC7BD79403CF), data at 24, "
        "attributes 0x0001: LZMA, 16388 bytes of sections",
        "name          6B4E2A10-1C3D-4E5F-8071-92A3B4C5D641", "file system   FFS3 (large files)",
        "a variable store", "region        ME", "DXE_DEPEX", "MM_DEPEX"}) {
    EXPECT_NE(R.Out.find(Text), std::string::npos) << Text << "\n" << R.Out;
  }
}

// The PEI volume's first PEIM gets one data byte changed: its data checksum is wrong.
std::vector<uint8_t> Damaged(const FieldImage &Image, uint32_t &FileAt) {
  std::vector<uint8_t> Bytes = Image.Bytes;
  FileAt = 0;
  for (uint32_t At = Image.PeiOffset + 0x78; At < Image.BootOffset;) {
    const uint32_t Size = flash::Get32(&Bytes[At + flash::FILE_SIZE_OFFSET]) & 0xFFFFFF;
    if (Bytes[At + flash::FILE_TYPE_OFFSET] == FV_FILETYPE_PEIM) {
      FileAt = At;
      break;
    }
    At = (At + Size + 7) / 8 * 8;
  }
  Bytes[FileAt + 40] ^= 0x01;
  return Bytes;
}

TEST_F(McufwImage, DamagedImageIsShownUpToItsFaultWithTheFaultMarked) {
  const FieldImage Image = BuildFieldImage();
  uint32_t FileAt = 0;
  const std::string Path = Put("damaged.bin", Damaged(Image, FileAt));
  const std::string Fault = fmt::format(
      "volume at offset 0x{:X} (flash 0x{:08X}): file at offset 0x{:X}: data checksum "
      "is wrong (data sums to 0x01)",
      Image.PeiOffset, Image.Base + Image.PeiOffset, FileAt - Image.PeiOffset);

  ToolRun R = Mcu("image --summary " + Path);
  EXPECT_EQ(R.Exit, 1) << R.Out << R.Err;
  auto Rows = Lines(R.Out);
  ASSERT_FALSE(Rows.empty());
  EXPECT_NE(Rows.back().find("FAULT"), std::string::npos) << R.Out;
  EXPECT_NE(Rows.back().find(Fault), std::string::npos) << R.Out;
  // Everything before the fault is there: the DXE volume's last file and the PEI core.
  EXPECT_NE(R.Out.find("\"NestedDriverB\""), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("\"PeiCore\""), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("\"SecCore\""), std::string::npos) << R.Out;

  R = Mcu("image --json " + Path);
  EXPECT_EQ(R.Exit, 1) << R.Out << R.Err;
  const nlohmann::json Document = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Document["fault"], Fault);
  EXPECT_EQ(Document["rows"].back()["kind"], "fault");
  EXPECT_EQ(Document["rows"].size() + 1, Rows.size());  // the text has a heading

  // The whole report still refuses it with one line.
  R = Mcu("image " + Path);
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, fmt::format("mcufw: {}: {}\n", Path, Fault));
}

TEST_F(McufwImage, JsonHoldsTheSummarysRows) {
  const FieldImage Image = BuildFieldImage();
  const std::string Path = Put("field.bin", Image.Bytes);
  const ToolRun Text = Mcu("image --summary " + Path);
  const ToolRun Json = Mcu("image --json " + Path);
  ASSERT_EQ(Json.Exit, 0) << Json.Err;
  const nlohmann::json Document = nlohmann::json::parse(Json.Out);
  EXPECT_EQ(Document["size"], Image.Bytes.size());
  EXPECT_EQ(Document["base"], Image.Base);
  EXPECT_TRUE(Document["fault"].is_null());
  EXPECT_EQ(Document["rows"].size() + 1, Lines(Text.Out).size());
  bool Found = false;
  for (const nlohmann::json &Row : Document["rows"]) {
    if (Row["name"] == "MemoryInit") {
      Found = true;
      EXPECT_EQ(Row["kind"], "file");
      EXPECT_EQ(Row["type"], "PEIM");
      EXPECT_EQ(Row["state"], "complete");
      EXPECT_EQ(Row["in_place"], "yes");
      EXPECT_EQ(Row["flash"].get<uint64_t>() % 8, 0u);
    }
  }
  EXPECT_TRUE(Found) << Json.Out;
  // A single image has no summary to give as JSON.
  const ToolRun Usage = Mcu("image --json " + Put("a.ffs", std::vector<uint8_t>(24, 0)));
  EXPECT_EQ(Usage.Exit, 2) << Usage.Out << Usage.Err;
}

// Sections wrapped in sections a dozen deep (a compressed section can be made to hold itself):
// the report opens eight and says so for the rest.
TEST_F(McufwImage, EncapsulationsNestedDeeperThanEightAreNotOpened) {
  std::vector<uint8_t> Inner = flash::BuildSection(SECTION_RAW, std::vector<uint8_t>(16, 0x33));
  for (int Level = 0; Level < 12; Level++) {
    // Any GUID, the data after the fields, no processing required; then the section inside.
    std::vector<uint8_t> Fields(20 + Inner.size(), 0);
    Fields[0] = static_cast<uint8_t>(Level);
    flash::PutLe(&Fields[16], flash::SECTION_HEADER_SIZE + 20, 2);
    std::copy(Inner.begin(), Inner.end(), Fields.begin() + 20);
    Inner = flash::BuildSection(SECTION_GUID_DEFINED, Fields);
  }
  const std::vector<flash::Section> Sections = {
      {SECTION_GUID_DEFINED, std::vector<uint8_t>(Inner.begin() + 4, Inner.end())}};
  const auto File = flash::BuildFile(*flash::ParseGuid("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D6F0"),
                                     FV_FILETYPE_FREEFORM, Sections);
  const ToolRun R = Mcu("image " + Put("deep.ffs", File));
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find(": inside 8 others, not opened"), std::string::npos) << R.Out;
}

}  // namespace
