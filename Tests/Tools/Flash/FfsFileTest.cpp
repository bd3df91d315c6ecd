// FFS files as the packer writes them: checksums, size fields, section alignment, the
// dependency expression and the user-interface name, and a reader that refuses damage.
#include <gtest/gtest.h>

#include <numeric>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Guid.h"

namespace flash {
namespace {

constexpr Guid kName = {0x62, 0xFB, 0xFA, 0x12, 0xDB, 0xCA, 0xF6, 0x40,
                        0xAF, 0x37, 0x75, 0xF7, 0x09, 0x86, 0x56, 0x6E};

std::vector<uint8_t> Payload(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  std::iota(Bytes.begin(), Bytes.end(), uint8_t{0x41});
  return Bytes;
}

uint8_t Sum(const std::vector<uint8_t> &Bytes, size_t First, size_t Last) {
  return static_cast<uint8_t>(std::accumulate(Bytes.begin() + First, Bytes.begin() + Last, 0u));
}

TEST(GuidText, ParsesRegistryFormIntoFileByteOrder) {
  // 9CA93627-B65B-4324-A202-C0B461764543: Data1..Data3 little-endian, Data4 as written.
  const Guid Expected = {0x27, 0x36, 0xA9, 0x9C, 0x5B, 0xB6, 0x24, 0x43,
                         0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43};
  EXPECT_EQ(ParseGuid("9CA93627-B65B-4324-A202-C0B461764543"), Expected);
  EXPECT_EQ(ParseGuid("9ca93627-b65b-4324-a202-c0b461764543"), Expected);
  EXPECT_EQ(FormatGuid(Expected), "9CA93627-B65B-4324-A202-C0B461764543");
  for (const char *Bad :
       {"", "9CA93627-B65B-4324-A202-C0B46176454", "9CA93627-B65B-4324-A202-C0B4617645433",
        "9CA93627B-65B-4324-A202-C0B461764543", "9CA93627-B65B-4324-A202-C0B46176454G",
        "{9CA93627-B65B-4324-A202-C0B4617645}"}) {
    EXPECT_FALSE(ParseGuid(Bad)) << Bad;
  }
}

// Payload sizes 1 to 8 give every remainder modulo 4 between sections.
TEST(FfsBuild, ChecksumsSizesAndAlignmentForEveryPadding) {
  for (size_t First = 1; First <= 8; First++) {
    SCOPED_TRACE(First);
    const std::vector<Section> Sections = {{SECTION_PE32, Payload(First)},
                                           {SECTION_USER_INTERFACE, Payload(3)}};
    const auto File = BuildFile(kName, FV_FILETYPE_PEIM, Sections);

    EXPECT_TRUE(std::equal(kName.begin(), kName.end(), File.begin()));
    EXPECT_EQ(File[FILE_TYPE_OFFSET], FV_FILETYPE_PEIM);
    EXPECT_EQ(File[FILE_STATE_OFFSET], FILE_STATE_VALID);
    EXPECT_EQ(File[FILE_ATTRIBUTES_OFFSET], FFS_ATTRIB_CHECKSUM);
    // Size field: the whole file, little-endian, 24 bits.
    EXPECT_EQ(File[20] | File[21] << 8 | File[22] << 16, static_cast<int>(File.size()));
    // The header sums to zero with the data checksum and State taken as zero; the data and
    // its checksum byte sum to zero.
    EXPECT_EQ(static_cast<uint8_t>(Sum(File, 0, FILE_HEADER_SIZE) -
                                   File[FILE_DATA_CHECKSUM_OFFSET] - File[FILE_STATE_OFFSET]),
              0);
    EXPECT_EQ(static_cast<uint8_t>(Sum(File, FILE_HEADER_SIZE, File.size()) +
                                   File[FILE_DATA_CHECKSUM_OFFSET]),
              0);
    // First section right after the header; the second on the next 4-byte boundary, the gap
    // zero-filled; the file ends with the last section.
    const size_t Second = (FILE_HEADER_SIZE + 4 + First + 3) / 4 * 4;
    EXPECT_EQ(File[FILE_HEADER_SIZE + 3], SECTION_PE32);
    EXPECT_EQ(File[FILE_HEADER_SIZE], 4 + First);
    for (size_t Pad = FILE_HEADER_SIZE + 4 + First; Pad < Second; Pad++) {
      EXPECT_EQ(File[Pad], 0) << "pad byte " << Pad;
    }
    EXPECT_EQ(File[Second + 3], SECTION_USER_INTERFACE);
    EXPECT_EQ(File.size(), Second + 4 + 3);

    const ParsedFile Parsed = ParseFile(File);
    ASSERT_EQ(Parsed.Sections.size(), 2u);
    EXPECT_EQ(Parsed.Sections[1].Offset, Second);
  }
}

TEST(FfsBuild, DependencyAndNameSections) {
  const Guid Smbus = *ParseGuid("9CA93627-B65B-4324-A202-C0B461764543");
  const Guid Variable = *ParseGuid("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4");
  const Guid Both[] = {Smbus, Variable};
  std::vector<uint8_t> Expected = {DEPEX_PUSH};
  Expected.insert(Expected.end(), Smbus.begin(), Smbus.end());
  Expected.push_back(DEPEX_PUSH);
  Expected.insert(Expected.end(), Variable.begin(), Variable.end());
  Expected.insert(Expected.end(), {DEPEX_AND, DEPEX_END});
  EXPECT_EQ(DepexAllOf(Both), Expected);
  EXPECT_EQ(DepexAllOf(std::span<const Guid>(Both, 1)).size(), 1u + 16 + 1);
  EXPECT_EQ(DepexAllOf({}), (std::vector<uint8_t>{DEPEX_TRUE, DEPEX_END}));

  EXPECT_EQ(UserInterfaceName("Ab"), (std::vector<uint8_t>{'A', 0, 'b', 0, 0, 0}));
  EXPECT_THROW(UserInterfaceName("tab\there"), FormatError);
}

// Every byte that a checksum covers is checked: a flipped bit anywhere but in State (which a
// volume changes as the file's life goes on) makes the reader refuse the file, and so does
// every truncation.
TEST(FfsParse, RefusesEveryDamagedByteAndEveryTruncation) {
  const std::vector<Section> Sections = {{SECTION_PEI_DEPEX, {DEPEX_TRUE, DEPEX_END}},
                                         {SECTION_PE32, Payload(9)},
                                         {SECTION_USER_INTERFACE, UserInterfaceName("M")}};
  const auto File = BuildFile(kName, FV_FILETYPE_PEIM, Sections);
  ASSERT_NO_THROW(ParseFile(File));
  for (size_t At = 0; At < File.size(); At++) {
    if (At == FILE_STATE_OFFSET) {
      continue;
    }
    auto Damaged = File;
    Damaged[At] ^= 0x10;
    EXPECT_THROW(ParseFile(Damaged), FormatError) << "byte " << At;
  }
  for (size_t Length = 0; Length < File.size(); Length++) {
    EXPECT_THROW(ParseFile(std::span(File).first(Length)), FormatError) << "length " << Length;
  }
}

TEST(FfsBuild, RefusesAFileBeyondTheSizeField) {
  const std::vector<Section> Sections = {{SECTION_PE32, std::vector<uint8_t>(FILE_MAX_SIZE)}};
  EXPECT_THROW(BuildFile(kName, FV_FILETYPE_PEIM, Sections), FormatError);
}

}  // namespace
}  // namespace flash
