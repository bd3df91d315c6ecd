// Files inserted into, replaced in and removed from the volumes of a whole flash image: where
// they land, that their images run there, that nothing else changes, and every refusal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Tests/Tools/FfsPack/EditFixture.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/FfsPack/VolumeEdit.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;
namespace {

using namespace fixture;

const Guid kPlatform = *ParseGuid("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C200");
const Guid kSpare = *ParseGuid("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C201");
const Guid kFirst = *ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E");
const Guid kSecond = *ParseGuid("7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7");
const Guid kResident = *ParseGuid("0C5F7E21-93A4-4B6D-8E10-2F4C6A8B9D01");

// A 256 KiB flash ending at 4 GiB: a named volume of 64 KiB holding one module at the base, a
// region of code-like bytes, a second named volume of 32 KiB with nothing in it, erased space.
struct Flash {
  std::vector<uint8_t> Bytes;
  static constexpr uint64_t kBase = 0xFFFC0000;
  static constexpr uint32_t kSpareAt = 0x20000;  // the first volume sits at offset 0
};

std::vector<uint8_t> Module(const Guid &Name, const char *Text, uint32_t Alignment = 32) {
  return BuildPeimFile(Name, Text, {}, Te(), Alignment);
}

Flash PlatformFlash() {
  Flash Out{std::vector<uint8_t>(0x40000, 0xFF)};
  const std::vector<std::vector<uint8_t>> Resident = {Module(kResident, "Resident")};
  const auto First = BuildVolume(Resident, Flash::kBase, 0x10000, kPlatform).Bytes;
  const auto Second = BuildVolume({}, Flash::kBase + Flash::kSpareAt, 0x8000, kSpare).Bytes;
  std::copy(First.begin(), First.end(), Out.Bytes.begin());
  for (size_t At = 0x10000; At < 0x10100; At++) {
    Out.Bytes[At] = static_cast<uint8_t>(At * 7);
  }
  std::copy(Second.begin(), Second.end(), Out.Bytes.begin() + Flash::kSpareAt);
  return Out;
}

// Where the state byte of a file of the spare volume lies in the image.
size_t State(const VolumeFile &File) {
  return Flash::kSpareAt + File.Offset + FILE_STATE_OFFSET;
}

const VolumeFile &Named(const ParsedVolume &Volume, const Guid &Name) {
  for (const VolumeFile &File : Volume.Files) {
    if (File.File.Name == Name && FileStateText(File.State) == "complete") {
      return File;
    }
  }
  throw std::runtime_error("no such file");
}

size_t AlignUp(size_t Value) {
  return (Value + 7) / 8 * 8;
}

// Every byte that differs lies in [First, Last).
void ExpectChangedOnlyIn(std::span<const uint8_t> Before, std::span<const uint8_t> After,
                         size_t First, size_t Last) {
  ASSERT_EQ(Before.size(), After.size());
  for (size_t At = 0; At < Before.size(); At++) {
    if (At < First || At >= Last) {
      ASSERT_EQ(Before[At], After[At]) << "byte 0x" << std::hex << At;
    }
  }
}

// The image of a file in a volume at Base is the TE image rebased for its place, and runs there.
void ExpectRunsInPlace(std::span<const uint8_t> Volume, const VolumeFile &File, uint64_t Base) {
  ASSERT_TRUE(File.ImageOffset);
  const auto InFlash = Volume.subspan(*File.ImageOffset, Te().size());
  const TeImage Header = ParseTe(InFlash);
  EXPECT_EQ(Header.ImageBase, Header.InPlaceImageBase(Base + *File.ImageOffset));
  EXPECT_EQ(Header.ImageBase % 32, 0u);
  const auto Loaded = LoadPe(RelocatedPeim(), static_cast<uint32_t>(Header.ImageBase));
  EXPECT_EQ(InPlaceSections(InFlash, Loaded), Loaded);
  EXPECT_EQ((File.Offset + FILE_HEADER_SIZE) % 128, 0u);
}

TEST(FlashImage, VolumesWithTheirNamesAndTheRegionsBetween) {
  const Flash Image = PlatformFlash();
  const FlashImage Read = ReadFlashImage(Image.Bytes, Flash::kBase);
  ASSERT_EQ(Read.Volumes.size(), 2u);
  EXPECT_EQ(Read.Volumes[0].Offset, 0u);
  EXPECT_EQ(Read.Volumes[0].Parsed->Name, kPlatform);
  EXPECT_EQ(Read.Volumes[1].Offset, 0x20000u);
  EXPECT_EQ(Read.Volumes[1].Size, 0x8000u);
  EXPECT_EQ(Read.Volumes[1].Parsed->Name, kSpare);
  ASSERT_EQ(Read.Regions.size(), 2u);
  EXPECT_EQ(Read.Regions[0].Offset, 0x10000u);
  EXPECT_EQ(Read.Regions[0].Size, 0x10000u);
  EXPECT_FALSE(Read.Regions[0].Erased);
  EXPECT_EQ(Read.Regions[1].Offset, 0x28000u);
  EXPECT_TRUE(Read.Regions[1].Erased);
  // The named volume's first file holds the extended header; the walk starts after it, on the
  // module, which still runs in place.
  const auto First = std::span(Image.Bytes).first(0x10000);
  EXPECT_EQ(Read.Volumes[0].Parsed->ExtHeaderOffset, 72u + FILE_HEADER_SIZE);
  ExpectRunsInPlace(First, Named(*Read.Volumes[0].Parsed, kResident), Flash::kBase);

  // A single volume on its own, and one that ends at 4 GiB.
  const auto Top = BuildVolume({}, 0xFFFFF000, 0x1000).Bytes;
  EXPECT_EQ(ReadFlashImage(Top, TopOfFourGiB(Top.size())).Volumes.size(), 1u);
  EXPECT_EQ(TopOfFourGiB(0x1000), 0xFFFFF000u);
}

TEST(FlashImage, RefusesImagesThatCannotBeRead) {
  const Flash Image = PlatformFlash();
  auto Truncated = Image.Bytes;
  Truncated.resize(0x24000);  // the second volume cut short
  auto BadHeader = Image.Bytes;
  BadHeader[Flash::kSpareAt + 44] ^= 0x01;  // attributes: the header sum is wrong
  auto NotErased = Image.Bytes;
  NotErased[0xFFF0] = 0x00;  // in the first volume's free space
  // The first volume's FvLength and block map say 0x30000: it covers the second.
  auto Overlapping = Image.Bytes;
  PutLe(&Overlapping[offsetof(FV_HEADER, FvLength)], 0x30000, 8);
  PutLe(&Overlapping[sizeof(FV_HEADER)], 0x30, 4);
  Resum(Overlapping, 0);
  std::vector<uint8_t> NoVolume(0x1000, 0xFF);
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    uint64_t Base;
  };
  const Case kCases[] = {
      {"a volume cut short", Truncated, Flash::kBase},
      {"a header checksum wrong", BadHeader, Flash::kBase},
      {"free space not erased", NotErased, Flash::kBase},
      {"volumes overlap", Overlapping, Flash::kBase},
      {"no volume", NoVolume, 0xFFFFF000},
      {"beyond 4 GiB", Image.Bytes, 0xFFFD0000},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    EXPECT_THROW(ReadFlashImage(Row.Bytes, Row.Base), FormatError);
  }
}

