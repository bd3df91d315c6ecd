// What a field image holds besides PEIMs, read by the flash library: files of plain data, every
// sectioned file type, large files and extended sections of FFSv3, volumes of other file
// systems, the flash descriptor's regions and a reading that stops at a fault.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "Tests/Tools/Flash/FieldImage.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Encapsulation.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Volume.h"

namespace flash {
namespace {

const Guid kFile = *ParseGuid("4A1F3B2C-5D6E-4F70-8192-A3B4C5D6E7F8");
const Guid kOther = *ParseGuid("4A1F3B2C-5D6E-4F70-8192-A3B4C5D6E7F9");

// Data whose first bytes read as a section header of 9,474,192 bytes, as a microcode update's
// header does.
std::vector<uint8_t> MicrocodeLike() {
  std::vector<uint8_t> Data(64, 0x5A);
  PutLe(Data.data(), 0x00909090, 4);
  return Data;
}

// A volume of another file system made from an FFS2 one: the GUID and the header checksum.
std::vector<uint8_t> Relabel(std::vector<uint8_t> Volume, const EFI_GUID &FileSystem) {
  const Guid Bytes = GuidBytes(FileSystem);
  std::copy(Bytes.begin(), Bytes.end(), Volume.begin() + offsetof(FV_HEADER, FileSystemGuid));
  const size_t Checksum = offsetof(FV_HEADER, Checksum);
  PutLe(&Volume[Checksum], 0, 2);
  uint16_t Sum = 0;
  for (size_t At = 0; At < Get16(&Volume[offsetof(FV_HEADER, HeaderLength)]); At += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&Volume[At]));
  }
  PutLe(&Volume[Checksum], static_cast<uint16_t>(0x10000 - Sum), 2);
  return Volume;
}

TEST(FieldFormats, FilesOfPlainDataHoldNoSectionsAndTheOthersDo) {
  const auto Data = MicrocodeLike();
  for (uint8_t Type : {FV_FILETYPE_RAW, uint8_t{0xC0}, uint8_t{0xE5}, uint8_t{0xF1}}) {
    const ParsedFile File = ParseFile(BuildDataFile(kFile, Type, Data));
    EXPECT_TRUE(File.Sections.empty()) << FileTypeName(Type);
    EXPECT_EQ(File.Size, FILE_HEADER_SIZE + Data.size());
  }
  const std::vector<Section> Sections = {{SECTION_RAW, Data}, {SECTION_VERSION, {1, 0, 0, 0}}};
  for (uint8_t Type = FV_FILETYPE_FREEFORM; Type <= FV_FILETYPE_MM_CORE_STANDALONE; Type++) {
    const ParsedFile File = ParseFile(BuildFile(kFile, Type, Sections));
    EXPECT_EQ(File.Sections.size(), 2u) << FileTypeName(Type);
  }
  // The same bytes as sections are refused, naming the section that does not fit.
  EXPECT_THROW(
      {
        try {
          ParseFile(BuildDataFile(kFile, FV_FILETYPE_FREEFORM, Data));
        } catch (const FormatError &Error) {
          EXPECT_STREQ(Error.what(),
                       "section at offset 24 has size 9474192, outside the file of 88");
          throw;
        }
      },
      FormatError);
}

TEST(FieldFormats, LargeFilesAndExtendedSectionsReadInFfs3VolumesOnly) {
  const auto Body = MicrocodeLike();
  std::vector<uint8_t> Data = BuildSection(SECTION_RAW, Body, true);
  const auto Large = BuildDataFile(kFile, FV_FILETYPE_FREEFORM, Data, true);
  const ParsedFile File = ParseFile(Large);
  EXPECT_EQ(File.HeaderSize, FILE_HEADER2_SIZE);
  EXPECT_EQ(File.Size, Large.size());
  ASSERT_EQ(File.Sections.size(), 1u);
  EXPECT_EQ(File.Sections[0].HeaderSize, SECTION_HEADER2_SIZE);
  EXPECT_EQ(File.Sections[0].BodyOffset(), FILE_HEADER2_SIZE + SECTION_HEADER2_SIZE);
  EXPECT_EQ(File.Sections[0].BodySize(), Body.size());
  // The extended size is part of the header its checksum covers.
  auto Damaged = Large;
  Damaged[FILE_EXTENDED_SIZE_OFFSET + 1] ^= 1;
  EXPECT_THROW(ParseFile(Damaged), FormatError);

  const std::vector<std::vector<uint8_t>> Files = {Large, BuildDataFile(kOther, 1, Body)};
  const auto Ffs2 = BuildVolume(Files, 0xFFF00000, 0x2000).Bytes;
  try {
    ParseVolume(Ffs2);
    ADD_FAILURE() << "a large file read in an FFS2 volume";
  } catch (const FormatError &Error) {
    EXPECT_STREQ(Error.what(),
                 "file at offset 0x48 is a large file, which only an FFS3 volume holds");
  }
  const ParsedVolume Ffs3 = ParseVolume(Relabel(Ffs2, FFS3_FILE_SYSTEM_GUID));
  ASSERT_EQ(Ffs3.Files.size(), 2u);
  EXPECT_EQ(Ffs3.Files[0].File.HeaderSize, FILE_HEADER2_SIZE);
  EXPECT_EQ(Ffs3.Files[1].Offset, (0x48 + Large.size() + 7) / 8 * 8);
}

