// The PEIM files and the firmware volume flash holds: the image last and on its alignment, the
// volume's header, block map, states and free space, every image rebased to run where it
// lies, and a reader that refuses damage.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <sstream>

#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/LinkMap.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

namespace flash {
namespace {

using namespace fixture;

const Guid kSmbus = *ParseGuid("9CA93627-B65B-4324-A202-C0B461764543");
const Guid kVariable = *ParseGuid("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4");
const Guid kFirst = *ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E");
const Guid kSecond = *ParseGuid("7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7");

std::span<const uint8_t> Body(std::span<const uint8_t> File, const ParsedSection &Section) {
  return File.subspan(Section.Offset + SECTION_HEADER_SIZE, Section.Size - SECTION_HEADER_SIZE);
}

// Names of 1 to 8 characters with and without a dependency section put the TE section at every
// 4-byte step, so each pad size (none among them) occurs.
TEST(PeimFile, ImageLastWithItsBaseOnTheSectionAlignment) {
  const auto Te = ConvertToTe(RelocatedPeim());
  const uint32_t Stripped = ParseTe(Te).StrippedSize;
  const Guid Both[] = {kSmbus, kVariable};
  for (size_t Ppis : {0, 2}) {
    for (const char *Name : {"A", "Ab", "Abc", "Abcd", "Abcde", "Abcdef", "Abcdefg", "Abcdefgh"}) {
      SCOPED_TRACE(testing::Message() << Name << " with " << Ppis << " PPIs");
      const auto File = ffspack::BuildPeimFile(kFirst, Name, std::span(Both, Ppis), Te, 32);
      const ParsedFile Parsed = ParseFile(File);
      EXPECT_EQ(Parsed.Type, FV_FILETYPE_PEIM);
      EXPECT_EQ(FileDataAlignment(Parsed.Attributes), 128u);  // the smallest one >= 32
      std::vector<uint8_t> Types;
      for (const auto &Section : Parsed.Sections) {
        Types.push_back(Section.Type);
      }
      const ParsedSection &Image = Parsed.Sections.back();
      ASSERT_EQ(Image.Type, SECTION_TE);
      const auto ImageBody = Body(File, Image);
      EXPECT_TRUE(std::equal(ImageBody.begin(), ImageBody.end(), Te.begin(), Te.end()));
      // RVA 0 of the image, counted from the start of the file's data.
      const int64_t Rva0 = static_cast<int64_t>(Image.Offset + SECTION_HEADER_SIZE) -
                           static_cast<int64_t>(FILE_HEADER_SIZE) - (Stripped - TE_HEADER_SIZE);
      EXPECT_EQ((Rva0 % 32 + 32) % 32, 0);
      // Dependency, name, a pad section only where one is needed, the image.
      std::vector<uint8_t> Expected;
      if (Ppis != 0) {
        Expected.push_back(SECTION_PEI_DEPEX);
      }
      Expected.push_back(SECTION_USER_INTERFACE);
      if (Types.size() == Expected.size() + 2) {
        Expected.push_back(SECTION_RAW);
        EXPECT_LT(Parsed.Sections[Types.size() - 2].Size, 32u);
      }
      Expected.push_back(SECTION_TE);
      EXPECT_EQ(Types, Expected);
    }
  }
  EXPECT_EQ(
      FileDataAlignment(ParseFile(ffspack::BuildPeimFile(kFirst, "A", {}, Te, 4096)).Attributes),
      4096u);
  EXPECT_THROW(ffspack::BuildPeimFile(kFirst, "A", {}, Te, 48), FormatError);
  // Beyond 64 KiB the second alignment bit takes over, up to 16 MiB.
  EXPECT_EQ(
      FileDataAlignment(ParseFile(ffspack::BuildPeimFile(kFirst, "A", {}, Te, 0x20000)).Attributes),
      0x20000u);
  EXPECT_THROW(ffspack::BuildPeimFile(kFirst, "A", {}, Te, 0x2000000), FormatError);
}

struct Module {
  Guid Name;
  const char *Text;
  std::vector<Guid> Ppis;
};

std::vector<std::vector<uint8_t>> ModuleFiles(const std::vector<uint8_t> &Te) {
  const Module kModules[] = {{kFirst, "First", {}}, {kSecond, "SecondModule", {kSmbus, kVariable}}};
  std::vector<std::vector<uint8_t>> Files;
  for (const Module &Each : kModules) {
    Files.push_back(ffspack::BuildPeimFile(Each.Name, Each.Text, Each.Ppis, Te, 32));
  }
  return Files;
}

TEST(Volume, FilesInOrderOnTheirAlignmentRebasedToRunWhereTheyLie) {
  const auto Pe = RelocatedPeim();
  const auto Te = ConvertToTe(Pe);
  const auto Files = ModuleFiles(Te);
  for (uint64_t Base : {uint64_t{0xFFFC0000}, uint64_t{0x00100000}, uint64_t{0xFFFF0000}}) {
    SCOPED_TRACE(Base);
    const BuiltVolume Built = BuildVolume(Files, Base, 0x10000);
    const auto &Bytes = Built.Bytes;
    ASSERT_EQ(Bytes.size(), 0x10000u);

    // Header: ZeroVector, FFS2, length, signature, erase polarity 1, 72 bytes summing to zero
    // as 16-bit words, revision 2, one block-map entry of 4 KiB blocks and the terminator.
    EXPECT_TRUE(std::all_of(Bytes.begin(), Bytes.begin() + 16, [](uint8_t B) { return B == 0; }));
    EXPECT_TRUE(std::equal(FFS2_FILE_SYSTEM.begin(), FFS2_FILE_SYSTEM.end(), Bytes.begin() + 16));
    EXPECT_EQ(Get64(&Bytes[32]), 0x10000u);
    EXPECT_EQ(Get32(&Bytes[40]), FV_SIGNATURE);
    EXPECT_NE(Get32(&Bytes[44]) & FVB2_ERASE_POLARITY, 0u);
    EXPECT_EQ(Get16(&Bytes[48]), 72u);
    uint16_t Sum = 0;
    for (size_t At = 0; At < 72; At += 2) {
      Sum = static_cast<uint16_t>(Sum + Get16(&Bytes[At]));
    }
    EXPECT_EQ(Sum, 0);
    EXPECT_EQ(Bytes[55], 2);
    EXPECT_EQ(Get32(&Bytes[56]), 16u);
    EXPECT_EQ(Get32(&Bytes[60]), 0x1000u);
    EXPECT_EQ(Get64(&Bytes[64]), 0u);

    const ParsedVolume Volume = ParseVolume(Bytes);
    std::vector<std::string> Names;
    for (const VolumeFile &Entry : Volume.Files) {
      EXPECT_EQ(Entry.Offset % 8, 0u);
      EXPECT_EQ(Bytes[Entry.Offset + FILE_STATE_OFFSET], 0xF8);  // 0x07 stored inverted
      if (Entry.File.Type == FV_FILETYPE_PAD) {
        continue;
      }
      Names.push_back(Entry.Name);
      EXPECT_EQ((Entry.Offset + FILE_HEADER_SIZE) % 128, 0u);
    }
    EXPECT_EQ(Names, (std::vector<std::string>{"First", "SecondModule"}));
    EXPECT_TRUE(std::all_of(Bytes.begin() + Volume.FreeOffset, Bytes.end(),
                            [](uint8_t B) { return B == 0xFF; }));

    const auto Loaded = [&](uint64_t ImageBase) {
      return LoadPe(Pe, static_cast<uint32_t>(ImageBase));
    };
    ASSERT_EQ(Built.Images.size(), 2u);
    for (const PlacedImage &Image : Built.Images) {
      SCOPED_TRACE(Image.Name);
      const auto InFlash = std::span(Bytes).subspan(Image.ImageOffset, Te.size());
      const TeImage Header = ParseTe(InFlash);
      EXPECT_EQ(Header.ImageBase, Header.InPlaceImageBase(Base + Image.ImageOffset));
      EXPECT_EQ(Header.ImageBase, Image.ImageBase);
      EXPECT_EQ(Header.ImageBase % 32, 0u);
      EXPECT_EQ(Image.Relocations, 2u);
      const auto Expected = RebaseTe(Te, Image.ImageBase).Bytes;
      EXPECT_TRUE(std::equal(InFlash.begin(), InFlash.end(), Expected.begin(), Expected.end()));
      EXPECT_EQ(InPlaceSections(InFlash, Loaded(Image.ImageBase)), Loaded(Image.ImageBase));
    }
  }
}

TEST(Volume, RefusesWhatCannotBeBuilt) {
  const auto Te = ConvertToTe(RelocatedPeim());
  const auto Files = ModuleFiles(Te);
  auto Incomplete = Files;
  Incomplete[1][FILE_STATE_OFFSET] = 0x03;
  auto Damaged = Files;
  Damaged[0][40] ^= 1;
  // The second file's data on a 4 KiB boundary: past the end of a one-block volume.
  auto FarAligned = Files;
  FarAligned[1] = ffspack::BuildPeimFile(kSecond, "Far", {}, Te, 4096);
  struct Case {
    const char *Name;
    std::vector<std::vector<uint8_t>> Files;
    uint64_t Base, Size;
  };
  const Case kCases[] = {
      {"base not on a block", Files, 0xFFFC0800, 0x10000},
      {"size not whole blocks", Files, 0xFFFC0000, 0x10800},
      {"no size", Files, 0xFFFC0000, 0},
      {"beyond 4 GiB", Files, 0xFFFF0000, 0x20000},
      {"files do not fit", FarAligned, 0xFFFC0000, 0x1000},
      {"file not complete", Incomplete, 0xFFFC0000, 0x10000},
      {"file checksum wrong", Damaged, 0xFFFC0000, 0x10000},
      {"one file name twice", {Files[0], Files[0]}, 0xFFFC0000, 0x10000},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    EXPECT_THROW(BuildVolume(Row.Files, Row.Base, Row.Size), FormatError);
  }
}

// A damaged byte in the header (all of it is summed) or in a file, something written into
// the free space and a cut-off volume are refused.
TEST(Volume, ReaderRefusesDamage) {
  const auto Te = ConvertToTe(RelocatedPeim());
  const auto Bytes = BuildVolume(ModuleFiles(Te), 0xFFFC0000, 0x10000).Bytes;
  const ParsedVolume Volume = ParseVolume(Bytes);
  for (size_t At = 0; At < 72; At++) {
    auto Damaged = Bytes;
    Damaged[At] ^= 0x10;
    EXPECT_THROW(ParseVolume(Damaged), FormatError) << "header byte " << At;
  }
  for (const VolumeFile &Entry : Volume.Files) {
    if (Entry.File.Type == FV_FILETYPE_PAD) {
      continue;  // a pad file's fill has no checksum
    }
    auto Damaged = Bytes;
    Damaged[Entry.Offset + Entry.File.Size - 1] ^= 0x01;
    EXPECT_THROW(ParseVolume(Damaged), FormatError) << "file at " << Entry.Offset;
  }
  auto Written = Bytes;
  Written[Bytes.size() - 1] = 0xFE;
  EXPECT_THROW(ParseVolume(Written), FormatError);
  EXPECT_THROW(ParseVolume(std::span(Bytes).first(0x8000)), FormatError);

  // An extended header offset beyond the end of a small volume, in a header that sums right.
  auto Small = BuildVolume({}, 0xFFFFF000, 0x1000).Bytes;
  Small[52] = 0x00;  // ExtHeaderOffset 0x2000
  Small[53] = 0x20;
  Small[50] = Small[51] = 0;
  uint16_t Sum = 0;
  for (size_t At = 0; At < 72; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Small[At] | Small[At + 1] << 8));
  }
  Small[50] = static_cast<uint8_t>(-Sum);
  Small[51] = static_cast<uint8_t>(-Sum >> 8);
  EXPECT_THROW(ParseVolume(Small), FormatError);
}