TEST(VolumeEdit, InsertPlacesEachFileOnItsAlignmentRebasedAndChangesNothingElse) {
  const Flash Image = PlatformFlash();
  const auto Files = Inputs({Module(kFirst, "First"), Module(kSecond, "SecondModule")});
  const EditResult Edited =
      InsertFiles("flash.bin", Image.Bytes, Flash::kBase, Files, {kPlatform, {}}, false);
  ASSERT_EQ(Edited.Log.size(), 2u);
  EXPECT_NE(Edited.Log[0].find("file1.ffs (12FAFB62-CADB-40F6-AF37-75F70986566E): inserted"),
            std::string::npos)
      << Edited.Log[0];

  const FlashImage Before = ReadFlashImage(Image.Bytes, Flash::kBase);
  const FlashImage After = ReadFlashImage(Edited.Image, Flash::kBase);
  const ParsedVolume &Volume = *After.Volumes[0].Parsed;
  const auto Bytes = std::span(Edited.Image).first(0x10000);
  for (const Guid &Name : {kFirst, kSecond}) {
    ExpectRunsInPlace(Bytes, Named(Volume, Name), Flash::kBase);
  }
  // Only the free space the two files (and the pad files before them) took has changed.
  const size_t Used = AlignUp(Named(Volume, kSecond).Offset + Named(Volume, kSecond).File.Size);
  EXPECT_EQ(Volume.FreeOffset, Used);
  ExpectChangedOnlyIn(Image.Bytes, Edited.Image, Before.Volumes[0].Parsed->FreeOffset, Used);

  // A single volume that ends at 4 GiB: the image of the file lands just below the top.
  const auto Top = BuildVolume({}, 0xFFFFE000, 0x2000).Bytes;
  const EditResult AtTop = InsertFiles("top.fv", Top, TopOfFourGiB(Top.size()),
                                       Inputs({Module(kFirst, "First")}), {}, false);
  ExpectRunsInPlace(AtTop.Image, Named(ParseVolume(AtTop.Image), kFirst), 0xFFFFE000);

  // By offset into the second volume, which ends below the stand-in's region at a different
  // address: the images are rebased for there.
  const EditResult Spare = InsertFiles("flash.bin", Image.Bytes, Flash::kBase, Files,
                                       {std::nullopt, Flash::kSpareAt}, false);
  const ParsedVolume SpareVolume = *ReadFlashImage(Spare.Image, Flash::kBase).Volumes[1].Parsed;
  ExpectRunsInPlace(std::span(Spare.Image).subspan(Flash::kSpareAt, 0x8000),
                    Named(SpareVolume, kSecond), Flash::kBase + Flash::kSpareAt);
}

