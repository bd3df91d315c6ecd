// The packer's check of a PE32 image: what makes an image unfit to be a PEI module, found in a
// small hand-built image, and a parser that stays inside the bytes it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"

namespace flash {
namespace {

// A PE32 image of one code section, as lld-link lays it out with /filealign:32 /align:32:
// headers up to 0x200, .text at RVA and file offset 0x200 (32 bytes), entry at its start.
constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOptional = kCoff + 20, kSection = kOptional + 224;

void Put16(std::vector<uint8_t> &Bytes, size_t At, uint32_t Value) {
  Bytes[At] = static_cast<uint8_t>(Value);
  Bytes[At + 1] = static_cast<uint8_t>(Value >> 8);
}
void Put32(std::vector<uint8_t> &Bytes, size_t At, uint32_t Value) {
  Put16(Bytes, At, Value & 0xFFFF);
  Put16(Bytes, At + 2, Value >> 16);
}

std::vector<uint8_t> MinimalPeim() {
  std::vector<uint8_t> Bytes(0x220, 0);
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  Put32(Bytes, 0x3C, kPe);
  Put32(Bytes, kPe, 0x00004550);           // "PE\0\0"
  Put16(Bytes, kCoff + 0, 0x014C);         // machine i386
  Put16(Bytes, kCoff + 2, 1);              // one section
  Put16(Bytes, kCoff + 16, 224);           // optional header size
  Put16(Bytes, kCoff + 18, 0x0102);        // executable, 32-bit
  Put16(Bytes, kOptional + 0, 0x010B);     // PE32
  Put32(Bytes, kOptional + 16, 0x200);     // entry
  Put32(Bytes, kOptional + 28, 0x400000);  // image base
  Put32(Bytes, kOptional + 32, 32);        // section alignment
  Put32(Bytes, kOptional + 36, 32);        // file alignment
  Put32(Bytes, kOptional + 56, 0x220);     // size of image
  Put32(Bytes, kOptional + 60, 0x200);     // size of headers
  Put16(Bytes, kOptional + 68, 11);        // EFI boot service driver
  Put32(Bytes, kOptional + 92, 16);        // data directories
  std::copy_n(".text", 5, Bytes.begin() + kSection);
  Put32(Bytes, kSection + 8, 0x20);         // virtual size
  Put32(Bytes, kSection + 12, 0x200);       // RVA
  Put32(Bytes, kSection + 16, 0x20);        // raw size
  Put32(Bytes, kSection + 20, 0x200);       // raw offset
  Put32(Bytes, kSection + 36, 0x60000020);  // code, execute, read
  return Bytes;
}

TEST(PeimCheck, AcceptsTheMinimalImage) {
  const PeImage Image = ParsePe(MinimalPeim());
  EXPECT_EQ(Image.Sections.size(), 1u);
  EXPECT_EQ(Image.Sections[0].Name, ".text");
  EXPECT_TRUE(PeimProblems(Image).empty());
}

TEST(PeimCheck, NamesEachReasonAnImageCannotBeAPeim) {
  const size_t Directories = kOptional + 96;
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Damage;
    const char *Problem;
  };
  const Case kCases[] = {
      {"x64 machine", [](auto &B) { Put16(B, kCoff, 0x8664); }, "not i386"},
      {"EFI application", [](auto &B) { Put16(B, kOptional + 68, 10); }, "subsystem 10"},
      {"import table", [&](auto &B) { Put32(B, Directories + 1 * 8 + 4, 40); }, "imports"},
      {"import address table", [&](auto &B) { Put32(B, Directories + 12 * 8 + 4, 8); }, "imports"},
      {"relocations stripped", [](auto &B) { Put16(B, kCoff + 18, 0x0103); }, "stripped"},
      {"writable .text", [](auto &B) { Put32(B, kSection + 36, 0xE0000020); }, "writable"},
      {"entry outside code", [](auto &B) { Put32(B, kOptional + 16, 0x10); }, "entry point"},
      {"entry in non-code section", [](auto &B) { Put32(B, kSection + 36, 0x40000040); },
       "entry point"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    auto Bytes = MinimalPeim();
    Row.Damage(Bytes);
    const auto Problems = PeimProblems(ParsePe(Bytes));
    ASSERT_EQ(Problems.size(), 1u);
    EXPECT_NE(Problems[0].find(Row.Problem), std::string::npos) << Problems[0];
  }
}

// The minimal image with a base relocation directory inside .text: one block for page 0x200,
// one HIGHLOW entry at offset 4 and one padding entry.
constexpr size_t kRelocations = kOptional + 96 + 5 * 8, kBlock = 0x210;
std::vector<uint8_t> RelocatedPeim() {
  auto Bytes = MinimalPeim();
  Put32(Bytes, kRelocations, 0x210);  // directory RVA (file offset: .text at 0x200 both)
  Put32(Bytes, kRelocations + 4, 12);
  Put32(Bytes, kBlock, 0x200);   // page RVA
  Put32(Bytes, kBlock + 4, 12);  // block size
  Put16(Bytes, kBlock + 8, 0x3004);
  Put16(Bytes, kBlock + 10, 0x0000);
  return Bytes;
}

TEST(PeimCheck, WalksTheBaseRelocations) {
  const PeImage Image = ParsePe(RelocatedPeim());
  EXPECT_EQ(Image.Relocations.Blocks, 1u);
  EXPECT_EQ(Image.Relocations.Entries, 1u);
  EXPECT_TRUE(PeimProblems(Image).empty());
}

// A loader trusts these fields to place and relocate the image; each fault makes it write
// outside the image or misplace a section.
TEST(PeimCheck, RefusesLayoutsAndRelocationsALoaderCannotFollow) {
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Damage;
    const char *Problem;
  };
  const Case kCases[] = {
      {"directory beyond SizeOfImage", [](auto &B) { Put32(B, kRelocations, 0x218); },
       "lies outside the image"},
      {"directory in no section's data", [](auto &B) { Put32(B, kRelocations, 0x100); },
       "outside the sections' data"},
      {"block overruns the directory", [](auto &B) { Put32(B, kBlock + 4, 16); }, "overruns"},
      {"block shorter than its header", [](auto &B) { Put32(B, kBlock + 4, 4); }, "overruns"},
      {"block of size 0 (a loader would loop)", [](auto &B) { Put32(B, kBlock + 4, 0); },
       "overruns"},
      {"directory ends inside a block header", [](auto &B) { Put32(B, kRelocations + 4, 14); },
       "overruns"},
      {"relocated address outside the image", [](auto &B) { Put16(B, kBlock + 8, 0x3FFF); },
       "RVA 0x11FF lies outside"},
      {"SizeOfImage 0", [](auto &B) { Put32(B, kOptional + 56, 0); }, "SizeOfImage is 0"},
      {"section alignment 0", [](auto &B) { Put32(B, kOptional + 32, 0); }, "power of two"},
      {"file alignment 0", [](auto &B) { Put32(B, kOptional + 36, 0); }, "power of two"},
      {"section alignment not a power of two", [](auto &B) { Put32(B, kOptional + 32, 48); },
       "power of two"},
      {"file alignment above the section alignment", [](auto &B) { Put32(B, kOptional + 36, 64); },
       "larger than the section alignment"},
      {"SizeOfImage not a multiple of the alignment",
       [](auto &B) { Put32(B, kOptional + 56, 0x221); }, "not a multiple"},
      {"section beyond SizeOfImage", [](auto &B) { Put32(B, kOptional + 56, 0x200); },
       "beyond SizeOfImage"},
      {"SizeOfHeaders beyond SizeOfImage", [](auto &B) { Put32(B, kOptional + 60, 0x400); },
       "SizeOfHeaders"},
      {"section RVA not aligned", [](auto &B) { Put32(B, kSection + 12, 0x1F0); }, "not aligned"},
  };
  for (const Case &Row : kCases) {
    SCOPED_TRACE(Row.Name);
    auto Bytes = RelocatedPeim();
    Row.Damage(Bytes);
    const auto Problems = PeimProblems(ParsePe(Bytes));
    EXPECT_TRUE(std::any_of(Problems.begin(), Problems.end(), [&](const std::string &P) {
      return P.find(Row.Problem) != P.npos;
    })) << (Problems.empty() ? "no problem" : Problems[0]);
  }
}

TEST(PeimCheck, ParserRefusesEveryTruncationAndForeignHeaders) {
  const auto Bytes = MinimalPeim();
  for (size_t Length = 0; Length < Bytes.size(); Length++) {
    EXPECT_THROW(ParsePe(std::span(Bytes).first(Length)), FormatError) << "length " << Length;
  }
  // "PE\0\0", every byte of it.
  for (size_t Byte = 0; Byte < 4; Byte++) {
    auto Foreign = Bytes;
    Foreign[kPe + Byte] ^= 0x01;
    EXPECT_THROW(ParsePe(Foreign), FormatError) << "signature byte " << Byte;
  }
  // PE32+ (an x64 driver) is read, with the 64-bit ImageBase where PE32 has BaseOfData, and is
  // no PEI module; any other magic is no image at all.
  auto Pe32Plus = Bytes;
  Put16(Pe32Plus, kOptional, 0x020B);
  Put32(Pe32Plus, kOptional + 24, 0x00400000);
  Put32(Pe32Plus, kOptional + 28, 0x00000001);
  const PeImage Plus = ParsePe(Pe32Plus);
  EXPECT_EQ(Plus.ImageBase, 0x100400000u);
  const auto Problems = PeimProblems(Plus);
  EXPECT_TRUE(std::any_of(Problems.begin(), Problems.end(), [](const std::string &Problem) {
    return Problem.find("is not PE32") != std::string::npos;
  }));
  auto Rom = Bytes;
  Put16(Rom, kOptional, 0x0107);
  EXPECT_THROW(ParsePe(Rom), FormatError);
  auto FarHeader = Bytes;
  Put32(FarHeader, 0x3C, 0xFFFFFFF0);
  EXPECT_THROW(ParsePe(FarHeader), FormatError);
}

}  // namespace
}  // namespace flash
