// Edits on a flash image laid out as a board's: a flash descriptor with an ME region, and in the
// BIOS region a variable store, an FFSv3 volume, a PEI volume and a boot volume that ends in its
// Volume Top File. What is edited, what is refused and why, and the one flash-address rule.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Tests/Tools/FfsPack/FieldImageFixture.h"
#include "Tests/Tools/Flash/FieldImage.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/FfsPack/VolumeEdit.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashDescriptor.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Te.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;
namespace {

using namespace fixture;

const FlashVolume &At(const FlashImage &Image, uint32_t Offset) {
  for (const FlashVolume &Volume : Image.Volumes) {
    if (Volume.Offset == Offset) {
      return Volume;
    }
  }
  throw std::runtime_error("no volume there");
}

std::string Refusal(const std::function<void()> &Edit) {
  try {
    Edit();
  } catch (const FormatError &Error) {
    return Error.what();
  }
  return "(accepted)";
}

TEST(FlashAddress, OneRuleForEveryTool) {
  const std::vector<uint8_t> Whole = FieldImage();
  const std::vector<uint8_t> Bare = BuildVolume({}, 0xFFF00000, 0x10000, kPei).Bytes;
  std::vector<uint8_t> NoDescriptor(0x40000, 0xFF);
  Place(NoDescriptor, 0, Bare);
  struct Case {
    const char *Name;
    const std::vector<uint8_t> &Bytes;
    std::optional<uint64_t> Given;
    FlashLayout Layout;
    std::optional<uint64_t> Base;
    const char *Rule;
  };
  const Case kCases[] = {
      {"whole image ends at 4 GiB",
       NoDescriptor,
       {},
       FlashLayout::WholeImage,
       0xFFFC0000,
       "ends at 4 GiB"},
      {"its BIOS region ends at 4 GiB",
       Whole,
       {},
       FlashLayout::WholeImage,
       kBase,
       "its BIOS region ends at 4 GiB"},
      {"whole image at --base", NoDescriptor, 0x80000000, FlashLayout::WholeImage, 0x80000000,
       "--base"},
      {"bare volume at --base", Bare, 0xFFF00000, FlashLayout::BareVolume, 0xFFF00000, "--base"},
      {"bare volume without --base",
       Bare,
       {},
       FlashLayout::BareVolume,
       {},
       "unknown: a bare volume without --base"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    const FlashPlacement Placement = PlaceInFlash(Row.Bytes, Row.Given);
    EXPECT_EQ(Placement.Layout, Row.Layout);
    EXPECT_EQ(Placement.Base, Row.Base);
    EXPECT_EQ(Placement.Rule, Row.Rule);
  }
  EXPECT_EQ(RequireFlashBase(PlaceInFlash(Bare, 0x10000), "v.fv"), 0x10000u);
  EXPECT_THROW(RequireFlashBase(PlaceInFlash(Bare, {}), "v.fv"), cli::UsageError);
  EXPECT_THROW(PlaceInFlash(Bare, 0xFFFF8000), cli::UsageError);
  EXPECT_THROW(PlaceInFlash(NoDescriptor, 0xFFFF0000), cli::UsageError);
}

TEST(FlashDescriptor, RegionsByNameUnusedOnesLeftOut) {
  const std::optional<FlashDescriptor> Descriptor = ReadFlashDescriptor(FieldImage());
  ASSERT_TRUE(Descriptor);
  ASSERT_EQ(Descriptor->Regions.size(), 3u);
  EXPECT_EQ(Descriptor->Regions[0].Name, "descriptor");
  EXPECT_EQ(Descriptor->Regions[0].Size, 0x1000u);
  EXPECT_EQ(Descriptor->Bios()->Offset, 0x10000u);
  EXPECT_EQ(Descriptor->Bios()->Size, 0x70000u);
  EXPECT_EQ(Descriptor->Find(2)->Name, "ME");
  EXPECT_FALSE(ReadFlashDescriptor(std::vector<uint8_t>(0x2000, 0xFF)));
  std::vector<uint8_t> Beyond = FieldImage();
  PutLe(&Beyond[0x44], 0x00FF0010, 4);  // a BIOS region to 16 MiB in 512 KiB
  EXPECT_THROW(ReadFlashDescriptor(Beyond), FormatError);
}

TEST(FieldImageEdit, InsertGoesIntoTheBiosRegionsFfsVolumesOnlyAndChangesNothingElse) {
  const std::vector<uint8_t> Image = FieldImage();
  // Without a choice: the PEI volume and the boot volume's free pad file both have room; the
  // ME region's volume, the variable store and the FFSv3 volume are never chosen.
  const std::string Both = Refusal(
      [&] { InsertFiles("field.bin", Image, kBase, Inputs({Peim(kModule, "M")}), {}, false); });
  EXPECT_NE(Both.find("fits 2 volumes"), std::string::npos) << Both;
  EXPECT_EQ(Both.find("0x8000 "), std::string::npos) << Both;

  const EditResult Edited =
      InsertFiles("field.bin", Image, kBase, Inputs({Peim(kModule, "M")}), {kPei, {}}, false);
  const FlashImage After = ReadFlashImage(Edited.Image, kBase);
  const FlashImage Before = ReadFlashImage(Image, kBase);
  const ParsedVolume &Pei = *At(After, kPeiAt).Parsed;
  const VolumeFile &Placed = Pei.Files.back();
  EXPECT_EQ(Placed.File.Name, kModule);
  const uint32_t Free = At(Before, kPeiAt).Parsed->FreeOffset;
  for (size_t Offset = 0; Offset < Image.size(); Offset++) {
    if (Offset < kPeiAt + Free || Offset >= kPeiAt + Pei.FreeOffset) {
      ASSERT_EQ(Image[Offset], Edited.Image[Offset]) << "byte 0x" << std::hex << Offset;
    }
  }
  const TeImage Header =
      ParseTe(std::span(Edited.Image).subspan(kPeiAt + *Placed.ImageOffset, Te().size()));
  EXPECT_EQ(Header.ImageBase, Header.InPlaceImageBase(kBase + kPeiAt + *Placed.ImageOffset));
}

TEST(FieldImageEdit, ARawFileGoesInAsItIsNeverBehindTheVolumeTopFile) {
  const std::vector<uint8_t> Image = FieldImage();
  const std::vector<uint8_t> Microcode = RawFile(kModule, 0x2000, 0x33);
  const EditResult Edited =
      InsertFiles("field.bin", Image, kBase, Inputs({Microcode}), {kBoot, {}}, false);
  const ParsedVolume Boot = *At(ReadFlashImage(Edited.Image, kBase), kBootAt).Parsed;
  // Into the pad file before the top file, which keeps its place at the volume's end.
  ASSERT_GE(Boot.Files.size(), 3u);
  EXPECT_EQ(Boot.Files.back().File.Name, kTopFile);
  EXPECT_EQ(Boot.Files.back().Offset + Boot.Files.back().File.Size, Boot.Length);
  const auto Placed =
      std::find_if(Boot.Files.begin(), Boot.Files.end(),
                   [](const VolumeFile &File) { return File.File.Name == kModule; });
  ASSERT_NE(Placed, Boot.Files.end());
  EXPECT_TRUE(std::equal(Microcode.begin() + FILE_HEADER_SIZE, Microcode.end(),
                         Edited.Image.begin() + kBootAt + Placed->Offset + FILE_HEADER_SIZE));

  // No room before it: the space behind it is never used, and the top file stays.
  const std::string Full = Refusal([&] {
    InsertFiles("field.bin", Image, kBase, Inputs({RawFile(kModule, 0x30000, 0)}), {kBoot, {}},
                false);
  });
  EXPECT_NE(Full.find("no room"), std::string::npos) << Full;
  const std::string Replaced = Refusal([&] {
    InsertFiles("field.bin", Image, kBase, Inputs({RawFile(kTopFile, 0x18, 0x90)}), {kBoot, {}},
                true);
  });
  EXPECT_NE(Replaced.find("the Volume Top File holds the reset vector"), std::string::npos)
      << Replaced;
  for (const bool Erase : {false, true}) {
    const std::string Removed = Refusal([&] {
      RemoveFiles("field.bin", Image, kBase, {{kTopFile}}, {kBoot, {}}, Erase);
    });
    EXPECT_NE(Removed.find("stays the last file of its volume"), std::string::npos) << Removed;
  }
}

TEST(FieldImageEdit, RefusalsNameWhatTheVolumeIs) {
  const std::vector<uint8_t> Image = FieldImage();
  struct Case {
    const char *Name;
    VolumeSelection Selection;
    const char *Says;
  };
  const Case kCases[] = {
      {"variable store by offset",
       {{}, kStoreAt},
       "volume at 0x10000 (flash 0xFFF90000, A1B2C3D4-0004-4C1A-9D2B-7E3F40A1C200): the volume is "
       "a variable store, not FFS"},
      {"variable store by name", {kStore, {}}, "the volume is a variable store, not FFS"},
      {"a volume outside the BIOS region",
       {kMe, {}},
       "it lies in the ME region (0x1000..0xFFFF), not inside the BIOS region (0x10000..0x7FFFF)"},
      {"an offset inside a volume",
       {{}, kPeiAt + 0x1000},
       "no volume starts at offset 0x31000 (it lies inside the volume at 0x30000)"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    const std::string Error = Refusal([&] {
      InsertFiles("field.bin", Image, kBase, Inputs({Peim(kModule, "M")}), Row.Selection, false);
    });
    EXPECT_EQ(Error.rfind("field.bin: ", 0), 0u) << Error;
    EXPECT_NE(Error.find(Row.Says), std::string::npos) << Error;
  }
}

// An FFSv3 volume, whose files the readers take, is edited when it is named.
TEST(FieldImageEdit, NamedFfs3VolumeTakesTheFile) {
  const std::vector<uint8_t> Image = FieldImage();
  const EditResult Done =
      InsertFiles("field.bin", Image, kBase, Inputs({Peim(kModule, "M")}), {kLarge, {}}, false);
  const FlashImage Read = ReadFlashImage(Done.Image, kBase);
  for (const FlashVolume &Volume : Read.Volumes) {
    if (Volume.Offset == kLargeAt) {
      ASSERT_TRUE(Volume.Parsed);
      EXPECT_TRUE(std::any_of(Volume.Parsed->Files.begin(), Volume.Parsed->Files.end(),
                              [](const VolumeFile &File) { return File.File.Name == kModule; }));
    }
  }
}

// A volume of another file system is named only by the extended header its ExtHeaderOffset
// points at; an offset past the volume's end names nothing and reads nothing beyond it.
TEST(FieldImageEdit, AForeignVolumesExtendedHeaderOutsideItNamesNothing) {
  std::vector<uint8_t> Image(0x10000, 0xFF);
  std::vector<uint8_t> Store = ForeignVolume(NV_STORE_FILE_SYSTEM_GUID, 0xFFFFF000, 0x1000, kStore);
  PutLe(&Store[offsetof(FV_HEADER, ExtHeaderOffset)], 0x2000, 2);
  Resum(Store, 0);
  Place(Image, 0, BuildVolume({}, 0xFFFF0000, 0x8000, kPei).Bytes);
  Place(Image, 0xF000, Store);  // the image's last 4 KiB: nothing lies beyond it
  const std::string Error = Refusal([&] {
    InsertFiles("field.bin", Image, 0xFFFF0000, Inputs({Peim(kModule, "M")}), {kStore, {}}, false);
  });
  EXPECT_NE(Error.find("no volume is named A1B2C3D4-0004"), std::string::npos) << Error;
}

TEST(FieldImageEdit, OneCopyOfEachModuleAndNoHeaderLeftOfARemovedOne) {
  const std::vector<uint8_t> Image = FieldImage();
  // The resident module is in the PEI volume: a second copy goes nowhere, by name or not.
  for (const VolumeSelection &Chosen : {VolumeSelection{}, VolumeSelection{kBoot, {}}}) {
    const std::string Error = Refusal([&] {
      InsertFiles("field.bin", Image, kBase, Inputs({Peim(kResident, "Again")}), Chosen, false);
    });
    EXPECT_NE(Error.find("the image holds a file of this name already, in the volume at 0x30000 "
                         "(flash 0xFFFB0000, A1B2C3D4-0001-4C1A-9D2B-7E3F40A1C200) at offset"),
              std::string::npos)
        << Error;
  }

  // Removed (marked deleted), then inserted again into the same volume: the deleted header is
  // erased first, so the volume holds one header of the name.
  const EditResult Removed =
      RemoveFiles("field.bin", Image, kBase, {{kResident}}, {kPei, {}}, false);
  const EditResult Again = InsertFiles("field.bin", Removed.Image, kBase,
                                       Inputs({Peim(kResident, "Again")}), {kPei, {}}, false);
  ASSERT_EQ(Again.Log.size(), 2u);
  EXPECT_NE(Again.Log[0].find("the deleted file of this name at volume offset"), std::string::npos)
      << Again.Log[0];
  size_t Headers = 0;
  const ParsedVolume Pei = *At(ReadFlashImage(Again.Image, kBase), kPeiAt).Parsed;
  for (const VolumeFile &File : Pei.Files) {
    Headers += File.File.Name == kResident;
  }
  EXPECT_EQ(Headers, 1u);

  // Into another volume: refused, saying how to erase the deleted one; remove --erase does.
  const std::string Elsewhere = Refusal([&] {
    InsertFiles("field.bin", Removed.Image, kBase, Inputs({Peim(kResident, "Again")}), {kBoot, {}},
                false);
  });
  EXPECT_NE(Elsewhere.find("holds a deleted file of this name at offset"), std::string::npos)
      << Elsewhere;
  EXPECT_NE(Elsewhere.find("ffspack remove field.bin 0C5F7E21-93A4-4B6D-8E10-2F4C6A8B9D01 --erase "
                           "--volume-offset 0x30000"),
            std::string::npos)
      << Elsewhere;
  const std::string Marked = Refusal([&] {
    RemoveFiles("field.bin", Removed.Image, kBase, {{kResident}}, {kPei, {}}, false);
  });
  EXPECT_NE(Marked.find("is deleted already; --erase erases it"), std::string::npos) << Marked;
  const EditResult Erased =
      RemoveFiles("field.bin", Removed.Image, kBase, {{kResident}}, {kPei, {}}, true);
  EXPECT_NO_THROW(InsertFiles("field.bin", Erased.Image, kBase, Inputs({Peim(kResident, "Again")}),
                              {kBoot, {}}, false));
}

// A file inside a volume nested in an FV-image file counts as the image's: the generator's DXE
// volume holds an LZMA-compressed one with two drivers.
TEST(FieldImageEdit, ACopyInsideACompressedNestedVolumeCounts) {
  const fieldimage::FieldImage Field = fieldimage::BuildFieldImage();
  const Guid NestedDriver = *ParseGuid("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D640");
  const std::string Error = Refusal([&] {
    InsertFiles("field.bin", Field.Bytes, Field.Base, Inputs({Peim(NestedDriver, "Again")}),
                {Field.PeiName, {}}, false);
  });
  EXPECT_NE(Error.find(fmt::format(
                "the image holds a file of this name already, in the volume nested in file {} of "
                "the volume at 0x{:X}",
                FormatGuid(Field.CompressedVolume), Field.DxeOffset)),
            std::string::npos)
      << Error;
}

// A large file (the 32-byte header of FFSv3) goes into a named FFSv3 volume, its data on the
// alignment it asks counted after that header; an FFS2 volume refuses it.
TEST(FieldImageEdit, ALargeFileGoesIntoAnFfs3VolumeOnly) {
  const fieldimage::FieldImage Field = fieldimage::BuildFieldImage();
  std::vector<uint8_t> Large =
      BuildDataFile(kModule, FV_FILETYPE_RAW, std::vector<uint8_t>(0x300, 0x5C), true);
  Large[FILE_ATTRIBUTES_OFFSET] |= *DataAlignmentAttribute(128);
  SealFile(Large);
  const EditResult Done = InsertFiles("field.bin", Field.Bytes, Field.Base, Inputs({Large}),
                                      {Field.Ffs3Name, {}}, false);
  const FlashImage Read = ReadFlashImage(Done.Image, Field.Base);
  const ParsedVolume &Ffs3 = *At(Read, Field.Ffs3Offset).Parsed;
  const auto Placed =
      std::find_if(Ffs3.Files.begin(), Ffs3.Files.end(),
                   [](const VolumeFile &File) { return File.File.Name == kModule; });
  ASSERT_NE(Placed, Ffs3.Files.end());
  EXPECT_EQ(Placed->File.HeaderSize, 32u);
  EXPECT_EQ((Placed->Offset + 32) % 128, 0u);
  const std::string Error = Refusal([&] {
    InsertFiles("field.bin", Field.Bytes, Field.Base, Inputs({Large}), {Field.PeiName, {}}, false);
  });
  EXPECT_NE(Error.find("a large file (32-byte header), which only an FFSv3 volume holds"),
            std::string::npos)
      << Error;
}

TEST(FieldImageEdit, DataAlignmentUpTo16MiBAsTheAttributesAsk) {
  // Bits 5..3 with the second alignment bit: 128 KiB to 16 MiB.
  for (unsigned Code = 0; Code < 8; Code++) {
    const uint8_t Bits =
        static_cast<uint8_t>(Code << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT | FFS_ATTRIB_DATA_ALIGNMENT_2);
    EXPECT_EQ(FileDataAlignment(Bits), uint32_t{0x20000} << Code);
    EXPECT_EQ(DataAlignmentAttribute(uint32_t{0x20000} << Code), Bits);
  }
  EXPECT_EQ(DataAlignmentAttribute(0x10000), uint8_t{7 << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT});
  EXPECT_FALSE(DataAlignmentAttribute(0x2000000));

  // A file asking 128 KiB: more than the boot volume's own 4 KiB alignment, refused.
  const auto Aligned = BuildFile(kModule, FV_FILETYPE_FREEFORM,
                                 std::vector<Section>{{SECTION_RAW, std::vector<uint8_t>(64, 1)}},
                                 *DataAlignmentAttribute(0x20000));
  const std::string Error = Refusal([&] {
    InsertFiles("field.bin", FieldImage(), kBase, Inputs({Aligned}), {kBoot, {}}, false);
  });
  EXPECT_NE(Error.find("its data must lie on 131072 bytes, but the volume is aligned on 4096"),
            std::string::npos)
      << Error;

  // A volume aligned on 256 KiB at a 256 KiB boundary: the data lands on 128 KiB.
  std::vector<uint8_t> Flash(0x80000, 0xFF);
  std::vector<uint8_t> Volume = BuildVolume({}, 0xFFF80000, 0x40000, kPei).Bytes;
  const uint32_t Attributes = Get32(&Volume[offsetof(FV_HEADER, Attributes)]);
  PutLe(&Volume[offsetof(FV_HEADER, Attributes)],
        (Attributes & ~FVB2_ALIGNMENT_MASK) | 18u << FVB2_ALIGNMENT_SHIFT, 4);
  Resum(Volume, 0);
  Place(Flash, 0, Volume);
  const EditResult Edited =
      InsertFiles("flash.bin", Flash, 0xFFF80000, Inputs({Aligned}), {}, false);
  const ParsedVolume Read = *ReadFlashImage(Edited.Image, 0xFFF80000).Volumes[0].Parsed;
  EXPECT_EQ((Read.Files.back().Offset + FILE_HEADER_SIZE) % 0x20000, 0u);
  EXPECT_EQ(Read.Files.back().File.Name, kModule);
  EXPECT_EQ(Read.Files[Read.Files.size() - 2].File.Type, FV_FILETYPE_PAD);
}

}  // namespace
}  // namespace ffspack