TEST(VolumeEdit, WithoutAChoiceTheOnlyVolumeWithRoomAndNeverASecondCopy) {
  const Flash Image = PlatformFlash();
  const auto Small = Inputs({Module(kFirst, "First")});
  try {
    InsertFiles("flash.bin", Image.Bytes, Flash::kBase, Small, {}, false);
    ADD_FAILURE() << "two volumes have room";
  } catch (const FormatError &Error) {
    EXPECT_NE(std::string(Error.what()).find("fits 2 volumes"), std::string::npos) << Error.what();
    EXPECT_NE(std::string(Error.what()).find("5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C201"),
              std::string::npos);
  }
  // A file the spare volume already holds goes into no other volume: a PEI foundation would
  // dispatch both copies. The refusal names where the image holds it.
  const EditResult Once =
      InsertFiles("flash.bin", Image.Bytes, Flash::kBase, Small, {kSpare, {}}, false);
  for (const VolumeSelection &Chosen : {VolumeSelection{}, VolumeSelection{kPlatform, {}}}) {
    try {
      InsertFiles("flash.bin", Once.Image, Flash::kBase, Small, Chosen, false);
      ADD_FAILURE() << "a second copy was inserted";
    } catch (const FormatError &Error) {
      EXPECT_NE(std::string(Error.what())
                    .find("the image holds a file of this name already, in the volume at 0x20000 "
                          "(flash 0xFFFE0000, 5B6A3C11-0F8E-4C1A-9D2B-7E3F40A1C201) at offset"),
                std::string::npos)
          << Error.what();
    }
  }
}

std::string InsertError(const std::vector<uint8_t> &Bytes, std::vector<InputFile> Files,
                        VolumeSelection Selection, bool Replace = false) {
  try {
    InsertFiles("flash.bin", Bytes, Flash::kBase, Files, Selection, Replace);
  } catch (const FormatError &Error) {
    return Error.what();
  }
  return "(accepted)";
}

