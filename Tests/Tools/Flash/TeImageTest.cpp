// The TE form of a PE32 image: its header, that it runs in place once rebased (the code at
// each RVA is byte for byte what a PE32 loader makes of the image at the same base), and
// what the converter and the rebase refuse.
#include <gtest/gtest.h>

#include <functional>

#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Te.h"

namespace flash {
namespace {

using namespace fixture;

TEST(TeImage, HeaderReplacesThePeHeadersAndTheRestFollowsUnchanged) {
  const auto Pe = RelocatedPeim();
  const auto Te = ConvertToTe(Pe);
  // The header, one section header (.reloc folded into .text, which grows to its end), then
  // the sections' data: the zero padding between the section table and the first section
  // (0x1C8..0x200) is stripped with the headers.
  constexpr size_t kSectionTable = 40;
  ASSERT_EQ(Te.size(), TE_HEADER_SIZE + kSectionTable + (Pe.size() - kText));
  EXPECT_EQ(Te[0], 'V');
  EXPECT_EQ(Te[1], 'Z');
  EXPECT_TRUE(std::equal(Te.begin() + TE_HEADER_SIZE, Te.begin() + TE_HEADER_SIZE + 8,
                         Pe.begin() + kTable));  // the name
  EXPECT_TRUE(std::equal(Te.begin() + TE_HEADER_SIZE + 12, Te.begin() + TE_HEADER_SIZE + 16,
                         Pe.begin() + kTable + 12));  // the RVA
  EXPECT_TRUE(std::equal(Te.begin() + TE_HEADER_SIZE + 20, Te.begin() + TE_HEADER_SIZE + 40,
                         Pe.begin() + kTable + 20));  // file offset to the flags
  EXPECT_TRUE(
      std::equal(Te.begin() + TE_HEADER_SIZE + kSectionTable, Te.end(), Pe.begin() + kText));

  const TeImage Image = ParseTe(Te);
  EXPECT_EQ(Image.Machine, 0x014C);
  EXPECT_EQ(Image.Subsystem, 11);
  EXPECT_EQ(Image.StrippedSize, kText - kSectionTable);
  EXPECT_EQ(Image.TeOffset(kText), TE_HEADER_SIZE + kSectionTable);
  EXPECT_EQ(Image.EntryRva, kText + 4);
  EXPECT_EQ(Image.BaseOfCode, kText);
  EXPECT_EQ(Image.ImageBase, kImageBase);
  EXPECT_EQ(Image.Relocations.Rva, kReloc);
  EXPECT_EQ(Image.Relocations.Size, 16u);
  EXPECT_EQ(Image.Debug.Size, 0u);
  ASSERT_EQ(Image.Sections.size(), 1u);
  EXPECT_EQ(Image.Sections[0].Name, ".text");
  EXPECT_EQ(Image.Sections[0].VirtualSize, kTextSize + kRelocSize);
  EXPECT_EQ(Image.Sections[0].RawSize, kTextSize + kRelocSize);
  EXPECT_EQ(Image.Sections[0].Characteristics, 0x60000020u);
  EXPECT_TRUE(TeProblems(Image).empty());
}

// The relocation section stays a section of its own where folding it would change what the
// image holds: a gap before it, a writable section before it, or relocation data elsewhere.
TEST(TeImage, RelocationSectionStaysWhereItCannotJoinTheSectionBefore) {
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Change;
  };
  const Case kCases[] = {
      {".text ends before .reloc",
       [](auto &B) {
         Put(B, kTable + 8, kTextSize - 4, 4);
         Put(B, kTable + 16, kTextSize - 4, 4);
       }},
      {"the section before is writable", [](auto &B) { Put(B, kTable + 36, 0xE0000020, 4); }},
      {"directory outside .reloc", [](auto &B) { Put(B, kOptional + 96 + 5 * 8, kText, 4); }},
      {"last section not named .reloc", [](auto &B) { B[kTable + 40 + 1] = 'd'; }},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    auto Pe = RelocatedPeim();
    Row.Change(Pe);
    const auto Te = ConvertToTe(Pe);
    EXPECT_EQ(ParseTe(Te).Sections.size(), 2u);
    EXPECT_TRUE(std::equal(Te.begin() + TE_HEADER_SIZE, Te.begin() + TE_HEADER_SIZE + 80,
                           Pe.begin() + kTable));
  }
}

TEST(TeImage, RebasedInPlaceGivesTheCodeOfThePeLoadedThere) {
  const auto Pe = RelocatedPeim();
  const auto Te = ConvertToTe(Pe);
  // Header addresses: the one that needs no move, flash just below 4 GiB, low memory (a
  // delta that wraps), and an image base of 0.
  const uint32_t Stripped = ParseTe(Te).StrippedSize;
  for (uint64_t Header : {uint64_t{kImageBase + Stripped - 40}, uint64_t{0xFFFC00A8},
                          uint64_t{0x1000}, uint64_t{Stripped - 40}}) {
    SCOPED_TRACE(Header);
    const uint64_t Base = ParseTe(Te).InPlaceImageBase(Header);
    const RebasedTe Rebased = RebaseTe(Te, Base);
    EXPECT_EQ(Rebased.Relocations, 2u);
    EXPECT_EQ(ParseTe(Rebased.Bytes).ImageBase, Base);
    const auto Loaded = LoadPe(Pe, static_cast<uint32_t>(Base));
    EXPECT_EQ(InPlaceSections(Rebased.Bytes, Loaded), Loaded);
    EXPECT_EQ(Get32(&Rebased.Bytes[kFixups[1] - Stripped + 40]), Base + kText + 0x3C);
  }
}

// One rule on both sides: the converter refuses a PE32 image whose section cannot run in
// place, and the reader refuses a TE image read back with the same section header.
TEST(TeImage, ConverterAndReaderRefuseImagesThatCannotRunInPlace) {
  struct Case {
    const char *Name;
    size_t Field;  // in the .text section header
    uint32_t Value;
    const char *Error;
  };
  const Case kCases[] = {
      {"file offset is not the RVA", 20, kText + 0x20, "not its memory layout"},
      {"virtual size beyond the file data", 8, 0x80, "cannot run in place"},
  };
  const auto Expect = [](const std::function<void()> &Read, const char *Error) {
    try {
      Read();
      ADD_FAILURE() << "accepted";
    } catch (const FormatError &Refused) {
      EXPECT_NE(std::string(Refused.what()).find(Error), std::string::npos) << Refused.what();
    }
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    auto Pe = RelocatedPeim();
    auto Te = ConvertToTe(Pe);
    Put(Pe, kTable + Row.Field, Row.Value, 4);
    Put(Te, TE_HEADER_SIZE + Row.Field, Row.Value, 4);
    Expect([&] { ConvertToTe(Pe); }, Row.Error);
    Expect([&] { ParseTe(Te); }, Row.Error);
  }
}

TEST(TeImage, RebaseRefusesRelocationsOutsideTheImageAndUnknownKinds) {
  const auto Te = ConvertToTe(RelocatedPeim());
  const size_t Reloc = ParseTe(Te).TeOffset(kReloc);  // the relocation blocks in the TE file
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Damage;
    uint64_t Base;
  };
  const Case kCases[] = {
      {"directory past the sections", [](auto &B) { PutLe(&B[24], 0x300, 4); }, 0x10000},
      {"directory past the section's end", [](auto &B) { PutLe(&B[28], 0x40, 4); }, 0x10000},
      {"block shorter than its header", [&](auto &B) { PutLe(&B[Reloc + 4], 6, 4); }, 0x10000},
      {"block past the directory", [&](auto &B) { PutLe(&B[Reloc + 4], 24, 4); }, 0x10000},
      {"DIR64 entry", [&](auto &B) { PutLe(&B[Reloc + 8], 0xA210, 2); }, 0x10000},
      {"target past the sections", [&](auto &B) { PutLe(&B[Reloc], 0x1000, 4); }, 0x10000},
      {"target in the headers", [&](auto &B) { PutLe(&B[Reloc + 8], 0x3010, 2); }, 0x10000},
      {"image beyond 4 GiB", [](auto &) {}, 0xFFFFFF00},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    auto Damaged = Te;
    Row.Damage(Damaged);
    EXPECT_THROW(RebaseTe(Damaged, Row.Base), FormatError);
  }
}

TEST(TeImage, ReaderRefusesEveryTruncationAndForeignBytes) {
  const auto Te = ConvertToTe(RelocatedPeim());
  for (size_t Length = 0; Length < Te.size(); Length++) {
    EXPECT_THROW(ParseTe(std::span(Te).first(Length)), FormatError) << "length " << Length;
  }
  auto Foreign = Te;
  Foreign[0] = 'M';
  EXPECT_THROW(ParseTe(Foreign), FormatError);
  auto Understripped = Te;
  PutLe(&Understripped[6], 39, 2);
  EXPECT_THROW(ParseTe(Understripped), FormatError);
}

}  // namespace
}  // namespace flash
