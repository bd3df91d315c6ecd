#include "Tools/Flash/Te.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashAddress.h"

namespace flash {

namespace {

constexpr size_t SECTION_HEADER_BYTES = sizeof(TE_SECTION_HEADER);

// The TE file offset of Size bytes at Rva, when one section's data holds all of them.
std::optional<size_t> DataOffset(const TeImage &Image, uint32_t Rva, uint32_t Size) {
  for (const PeSection &Section : Image.Sections) {
    if (Rva >= Section.VirtualAddress && Rva - Section.VirtualAddress <= Section.RawSize &&
        Size <= Section.RawSize - (Rva - Section.VirtualAddress)) {
      return static_cast<size_t>(
          Image.TeOffset(Section.RawOffset + (Rva - Section.VirtualAddress)));
    }
  }
  return std::nullopt;
}

// In place, RVA N of the image is byte N + 40 - StrippedSize of the TE file: a section must
// lie in the file where it lies in memory, and its data must be all there (nothing would
// clear the rest). The rule of the conversion, and of the reader for a TE image read back.
void CheckRunsInPlace(const PeSection &Section) {
  if (Section.RawSize == 0 && Section.VirtualSize == 0) {
    return;
  }
  if (Section.RawOffset != Section.VirtualAddress) {
    throw FormatError(fmt::format(
        "section '{}' lies at file offset 0x{:X} but RVA 0x{:X}: its file layout is not its "
        "memory layout, so it cannot run in place",
        Section.Name, Section.RawOffset, Section.VirtualAddress));
  }
  if (Section.VirtualSize > Section.RawSize) {
    throw FormatError(fmt::format(
        "section '{}' needs {} bytes in memory but has {} in the file: it cannot run in place",
        Section.Name, Section.VirtualSize, Section.RawSize));
  }
}

// The relocation section goes into the section before it when it is the last section, holds
// the whole relocation directory and directly follows a read-only section in memory (and so in
// the file): that section grows to its end and its header is dropped. The directory then
// points into the grown section, where the rebase finds it as in any other.
bool FoldsRelocations(const PeImage &Image) {
  const std::vector<PeSection> &Sections = Image.Sections;
  const PeDirectory Relocations = Image.Directory(PE_DIRECTORY_BASERELOC);
  if (Sections.size() < 2 || Sections.back().Name != ".reloc" || Relocations.Size == 0) {
    return false;
  }
  const PeSection &Reloc = Sections.back();
  const PeSection &Before = Sections[Sections.size() - 2];
  return Relocations.Rva >= Reloc.VirtualAddress &&
         Relocations.Rva - Reloc.VirtualAddress <= Reloc.RawSize &&
         Relocations.Size <= Reloc.RawSize - (Relocations.Rva - Reloc.VirtualAddress) &&
         Before.RawSize != 0 && Before.VirtualAddress + Before.RawSize == Reloc.VirtualAddress &&
         (Before.Characteristics & SCN_MEM_WRITE) == 0;
}

}  // namespace

uint32_t TeImage::ImageEnd() const {
  uint32_t End = 0;
  for (const PeSection &Section : Sections) {
    End = std::max<uint32_t>(
        End, Section.VirtualAddress + std::max(Section.VirtualSize, Section.RawSize));
  }
  return End;
}

std::vector<uint8_t> ConvertToTe(std::span<const uint8_t> Pe) {
  const PeImage Image = ParsePe(Pe);
  const uint32_t Stripped = Image.SectionTableOffset;
  if (Stripped > 0xFFFF) {
    throw FormatError(
        fmt::format("headers of {} bytes do not fit the TE StrippedSize field", Stripped));
  }
  if (Image.Sections.size() > 0xFF) {
    throw FormatError(
        fmt::format("{} sections: a TE header counts at most 255", Image.Sections.size()));
  }
  const size_t TableEnd = Stripped + Image.Sections.size() * SECTION_HEADER_BYTES;
  for (const PeSection &Section : Image.Sections) {
    if (Section.RawSize == 0 && Section.VirtualSize == 0) {
      continue;
    }
    CheckRunsInPlace(Section);
    if (Section.RawOffset < TableEnd) {
      throw FormatError(fmt::format("section '{}' at file offset 0x{:X} overlaps the headers",
                                    Section.Name, Section.RawOffset));
    }
  }

  // What lies between the section table and the first section's data is header padding
  // (lld-link reserves room for one section header more than it writes): when it is all zero
  // it goes too, and StrippedSize grows by as much, so the data keeps its RVAs.
  size_t FirstData = Pe.size();
  for (const PeSection &Section : Image.Sections) {
    if (Section.RawSize != 0) {
      FirstData = std::min<size_t>(FirstData, Section.RawOffset);
    }
  }
  // The section table lies inside the file (ParsePe), so the stripped part does too. A folded
  // relocation section leaves one header fewer, and StrippedSize grows by the 40 bytes so
  // that the data after the table keeps its RVAs.
  std::vector<uint8_t> Table(Pe.begin() + Stripped, Pe.begin() + TableEnd);
  const size_t Folded =
      FoldsRelocations(Image) && Stripped + SECTION_HEADER_BYTES <= 0xFFFF ? 1 : 0;
  if (Folded != 0) {
    const PeSection &Reloc = Image.Sections.back();
    const PeSection &Before = Image.Sections[Image.Sections.size() - 2];
    const uint32_t Size = Reloc.VirtualAddress + Reloc.RawSize - Before.VirtualAddress;
    uint8_t *Header = &Table[(Image.Sections.size() - 2) * SECTION_HEADER_BYTES];
    PutLe(Header + offsetof(TE_SECTION_HEADER, VirtualSize), Size, 4);
    PutLe(Header + offsetof(TE_SECTION_HEADER, SizeOfRawData), Size, 4);
    Table.resize(Table.size() - SECTION_HEADER_BYTES);
  }
  const size_t Removed = Stripped + Folded * SECTION_HEADER_BYTES;
  size_t Dropped = FirstData - TableEnd;
  if (Removed + Dropped > 0xFFFF || !std::all_of(Pe.begin() + TableEnd, Pe.begin() + FirstData,
                                                 [](uint8_t Byte) { return Byte == 0; })) {
    Dropped = 0;
  }

  std::vector<uint8_t> Te(TE_HEADER_SIZE + Table.size() + (Pe.size() - TableEnd) - Dropped, 0);
  std::copy(Table.begin(), Table.end(), Te.begin() + TE_HEADER_SIZE);
  std::copy(Pe.begin() + TableEnd + Dropped, Pe.end(), Te.begin() + TE_HEADER_SIZE + Table.size());
  PutLe(&Te[offsetof(TE_HEADER, Signature)], TE_SIGNATURE, 2);
  PutLe(&Te[offsetof(TE_HEADER, Machine)], Image.Machine, 2);
  Te[offsetof(TE_HEADER, NumberOfSections)] =
      static_cast<uint8_t>(Table.size() / SECTION_HEADER_BYTES);
  Te[offsetof(TE_HEADER, Subsystem)] = static_cast<uint8_t>(Image.Subsystem);
  PutLe(&Te[offsetof(TE_HEADER, StrippedSize)], Removed + Dropped, 2);
  PutLe(&Te[offsetof(TE_HEADER, AddressOfEntryPoint)], Image.EntryRva, 4);
  PutLe(&Te[offsetof(TE_HEADER, BaseOfCode)], Image.BaseOfCode, 4);
  PutLe(&Te[TE_IMAGE_BASE_OFFSET], Image.ImageBase, 8);
  const PeDirectory Relocations = Image.Directory(PE_DIRECTORY_BASERELOC);
  const PeDirectory Debug = Image.Directory(PE_DIRECTORY_DEBUG);
  PutLe(&Te[offsetof(TE_HEADER, RelocationsRva)], Relocations.Rva, 4);
  PutLe(&Te[offsetof(TE_HEADER, RelocationsSize)], Relocations.Size, 4);
  PutLe(&Te[offsetof(TE_HEADER, DebugRva)], Debug.Rva, 4);
  PutLe(&Te[offsetof(TE_HEADER, DebugSize)], Debug.Size, 4);
  return Te;
}

TeImage ParseTe(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < TE_HEADER_SIZE) {
    throw FormatError(fmt::format("{} bytes: shorter than the 40-byte TE header", Bytes.size()));
  }
  const uint8_t *Header = Bytes.data();
  if (Get16(Header) != TE_SIGNATURE) {
    throw FormatError("no TE signature ('VZ')");
  }
  TeImage Image{};
  Image.Machine = Get16(Header + offsetof(TE_HEADER, Machine));
  const uint8_t SectionCount = Header[offsetof(TE_HEADER, NumberOfSections)];
  Image.Subsystem = Header[offsetof(TE_HEADER, Subsystem)];
  Image.StrippedSize = Get16(Header + offsetof(TE_HEADER, StrippedSize));
  Image.EntryRva = Get32(Header + offsetof(TE_HEADER, AddressOfEntryPoint));
  Image.BaseOfCode = Get32(Header + offsetof(TE_HEADER, BaseOfCode));
  Image.ImageBase = Get64(Header + TE_IMAGE_BASE_OFFSET);
  Image.Relocations = {Get32(Header + offsetof(TE_HEADER, RelocationsRva)),
                       Get32(Header + offsetof(TE_HEADER, RelocationsSize))};
  Image.Debug = {Get32(Header + offsetof(TE_HEADER, DebugRva)),
                 Get32(Header + offsetof(TE_HEADER, DebugSize))};
  if (Image.StrippedSize < TE_HEADER_SIZE) {
    throw FormatError(
        fmt::format("StrippedSize {} is smaller than the TE header itself", Image.StrippedSize));
  }
  const size_t TableEnd = TE_HEADER_SIZE + SectionCount * SECTION_HEADER_BYTES;
  if (TableEnd > Bytes.size()) {
    throw FormatError(fmt::format("section table of {} sections lies outside the {} bytes",
                                  SectionCount, Bytes.size()));
  }
  for (uint8_t Index = 0; Index < SectionCount; Index++) {
    const uint8_t *At = Header + TE_HEADER_SIZE + Index * SECTION_HEADER_BYTES;
    PeSection Section{};
    for (size_t Letter = 0; Letter < 8 && At[Letter] != 0; Letter++) {
      Section.Name.push_back(static_cast<char>(At[Letter]));
    }
    Section.VirtualSize = Get32(At + offsetof(TE_SECTION_HEADER, VirtualSize));
    Section.VirtualAddress = Get32(At + offsetof(TE_SECTION_HEADER, VirtualAddress));
    Section.RawSize = Get32(At + offsetof(TE_SECTION_HEADER, SizeOfRawData));
    Section.RawOffset = Get32(At + offsetof(TE_SECTION_HEADER, PointerToRawData));
    Section.Characteristics = Get32(At + offsetof(TE_SECTION_HEADER, Characteristics));
    CheckRunsInPlace(Section);
    if (Section.RawSize != 0) {
      const int64_t Offset = Image.TeOffset(Section.RawOffset);
      if (Offset < static_cast<int64_t>(TableEnd) ||
          Section.RawSize > Bytes.size() - std::min<uint64_t>(Offset, Bytes.size())) {
        throw FormatError(fmt::format(
            "section '{}' data (PE32 file offset 0x{:X}, {} bytes) lies outside the TE image",
            Section.Name, Section.RawOffset, Section.RawSize));
      }
    }
    Image.Sections.push_back(Section);
  }
  return Image;
}