TEST(VolumeEdit, RefusesWhatTheVolumeCannotHold) {
  const Flash Image = PlatformFlash();
  auto NoRelocations = Module(kFirst, "First");
  {
    const ParsedFile Parsed = ParseFile(NoRelocations);
    const size_t Body = Parsed.Sections.back().Offset + SECTION_HEADER_SIZE;
    PutLe(&NoRelocations[Body + offsetof(TE_HEADER, RelocationsSize)], 0, 4);
    SealFile(NoRelocations);
  }
  auto Incomplete = Module(kFirst, "First");
  Incomplete[FILE_STATE_OFFSET] = 0x03;
  auto Damaged = Module(kFirst, "First");
  Damaged[40] ^= 1;
  // 40 KiB of data: more than the spare volume's free space.
  const auto Big = BuildFile(kFirst, FV_FILETYPE_PEIM,
                             std::vector<Section>{{SECTION_RAW, std::vector<uint8_t>(0xA000, 1)}});
  struct Case {
    const char *Name;
    std::vector<InputFile> Files;
    VolumeSelection Selection;
    const char *Says;
  };
  const Case kCases[] = {
      {"name already there",
       Inputs({Module(kResident, "Again")}),
       {kPlatform, {}},
       "holds a file of this name already"},
      {"twice in one call",
       Inputs({Module(kFirst, "A"), Module(kFirst, "B")}),
       {kSpare, {}},
       "holds a file of this name already"},
      {"no room",
       Inputs({Big}),
       {kSpare, {}},
       "no room: the file of 40988 bytes needs 8340 bytes more"},
      {"no relocations", Inputs({NoRelocations}), {kSpare, {}}, "has no relocations"},
      {"alignment beyond the volume's",
       Inputs({Module(kFirst, "F", 0x8000)}),
       {kSpare, {}},
       "its data must lie on 32768 bytes, but the volume is aligned on 4096"},
      {"not a complete file", Inputs({Incomplete}), {kSpare, {}}, "state 0x03 is not a complete"},
      {"checksum wrong", Inputs({Damaged}), {kSpare, {}}, "not an FFS file: data checksum"},
      {"unknown volume name",
       Inputs({Module(kFirst, "F")}),
       {kFirst, {}},
       "no volume is named 12FAFB62"},
      {"no volume at the offset",
       Inputs({Module(kFirst, "F")}),
       {{}, 0x10000},
       "no volume starts at offset 0x10000"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    const std::string Error = InsertError(Image.Bytes, Row.Files, Row.Selection);
    EXPECT_EQ(Error.rfind("flash.bin: ", 0), 0u) << Error;
    EXPECT_NE(Error.find(Row.Says), std::string::npos) << Error;
  }
  EXPECT_NE(InsertError(Image.Bytes, Inputs({Module(kFirst, "F")}), {kSpare, {}}, true)
                .find("no file of this name to replace"),
            std::string::npos);
}

// The spare volume of the image with two modules inserted, and that volume read back.
EditResult TwoInTheSpareVolume(const Flash &Image) {
  return InsertFiles("flash.bin", Image.Bytes, Flash::kBase,
                     Inputs({Module(kFirst, "First"), Module(kSecond, "Second")}), {kSpare, {}},
                     false);
}

ParsedVolume Spare(const std::vector<uint8_t> &Bytes) {
  return *ReadFlashImage(Bytes, Flash::kBase).Volumes[1].Parsed;
}

TEST(VolumeEdit, ReplaceInPlaceWhenItFitsElseElsewhereWithTheOldOneErased) {
  const Flash Image = PlatformFlash();
  const EditResult Two = TwoInTheSpareVolume(Image);
  const ParsedVolume Before = Spare(Two.Image);
  const VolumeFile First = Named(Before, kFirst);

  // A name one letter shorter: the file is 4 bytes smaller, lies where the old one did.
  const EditResult Same =
      InsertFiles("flash.bin", Two.Image, Flash::kBase, Inputs({Module(kFirst, "Firs")}), {}, true);
  EXPECT_NE(Same.Log[0].find("replaced in place"), std::string::npos) << Same.Log[0];
  const ParsedVolume InPlace = Spare(Same.Image);
  EXPECT_EQ(Named(InPlace, kFirst).Offset, First.Offset);
  EXPECT_EQ(Named(InPlace, kFirst).Name, "Firs");
  ExpectRunsInPlace(std::span(Same.Image).subspan(Flash::kSpareAt, 0x8000), Named(InPlace, kFirst),
                    Flash::kBase + Flash::kSpareAt);
  ExpectChangedOnlyIn(Two.Image, Same.Image, Flash::kSpareAt + First.Offset,
                      Flash::kSpareAt + AlignUp(First.Offset + First.File.Size));

  // A much longer name does not fit before the second file (nor in the pad file in front of
  // it): the new one goes into the free space, and the old one's space becomes a pad file of
  // erased data; nothing else changes.
  const std::string Long(80, 'L');
  const EditResult Moved = InsertFiles("flash.bin", Two.Image, Flash::kBase,
                                       Inputs({Module(kFirst, Long.c_str())}), {}, true);
  EXPECT_NE(Moved.Log[0].find("replaced elsewhere (the old one erased)"), std::string::npos)
      << Moved.Log[0];
  const ParsedVolume Elsewhere = Spare(Moved.Image);
  EXPECT_GT(Named(Elsewhere, kFirst).Offset, Named(Elsewhere, kSecond).Offset);
  const auto Freed =
      std::find_if(Elsewhere.Files.begin(), Elsewhere.Files.end(),
                   [&](const VolumeFile &File) { return File.Offset == First.Offset; });
  ASSERT_NE(Freed, Elsewhere.Files.end());
  EXPECT_EQ(Freed->File.Type, FV_FILETYPE_PAD);
  EXPECT_EQ(Freed->File.Size, AlignUp(First.File.Size));
  ExpectChangedOnlyIn(Two.Image, Moved.Image, Flash::kSpareAt + First.Offset,
                      Flash::kSpareAt + Elsewhere.FreeOffset);
  ExpectChangedOnlyIn(std::span(Two.Image).first(Flash::kSpareAt + Before.FreeOffset),
                      std::span(Moved.Image).first(Flash::kSpareAt + Before.FreeOffset),
                      Flash::kSpareAt + First.Offset,
                      Flash::kSpareAt + First.Offset + AlignUp(First.File.Size));
}

// The last file before the free space may grow in place: the erased space right behind it is
// the volume's free space, which the new file takes as far as it needs.
TEST(VolumeEdit, ReplaceOfTheLastFileGrowsInPlaceIntoTheFreeSpace) {
  const EditResult Two = TwoInTheSpareVolume(PlatformFlash());
  const ParsedVolume Before = Spare(Two.Image);
  const VolumeFile Last = Named(Before, kSecond);
  ASSERT_EQ(AlignUp(Last.Offset + Last.File.Size), Before.FreeOffset);
  const std::string Long(80, 'L');
  const EditResult Grown = InsertFiles("flash.bin", Two.Image, Flash::kBase,
                                       Inputs({Module(kSecond, Long.c_str())}), {}, true);
  EXPECT_NE(Grown.Log[0].find("replaced in place"), std::string::npos) << Grown.Log[0];
  const ParsedVolume After = Spare(Grown.Image);
  const VolumeFile &New = Named(After, kSecond);
  EXPECT_EQ(New.Offset, Last.Offset);
  EXPECT_GT(New.File.Size, Last.File.Size);
  EXPECT_EQ(After.FreeOffset, AlignUp(New.Offset + New.File.Size));
  ExpectRunsInPlace(std::span(Grown.Image).subspan(Flash::kSpareAt, 0x8000), New,
                    Flash::kBase + Flash::kSpareAt);
  ExpectChangedOnlyIn(Two.Image, Grown.Image, Flash::kSpareAt + Last.Offset,
                      Flash::kSpareAt + After.FreeOffset);
}

TEST(VolumeEdit, RemoveMarksDeletedOrErasesAndReclaims) {
  const Flash Image = PlatformFlash();
  const EditResult Two = TwoInTheSpareVolume(Image);
  const ParsedVolume Before = Spare(Two.Image);
  const VolumeFile First = Named(Before, kFirst);

  // Marked deleted: one state bit programmed, nothing else.
  const EditResult Marked =
      RemoveFiles("flash.bin", Two.Image, Flash::kBase, {{kFirst}}, {}, false);
  ExpectChangedOnlyIn(Two.Image, Marked.Image, State(First), State(First) + 1);
  EXPECT_EQ(Marked.Image[State(First)], 0xE8);

  // Erased in the middle: a pad file of erased data, which the next insert reuses.
  const EditResult Hole = RemoveFiles("flash.bin", Two.Image, Flash::kBase, {{kFirst}}, {}, true);
  const ParsedVolume WithHole = Spare(Hole.Image);
  EXPECT_EQ(WithHole.Files.size(), Before.Files.size());
  EXPECT_EQ(WithHole.FreeOffset, Before.FreeOffset);
  const EditResult Again = InsertFiles("flash.bin", Hole.Image, Flash::kBase,
                                       Inputs({Module(kFirst, "First")}), {kSpare, {}}, false);
  EXPECT_EQ(Again.Image, Two.Image);

  // Erased at the end: the free space grows back to where it was before the two files.
  const EditResult Last =
      RemoveFiles("flash.bin", Two.Image, Flash::kBase, {{kSecond, kFirst}}, {}, true);
  EXPECT_EQ(Last.Image, Image.Bytes);

  // A name no volume holds.
  EXPECT_THROW(RemoveFiles("flash.bin", Image.Bytes, Flash::kBase, {{kFirst}}, {}, false),
               FormatError);
}

// A PE32 image whose file layout is its memory layout runs in place too: its ImageBase becomes
// the address of its first byte in flash, every relocation moved by as much.
TEST(VolumeEdit, Pe32ImageIsRebasedToRunWhereItLies) {
  const auto Pe = RelocatedPeim();
  const auto File = BuildFile(kFirst, FV_FILETYPE_PEIM, std::vector<Section>{{SECTION_PE32, Pe}});
  const EditResult Edited = InsertFiles("flash.bin", PlatformFlash().Bytes, Flash::kBase,
                                        Inputs({File}), {kSpare, {}}, false);
  const VolumeFile Placed = Named(Spare(Edited.Image), kFirst);
  const size_t At =
      Flash::kSpareAt + Placed.Offset + Placed.File.Sections[0].Offset + SECTION_HEADER_SIZE;
  const uint64_t Address = Flash::kBase + At;
  const auto InFlash = std::span<const uint8_t>(Edited.Image).subspan(At, Pe.size());
  EXPECT_EQ(ParsePe(InFlash).ImageBase, Address);
  for (const LoadedSection &Loaded : LoadPe(Pe, static_cast<uint32_t>(Address))) {
    EXPECT_TRUE(std::equal(Loaded.Bytes.begin(), Loaded.Bytes.end(), InFlash.begin() + Loaded.Rva))
        << "section at RVA 0x" << std::hex << Loaded.Rva;
  }
}

// A linker that marks an image "relocations stripped" promises that nothing in it may be moved,
// even when a relocation directory was left behind: such an image is refused, not rebased by
// the directory its own header disowns.
TEST(VolumeEdit, Pe32MarkedRelocationsStrippedIsRefusedDespiteItsDirectory) {
  auto Pe = RelocatedPeim();
  ASSERT_NE(ParsePe(Pe).Directory(PE_DIRECTORY_BASERELOC).Size, 0u);
  fixture::Put(Pe, fixture::kCoff + 18, 0x0103, 2);  // executable, 32-bit, relocations stripped
  const auto File = BuildFile(kFirst, FV_FILETYPE_PEIM, std::vector<Section>{{SECTION_PE32, Pe}});
  const std::string Error = InsertError(PlatformFlash().Bytes, Inputs({File}), {kSpare, {}});
  EXPECT_NE(Error.find("has no relocations: it cannot be rebased"), std::string::npos) << Error;
}

}  // namespace
}  // namespace ffspack