// A 64 KiB image with a descriptor: descriptor, GbE, ME holding an empty volume, BIOS with an
// FFS2 volume holding a RAW file and a variable store.
std::vector<uint8_t> DescribedImage() {
  std::vector<uint8_t> Image(0x10000, 0xFF);
  PutLe(&Image[0x10], 0x0FF0A55A, 4);  // the descriptor's signature
  PutLe(&Image[0x14], 0x040003, 4);    // FLMAP0: region table at 0x40
  PutLe(&Image[0x18], 0x08, 4);        // FLMAP1: master section at 0x80
  const uint32_t Regions[] = {0x00000000, 0x000F0008, 0x00070002, 0x00010001, 0x00007FFF};
  for (size_t Index = 0; Index < std::size(Regions); Index++) {
    PutLe(&Image[0x40 + 4 * Index], Regions[Index], 4);
  }
  for (size_t At = 0x40 + 4 * std::size(Regions); At < 0x1000; At++) {
    Image[At] = 0;
  }
  const auto Stray = BuildVolume({}, 0, 0x1000).Bytes;
  std::copy(Stray.begin(), Stray.end(), Image.begin() + 0x3000);
  const std::vector<std::vector<uint8_t>> Files = {
      BuildDataFile(kFile, FV_FILETYPE_RAW, MicrocodeLike())};
  const auto Pei = BuildVolume(Files, 0xFFFF8000, 0x4000).Bytes;
  std::copy(Pei.begin(), Pei.end(), Image.begin() + 0x8000);
  const auto Store = Relabel(BuildVolume({}, 0, 0x1000).Bytes, NV_STORE_FILE_SYSTEM_GUID);
  std::copy(Store.begin(), Store.end(), Image.begin() + 0xC000);
  return Image;
}

TEST(FieldFormats, DescriptorRegionsAreNamedAndEveryVolumeShownAsWhatItIs) {
  const auto Bytes = DescribedImage();
  const FlashImage Image = ReadFlashImage(Bytes, TopOfFourGiB(Bytes.size()));
  ASSERT_TRUE(Image.Descriptor);
  std::vector<std::string> Seen;
  for (const FlashRegionEntry &Region : Image.Descriptor->Regions) {
    Seen.push_back(fmt::format("{} 0x{:X}+0x{:X}", Region.Name, Region.Offset, Region.Size));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"descriptor 0x0+0x1000", "BIOS 0x8000+0x8000",
                                            "ME 0x2000+0x6000", "GbE 0x1000+0x1000"}));
  ASSERT_EQ(Image.Volumes.size(), 3u);
  EXPECT_EQ(Image.Volumes[0].Offset, 0x3000u);
  EXPECT_EQ(Image.Volumes[1].Offset, 0x8000u);
  EXPECT_EQ(Image.Volumes[1].Kind, VolumeKind::Ffs2);
  ASSERT_TRUE(Image.Volumes[1].Parsed);
  EXPECT_TRUE(Image.Volumes[1].Parsed->Files[0].File.Sections.empty());
  EXPECT_EQ(Image.Volumes[2].Kind, VolumeKind::VariableStore);
  EXPECT_FALSE(Image.Volumes[2].Parsed);
  EXPECT_EQ(VolumeLabel(Image, Image.Volumes[2]),
            "volume at 0xC000 (flash 0xFFFFC000, variable store)");

  auto Beyond = Bytes;
  PutLe(&Beyond[0x40 + 4 * 1], 0x00100008, 4);  // BIOS limit one block past the end
  EXPECT_THROW(ReadFlashImage(Beyond, TopOfFourGiB(Beyond.size())), FormatError);
}