std::vector<std::string> TeProblems(const TeImage &Image) {
  return CodeProblems(Image.Machine, Image.Subsystem, Image.EntryRva, Image.Sections);
}

RebasedTe RebaseTe(std::span<const uint8_t> Te, uint64_t NewBase) {
  const TeImage Image = ParseTe(Te);
  if (NewBase >= FLASH_ADDRESS_LIMIT || Image.ImageEnd() > FLASH_ADDRESS_LIMIT - NewBase) {
    throw FormatError(fmt::format("image base 0x{:X} puts the image beyond 4 GiB", NewBase));
  }
  RebasedTe Result{{Te.begin(), Te.end()}, 0, 0};
  const uint32_t Delta = static_cast<uint32_t>(NewBase - Image.ImageBase);
  if (Image.Relocations.Size != 0) {
    const auto Start = DataOffset(Image, Image.Relocations.Rva, Image.Relocations.Size);
    if (!Start) {
      throw FormatError(fmt::format(
          "base relocation directory at RVA 0x{:X} ({} bytes) lies outside the sections' data",
          Image.Relocations.Rva, Image.Relocations.Size));
    }
    const uint8_t *Blocks = Te.data() + *Start;
    for (size_t At = 0; At < Image.Relocations.Size;) {
      if (Image.Relocations.Size - At < 8) {
        throw FormatError(
            fmt::format("relocation block header at directory offset {} is cut off", At));
      }
      const uint32_t Page = Get32(Blocks + At);
      const uint32_t BlockSize = Get32(Blocks + At + 4);
      if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Image.Relocations.Size - At) {
        throw FormatError(fmt::format(
            "relocation block of {} bytes at directory offset {} does not fit", BlockSize, At));
      }
      for (size_t Entry = At + 8; Entry < At + BlockSize; Entry += 2) {
        const uint16_t Value = Get16(Blocks + Entry);
        const uint16_t Type = Value >> 12;
        if (Type == RELOCATION_ABSOLUTE) {
          continue;
        }
        if (Type != RELOCATION_HIGHLOW) {
          throw FormatError(
              fmt::format("relocation type {} at page RVA 0x{:X} is not HIGHLOW", Type, Page));
        }
        const uint32_t Rva = Page + (Value & 0xFFF);
        const auto Target = DataOffset(Image, Rva, 4);
        if (!Target || Rva < Page) {
          throw FormatError(
              fmt::format("relocation of RVA 0x{:X} lies outside the sections' data", Rva));
        }
        uint8_t *Field = Result.Bytes.data() + *Target;
        PutLe(Field, Get32(Field) + Delta, 4);
        Result.Relocations++;
      }
      At += BlockSize;
      Result.Blocks++;
    }
  }
  PutLe(&Result.Bytes[TE_IMAGE_BASE_OFFSET], NewBase, 8);
  return Result;
}

}  // namespace flash
