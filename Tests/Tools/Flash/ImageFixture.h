// A small PE32 image with code that holds absolute addresses and the relocations that move
// them, laid out as lld-link does with /filealign:32 /align:32 (file layout = memory layout),
// and a reference loader: what a PE32 loader makes of an image placed at an address.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Volume.h"

namespace flash::fixture {

// DOS header with e_lfanew 0x40, so the section table (the TE form's StrippedSize) starts at
// 0x40 + 4 + 20 + 224 = 0x178, unlike the linker's 0x170: a different TE alignment case.
constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOptional = kCoff + 20, kTable = kOptional + 224;
constexpr uint32_t kImageBase = 0x400000;
constexpr uint32_t kText = 0x200, kTextSize = 0x40;
constexpr uint32_t kReloc = 0x240, kRelocSize = 0x20;
// Two absolute addresses in .text, one of them at an odd offset, and a padding entry.
constexpr uint32_t kFixups[] = {0x210, 0x233};

inline void Put(std::vector<uint8_t> &Bytes, size_t At, uint64_t Value, size_t Size) {
  PutLe(&Bytes[At], Value, Size);
}

inline void PutSection(std::vector<uint8_t> &Bytes, unsigned Index, const char *Name, uint32_t Rva,
                       uint32_t Size, uint32_t Flags) {
  const size_t At = kTable + Index * 40;
  std::copy_n(Name, std::char_traits<char>::length(Name), Bytes.begin() + At);
  Put(Bytes, At + 8, Size, 4);   // virtual size
  Put(Bytes, At + 12, Rva, 4);   // RVA
  Put(Bytes, At + 16, Size, 4);  // raw size
  Put(Bytes, At + 20, Rva, 4);   // file offset
  Put(Bytes, At + 36, Flags, 4);
}

inline std::vector<uint8_t> RelocatedPeim() {
  std::vector<uint8_t> Bytes(kReloc + kRelocSize, 0);
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  Put(Bytes, 0x3C, kPe, 4);
  Put(Bytes, kPe, 0x00004550, 4);  // "PE\0\0"
  Put(Bytes, kCoff + 0, 0x014C, 2);
  Put(Bytes, kCoff + 2, 2, 2);
  Put(Bytes, kCoff + 16, 224, 2);
  Put(Bytes, kCoff + 18, 0x0102, 2);
  Put(Bytes, kOptional + 0, 0x010B, 2);
  Put(Bytes, kOptional + 16, kText + 4, 4);  // entry
  Put(Bytes, kOptional + 20, kText, 4);      // base of code
  Put(Bytes, kOptional + 28, kImageBase, 4);
  Put(Bytes, kOptional + 32, 32, 4);
  Put(Bytes, kOptional + 36, 32, 4);
  Put(Bytes, kOptional + 56, kReloc + kRelocSize, 4);
  Put(Bytes, kOptional + 60, kText, 4);
  Put(Bytes, kOptional + 68, 11, 2);
  Put(Bytes, kOptional + 92, 16, 4);
  Put(Bytes, kOptional + 96 + 5 * 8, kReloc, 4);  // base relocation directory
  Put(Bytes, kOptional + 96 + 5 * 8 + 4, 16, 4);
  PutSection(Bytes, 0, ".text", kText, kTextSize, 0x60000020);
  PutSection(Bytes, 1, ".reloc", kReloc, kRelocSize, 0x42000040);
  for (uint32_t At = kText; At < kText + kTextSize; At++) {
    Bytes[At] = static_cast<uint8_t>(0x90 + At);
  }
  // The addresses the linker put there: ImageBase + an RVA inside .text.
  Put(Bytes, kFixups[0], kImageBase + kText + 0x20, 4);
  Put(Bytes, kFixups[1], kImageBase + kText + 0x3C, 4);
  // One block for the page at RVA 0: two HIGHLOW entries and an ABSOLUTE one padding it.
  Put(Bytes, kReloc, 0, 4);
  Put(Bytes, kReloc + 4, 16, 4);
  Put(Bytes, kReloc + 8, 0x3000 | kFixups[0], 2);
  Put(Bytes, kReloc + 10, 0x3000 | kFixups[1], 2);
  Put(Bytes, kReloc + 12, 0x0000, 2);
  Put(Bytes, kReloc + 14, 0x0000, 2);
  return Bytes;
}

struct LoadedSection {
  uint32_t Rva;
  std::vector<uint8_t> Bytes;
};

// The image as a PE32 loader leaves it at Base: each section copied to its RVA (no headers),
// every HIGHLOW relocation moved by Base - ImageBase. Written from the PE32 format alone, apart
// from the packer's code; it only reads images the tests trust.
inline std::vector<LoadedSection> LoadPe(std::span<const uint8_t> Pe, uint32_t Base) {
  const size_t Header = Get32(&Pe[0x3C]);
  const size_t Optional = Header + 24;
  const unsigned Count = Get16(&Pe[Header + 6]);
  const size_t Table = Optional + Get16(&Pe[Header + 20]);
  const uint32_t Delta = Base - Get32(&Pe[Optional + 28]);
  std::vector<uint8_t> Memory(Get32(&Pe[Optional + 56]), 0);
  std::vector<LoadedSection> Sections;
  for (unsigned Index = 0; Index < Count; Index++) {
    const uint8_t *At = &Pe[Table + Index * 40];
    const uint32_t Rva = Get32(At + 12), Raw = Get32(At + 16), Offset = Get32(At + 20);
    std::copy_n(&Pe[Offset], std::min(Raw, Get32(At + 8)), Memory.begin() + Rva);
    Sections.push_back({Rva, std::vector<uint8_t>(Get32(At + 8))});
  }
  const uint32_t RelocRva = Get32(&Pe[Optional + 96 + 5 * 8]);
  const uint32_t RelocSize = Get32(&Pe[Optional + 96 + 5 * 8 + 4]);
  for (uint32_t Block = 0; Block < RelocSize;) {
    const uint32_t Page = Get32(&Memory[RelocRva + Block]);
    const uint32_t Size = Get32(&Memory[RelocRva + Block + 4]);
    for (uint32_t Entry = 8; Entry < Size; Entry += 2) {
      const uint16_t Value = Get16(&Memory[RelocRva + Block + Entry]);
      if (Value >> 12 == 3) {
        uint8_t *Field = &Memory[Page + (Value & 0xFFF)];
        PutLe(Field, Get32(Field) + Delta, 4);
      } else if (Value >> 12 != 0) {
        throw std::runtime_error("relocation type the reference loader does not know");
      }
    }
    Block += Size;
  }
  for (LoadedSection &Section : Sections) {
    std::copy_n(Memory.begin() + Section.Rva, Section.Bytes.size(), Section.Bytes.begin());
  }
  return Sections;
}

// The bytes a TE image shows at each section's RVA when it lies at HeaderAddress and runs in
// place: RVA N is at HeaderAddress + N - StrippedSize + 40.
inline std::vector<LoadedSection> InPlaceSections(std::span<const uint8_t> Te,
                                                  const std::vector<LoadedSection> &Like) {
  const int64_t Bias = 40 - static_cast<int64_t>(Get16(&Te[6]));
  std::vector<LoadedSection> Sections;
  for (const LoadedSection &Section : Like) {
    if (Section.Rva + Bias < 40 || Section.Rva + Bias + Section.Bytes.size() > Te.size()) {
      throw std::runtime_error("section outside the TE image");
    }
    const auto First = Te.begin() + (Section.Rva + Bias);
    Sections.push_back(
        {Section.Rva, {First, First + static_cast<ptrdiff_t>(Section.Bytes.size())}});
  }
  return Sections;
}

inline bool operator==(const LoadedSection &A, const LoadedSection &B) {
  return A.Rva == B.Rva && A.Bytes == B.Bytes;
}

// A volume's header with another HeaderLength and block map, its checksum made right again so
// that only the field under test can be the reason for a refusal.
inline std::vector<uint8_t> Reheadered(std::vector<uint8_t> Bytes, uint16_t HeaderLength,
                                       const std::vector<BlockMapEntry> &Map) {
  PutLe(&Bytes[offsetof(FV_HEADER, HeaderLength)], HeaderLength, 2);
  for (size_t Index = 0; Index < Map.size(); Index++) {
    PutLe(&Bytes[FV_HEADER_FIXED_SIZE + 8 * Index], Map[Index].NumBlocks, 4);
    PutLe(&Bytes[FV_HEADER_FIXED_SIZE + 8 * Index + 4], Map[Index].Length, 4);
  }
  PutLe(&Bytes[offsetof(FV_HEADER, Checksum)], 0, 2);
  uint16_t Sum = 0;
  for (size_t At = 0; At + 1 < HeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&Bytes[At]));
  }
  PutLe(&Bytes[offsetof(FV_HEADER, Checksum)], static_cast<uint16_t>(0x10000 - Sum), 2);
  return Bytes;
}

}  // namespace flash::fixture