// Headers no volume can have: too short for the fixed part and a terminated block map, a map
// that does not cover the volume exactly, or one whose sum wraps around 64 bits to land on
// the volume's length.
TEST(Volume, ReaderRefusesImpossibleHeaders) {
  const auto Empty = BuildVolume({}, 0xFFFF0000, 0x10000).Bytes;
  const std::vector<BlockMapEntry> kRight = {{16, 0x1000}, {0, 0}};
  ASSERT_NO_THROW(ParseVolume(Reheadered(Empty, 72, kRight)));
  struct Case {
    const char *Name;
    uint16_t HeaderLength;
    std::vector<BlockMapEntry> Map;
    const char *Error;
  };
  const Case kCases[] = {
      {"header length 48, inside the fixed part", 48, kRight, "HeaderLength 48"},
      {"header length 56, no block map", 56, kRight, "HeaderLength 56"},
      {"header length 62, no room for the terminator", 62, kRight, "HeaderLength 62"},
      {"header length 64, an entry and no terminator", 64, kRight, "no (0, 0) terminator"},
      {"map short of the volume", 72, {{15, 0x1000}, {0, 0}}, "covers 61440 bytes"},
      {"map beyond the volume", 72, {{17, 0x1000}, {0, 0}}, "covers more than"},
      {"map wrapping around 2^64 onto the volume's length",
       104,
       {{0x80000000, 0x80000000},
        {0x80000000, 0x80000000},
        {0x80000000, 0x80000000},
        {0x80000000, 0x80000000},
        {16, 0x1000},
        {0, 0}},
       "covers more than"},
      {"entry of no blocks", 72, {{0, 0x1000}, {0, 0}}, "block map entry at offset 56"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    try {
      ParseVolume(Reheadered(Empty, Row.HeaderLength, Row.Map));
      ADD_FAILURE() << "accepted";
    } catch (const FormatError &Error) {
      EXPECT_NE(std::string(Error.what()).find(Row.Error), std::string::npos) << Error.what();
    }
  }
  // A short file: the error says what it is short of.
  for (const auto &[Length, Error] : std::vector<std::pair<size_t, std::string>>{
           {55, "55 bytes: shorter than the 56-byte volume header"},
           {56, "FvLength says 65536 bytes, the volume has 56"}}) {
    try {
      ParseVolume(std::span(Empty).first(Length));
      ADD_FAILURE() << Length << " bytes accepted";
    } catch (const FormatError &Refused) {
      EXPECT_EQ(Refused.what(), Error);
    }
  }
}

// The layout table: one row per part of the volume at its volume offset and flash address,
// the header's row at offset 0; a volume that would pass 4 GiB at the base given is refused.
TEST(Volume, LayoutRowsLieWhereTheVolumeHasThem) {
  const auto Te = ConvertToTe(RelocatedPeim());
  const auto Bytes = BuildVolume(ModuleFiles(Te), 0xFFFF0000, 0x10000).Bytes;
  const ParsedVolume Volume = ParseVolume(Bytes);
  std::istringstream Table(VolumeLayout(Volume, Bytes, 0xFFFF0000));
  std::vector<std::string> Rows;
  for (std::string Line; std::getline(Table, Line);) {
    Rows.push_back(Line);
  }
  ASSERT_EQ(Rows.size(), Volume.Files.size() + 3);  // heading, header, files, free space
  const auto Holds = [](const std::string &Row, uint64_t Offset, uint64_t Size) {
    std::istringstream Words(Row.substr(28));  // after the part and name columns
    std::vector<std::string> Fields;
    for (std::string Word; Words >> Word;) {
      Fields.push_back(Word);
    }
    const auto At = std::find(Fields.begin(), Fields.end(), fmt::format("0x{:05X}", Offset));
    return At != Fields.end() && At + 2 < Fields.end() &&
           At[1] == fmt::format("0x{:08X}", 0xFFFF0000 + Offset) && At[2] == std::to_string(Size);
  };
  EXPECT_EQ(Rows[1].rfind("header ", 0), 0u);
  EXPECT_TRUE(Holds(Rows[1], 0, 72)) << Rows[1];
  for (size_t Index = 0; Index < Volume.Files.size(); Index++) {
    const VolumeFile &Entry = Volume.Files[Index];
    EXPECT_TRUE(Holds(Rows[2 + Index], Entry.Offset, Entry.File.Size)) << Rows[2 + Index];
    EXPECT_EQ(Rows[2 + Index].rfind("file ", 0), 0u) << Rows[2 + Index];
  }
  EXPECT_EQ(Rows.back().rfind("free ", 0), 0u);
  EXPECT_TRUE(Holds(Rows.back(), Volume.FreeOffset, 0x10000 - Volume.FreeOffset)) << Rows.back();
  EXPECT_THROW(VolumeLayout(Volume, Bytes, 0xFFFF8000), FormatError);
  EXPECT_NO_THROW(CheckFlashRange(0xFFFF0000, 0x10000));
  EXPECT_THROW(CheckFlashRange(0xFFFF0001, 0x10000), FormatError);
}

// A volume for flash whose erased bit reads 0: free space is 0x00 and the state bits are
// stored as they are, so the same files read back complete with the free space where it was.
TEST(Volume, ErasePolarityZeroStoresTheStateBitsAsTheyAre) {
  const auto Te = ConvertToTe(RelocatedPeim());
  const auto One = BuildVolume(ModuleFiles(Te), 0xFFFC0000, 0x10000).Bytes;
  const ParsedVolume Inverted = ParseVolume(One);
  auto Zero = One;
  PutLe(&Zero[offsetof(FV_HEADER, Attributes)],
        Get32(&One[offsetof(FV_HEADER, Attributes)]) & ~FVB2_ERASE_POLARITY, 4);
  for (const VolumeFile &Entry : Inverted.Files) {
    Zero[Entry.Offset + FILE_STATE_OFFSET] = FILE_STATE_VALID;
  }
  std::fill(Zero.begin() + Inverted.FreeOffset, Zero.end(), 0x00);
  Zero = Reheadered(Zero, 72, {{16, 0x1000}, {0, 0}});

  const ParsedVolume Volume = ParseVolume(Zero);
  EXPECT_EQ(Volume.ErasedByte(), 0x00);
  EXPECT_EQ(Volume.FreeOffset, Inverted.FreeOffset);
  ASSERT_EQ(Volume.Files.size(), Inverted.Files.size());
  for (const VolumeFile &Entry : Volume.Files) {
    EXPECT_EQ(Entry.State, FILE_STATE_VALID);
    EXPECT_EQ(FileStateText(Entry.State), "complete");
  }
  // An erased byte of polarity 1 left in the free space is something written there.
  auto Written = Zero;
  Written.back() = 0xFF;
  EXPECT_THROW(ParseVolume(Written), FormatError);
  // And a file marked deleted, stored as it is.
  auto Deleted = Zero;
  Deleted[Volume.Files.back().Offset + FILE_STATE_OFFSET] = FILE_STATE_VALID | FFS_STATE_DELETED;
  EXPECT_EQ(FileStateText(ParseVolume(Deleted).Files.back().State), "deleted");
}

// lld-link's /map text: symbols of the image's sections by RVA, absolute ones left out.
TEST(LinkMap, SymbolsByRvaFromTheLinkersMap) {
  const char *kMap =
      " McuSetupPei\n\n Preferred load address is 0000000000400000\n\n"
      " Start         Length     Name                   Class\n"
      " 0001:00000000 0000011dH .text                   CODE\n\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
      " 0000:00000000       ___safe_se_handler_count   0000000000000000     <absolute>\n"
      " 0001:00000040       _Later                     0000000000400240 f   a.obj\n"
      " 0001:00000000       __ModuleEntryPoint         0000000000400200     a.obj\n\n"
      " entry point at         0001:00000000\n\n Static symbols\n\n"
      " 0001:00000120       _EFI_PEI_SMBUS2_PPI_GUID   0000000000400320     a.obj\n";
  const auto Symbols = ParseLinkMap(kMap);
  ASSERT_EQ(Symbols.size(), 3u);
  EXPECT_EQ(Symbols[0].Name, "__ModuleEntryPoint");
  EXPECT_EQ(Symbols[0].Rva, 0x200u);
  EXPECT_EQ(Symbols[1].Name, "_Later");
  EXPECT_EQ(Symbols[2].Rva, 0x320u);
  EXPECT_THROW(ParseLinkMap(" 0001:00000000  _a  0000000000400200  a.obj\n"), FormatError);
  EXPECT_THROW(ParseLinkMap(" Preferred load address is 400000\n"
                            " 0001:00000000  _a  0000000000300200  a.obj\n"),
               FormatError);
}

TEST(Volume, StateBitsAsTheFileSystemMeansThem) {
  EXPECT_EQ(FileStateBits(0xF8, 0xFF), 0x07);
  EXPECT_EQ(FileStateText(0x07), "complete");
  EXPECT_EQ(FileStateText(FileStateBits(0xE8, 0xFF)), "deleted");
  EXPECT_EQ(FileStateText(0x03), "header valid, data not written");
  EXPECT_EQ(FileStateText(0x00), "unused");
}

}  // namespace
}  // namespace flash