TEST(FieldFormats, ReadingUpToAFaultKeepsWhatLiesBeforeIt) {
  auto Bytes = DescribedImage();
  // The RAW file's data checksum goes wrong: the empty volume in the ME region is kept.
  Bytes[0x8000 + 0x48 + FILE_HEADER_SIZE + 8] ^= 0x01;
  EXPECT_THROW(ReadFlashImage(Bytes, TopOfFourGiB(Bytes.size())), FormatError);
  const FlashImage Image = ReadFlashImageUpToFault(Bytes, TopOfFourGiB(Bytes.size()));
  EXPECT_EQ(Image.FaultOffset, 0x8000u);
  EXPECT_EQ(Image.Fault,
            "volume at offset 0x8000 (flash 0xFFFF8000): file at offset 0x48: data checksum is "
            "wrong (data sums to 0x01)");
  ASSERT_EQ(Image.Volumes.size(), 2u);
  ASSERT_TRUE(Image.Volumes[1].Parsed);
  EXPECT_TRUE(Image.Volumes[1].Parsed->Files.empty());
  ASSERT_TRUE(Image.Descriptor);
}

}  // namespace
}  // namespace flash

namespace flash {
namespace {

// A GUID-defined LZMA section decodes to the sections it was made of; a damaged stream, a size
// it does not decode to and a size beyond what any flash holds are refused, never allocated.
TEST(FieldFormats, LzmaSectionsDecodeOrAreRefusedWithTheirReason) {
  const std::vector<uint8_t> Inner = BuildSection(SECTION_RAW, std::vector<uint8_t>(3000, 0x42));
  const auto Guided = [](std::vector<uint8_t> Data) {
    std::vector<uint8_t> Fields(20, 0);
    std::copy(LZMA_SECTION.begin(), LZMA_SECTION.end(), Fields.begin());
    PutLe(&Fields[16], SECTION_HEADER_SIZE + 20, 2);
    PutLe(&Fields[18], GUIDED_SECTION_PROCESSING_REQUIRED, 2);
    Fields.insert(Fields.end(), Data.begin(), Data.end());
    return BuildSection(SECTION_GUID_DEFINED, Fields);
  };
  const std::vector<uint8_t> Encoded = fieldimage::LzmaCompress(Inner);
  const auto Opened = OpenEncapsulation(SECTION_GUID_DEFINED, Guided(Encoded), SECTION_HEADER_SIZE);
  ASSERT_TRUE(Opened);
  EXPECT_EQ(Opened->Encoding, "LZMA");
  EXPECT_EQ(Opened->Bytes, Inner);
  ASSERT_EQ(Opened->Sections.size(), 1u);
  EXPECT_EQ(Opened->Sections[0].Type, SECTION_RAW);

  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Change;
    const char *Says;
  };
  const Case kCases[] = {
      {"cut short", [](auto &Bytes) { Bytes.resize(Bytes.size() / 2); }, "LZMA stream"},
      {"size one more", [](auto &Bytes) { PutLe(&Bytes[5], Get64(&Bytes[5]) + 1, 8); },
       "decodes to 3004 bytes, its header says 3005"},
      {"size one less", [](auto &Bytes) { PutLe(&Bytes[5], Get64(&Bytes[5]) - 1, 8); },
       "LZMA stream does not decode"},
      {"size unknown", [](auto &Bytes) { PutLe(&Bytes[5], UINT64_MAX, 8); },
       "no uncompressed size"},
      {"size beyond any flash", [](auto &Bytes) { PutLe(&Bytes[5], uint64_t{1} << 40, 8); },
       "more than the"},
      {"header only", [](auto &Bytes) { Bytes.resize(10); }, "shorter than its 13-byte header"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    std::vector<uint8_t> Bytes = Encoded;
    Row.Change(Bytes);
    try {
      OpenEncapsulation(SECTION_GUID_DEFINED, Guided(Bytes), SECTION_HEADER_SIZE);
      ADD_FAILURE() << "decoded";
    } catch (const FormatError &Error) {
      EXPECT_NE(std::string(Error.what()).find(Row.Says), std::string::npos) << Error.what();
    }
  }
  // A budget shared by every section of an image: what is decoded is taken from it, and a
  // section that would decode to more than is left is refused.
  uint64_t Budget = 2 * Inner.size() + 10;
  EXPECT_TRUE(
      OpenEncapsulation(SECTION_GUID_DEFINED, Guided(Encoded), SECTION_HEADER_SIZE, &Budget));
  EXPECT_TRUE(
      OpenEncapsulation(SECTION_GUID_DEFINED, Guided(Encoded), SECTION_HEADER_SIZE, &Budget));
  EXPECT_EQ(Budget, 10u);
  EXPECT_THROW(
      OpenEncapsulation(SECTION_GUID_DEFINED, Guided(Encoded), SECTION_HEADER_SIZE, &Budget),
      FormatError);
  // Another decoder's GUID stays opaque.
  std::vector<uint8_t> Other = Guided(Encoded);
  Other[SECTION_HEADER_SIZE] ^= 0xFF;
  EXPECT_FALSE(OpenEncapsulation(SECTION_GUID_DEFINED, Other, SECTION_HEADER_SIZE));
}

}  // namespace
}  // namespace flash
