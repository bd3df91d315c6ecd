// The packer's check of a PE32 image: what makes an image unfit to be a PEI module, found in a
// small hand-built image, and a parser that stays inside the bytes it is given.
#include <gtest/gtest.h>

#include <functional>

#include "Ffs.h"
#include "PeImage.h"

namespace ffspack {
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

TEST(PeimCheck, ParserRefusesEveryTruncationAndForeignHeaders) {
  const auto Bytes = MinimalPeim();
  for (size_t Length = 0; Length < Bytes.size(); Length++) {
    EXPECT_THROW(ParsePe(std::span(Bytes).first(Length)), FormatError) << "length " << Length;
  }
  auto Pe32Plus = Bytes;
  Put16(Pe32Plus, kOptional, 0x020B);
  EXPECT_THROW(ParsePe(Pe32Plus), FormatError);
  auto FarHeader = Bytes;
  Put32(FarHeader, 0x3C, 0xFFFFFFF0);
  EXPECT_THROW(ParsePe(FarHeader), FormatError);
}

}  // namespace
}  // namespace ffspack
