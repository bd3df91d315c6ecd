#include "Tools/Flash/PeImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"

namespace flash {

namespace {

constexpr size_t DOS_LFANEW_OFFSET = 0x3C;
constexpr size_t COFF_HEADER_SIZE = 20;
constexpr size_t PE32_DIRECTORIES_OFFSET = 96;  // within the optional header
constexpr size_t PE32_PLUS_DIRECTORIES_OFFSET = 112;
constexpr size_t SECTION_HEADER_BYTES = sizeof(TE_SECTION_HEADER);
constexpr size_t RELOCATION_BLOCK_HEADER = 8;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> Bytes) : Bytes_(Bytes) {}

  void Need(size_t Offset, size_t Size, const char *What) const {
    if (Offset > Bytes_.size() || Size > Bytes_.size() - Offset) {
      throw FormatError(fmt::format("{} (offset {}, {} bytes) lies outside the file of {} bytes",
                                    What, Offset, Size, Bytes_.size()));
    }
  }
  uint16_t U16(size_t Offset) const {
    Need(Offset, 2, "field");
    return Get16(&Bytes_[Offset]);
  }
  uint32_t U32(size_t Offset) const {
    Need(Offset, 4, "field");
    return Get32(&Bytes_[Offset]);
  }
  std::string Name(size_t Offset) const {
    Need(Offset, 8, "section name");
    std::string Text;
    for (size_t Index = 0; Index < 8 && Bytes_[Offset + Index] != 0; Index++) {
      Text.push_back(static_cast<char>(Bytes_[Offset + Index]));
    }
    return Text;
  }

 private:
  std::span<const uint8_t> Bytes_;
};

// Walks the base relocation directory. A loader applies it block by block, so each block must
// lie inside the directory and each address it moves inside the image.
PeRelocations WalkRelocations(const PeImage &Image, const Reader &In) {
  PeRelocations Result;
  const PeDirectory Directory = Image.Directory(PE_DIRECTORY_BASERELOC);
  if (Directory.Size == 0) {
    return Result;
  }
  const std::string Where = fmt::format("base relocation directory (RVA 0x{:X}, {} bytes)",
                                        Directory.Rva, Directory.Size);
  if (static_cast<uint64_t>(Directory.Rva) + Directory.Size > Image.SizeOfImage) {
    Result.Problem = fmt::format("{} lies outside the image of {} bytes", Where, Image.SizeOfImage);
    return Result;
  }
  std::optional<size_t> Start;
  for (const PeSection &Section : Image.Sections) {
    if (Directory.Rva >= Section.VirtualAddress &&
        static_cast<uint64_t>(Directory.Rva - Section.VirtualAddress) + Directory.Size <=
            Section.RawSize) {
      Start = static_cast<size_t>(Section.RawOffset) + (Directory.Rva - Section.VirtualAddress);
    }
  }
  if (!Start) {
    Result.Problem = fmt::format("{} lies outside the sections' data", Where);
    return Result;
  }
  for (size_t At = 0; At < Directory.Size;) {
    const size_t Left = Directory.Size - At;
    const uint32_t Page = Left >= RELOCATION_BLOCK_HEADER ? In.U32(*Start + At) : 0;
    const uint32_t Size = Left >= RELOCATION_BLOCK_HEADER ? In.U32(*Start + At + 4) : 0;
    if (Size < RELOCATION_BLOCK_HEADER || Size % 2 != 0 || Size > Left) {
      Result.Problem = fmt::format(
          "relocation block at directory offset {} ({} bytes) overruns the {} or is not a block",
          At, Size, Where);
      return Result;
    }
    for (size_t Entry = At + RELOCATION_BLOCK_HEADER; Entry < At + Size; Entry += 2) {
      const uint16_t Value = In.U16(*Start + Entry);
      const unsigned Type = Value >> 12;
      const uint64_t Target = static_cast<uint64_t>(Page) + (Value & 0xFFF);
      if (Type == RELOCATION_ABSOLUTE) {
        continue;
      }
      const unsigned Width = Type == RELOCATION_HIGHLOW ? 4 : Type == RELOCATION_DIR64 ? 8 : 2;
      if (Target + Width > Image.SizeOfImage) {
        Result.Problem = fmt::format("relocation at RVA 0x{:X} lies outside the image of {} bytes",
                                     Target, Image.SizeOfImage);
        return Result;
      }
      Result.Entries++;
    }
    Result.Blocks++;
    At += Size;
  }
  return Result;
}

bool PowerOfTwo(uint32_t Value) {
  return Value != 0 && (Value & (Value - 1)) == 0;
}

// What makes the header's layout fields disagree with each other or with the sections.
void LayoutProblems(const PeImage &Image, std::vector<std::string> &Problems) {
  const uint32_t Section = Image.SectionAlignment, File = Image.FileAlignment;
  if (Image.SizeOfImage == 0) {
    Problems.push_back("SizeOfImage is 0");
  }
  if (!PowerOfTwo(Section) || !PowerOfTwo(File)) {
    Problems.push_back(
        fmt::format("section alignment {} and file alignment {}: each must be a "
                    "power of two, not 0",
                    Section, File));
    return;
  }
  if (File > Section) {
    Problems.push_back(
        fmt::format("file alignment {} is larger than the section alignment {}", File, Section));
  }
  if (Image.SizeOfImage % Section != 0) {
    Problems.push_back(fmt::format("SizeOfImage {} is not a multiple of the section alignment {}",
                                   Image.SizeOfImage, Section));
  }
  if (Image.SizeOfHeaders == 0 || Image.SizeOfHeaders > Image.SizeOfImage) {
    Problems.push_back(fmt::format("SizeOfHeaders {} does not fit SizeOfImage {}",
                                   Image.SizeOfHeaders, Image.SizeOfImage));
  }
  for (const PeSection &S : Image.Sections) {
    // A section without a virtual size (some linkers) spans its raw data.
    const uint64_t End =
        static_cast<uint64_t>(S.VirtualAddress) + (S.VirtualSize != 0 ? S.VirtualSize : S.RawSize);
    if (S.VirtualAddress % Section != 0 || (S.RawSize != 0 && S.RawOffset % File != 0)) {
      Problems.push_back(fmt::format("section '{}' (RVA 0x{:X}, file offset 0x{:X}) is not aligned",
                                     S.Name, S.VirtualAddress, S.RawOffset));
    }
    if (End > Image.SizeOfImage) {
      Problems.push_back(fmt::format("section '{}' ends at RVA 0x{:X}, beyond SizeOfImage {}",
                                     S.Name, End, Image.SizeOfImage));
    }
  }
}

}  // namespace

PeImage ParsePe(std::span<const uint8_t> Bytes) {
  const Reader In(Bytes);
  In.Need(0, 0x40, "DOS header");
  if (Bytes[0] != 'M' || Bytes[1] != 'Z') {
    throw FormatError("no DOS header ('MZ')");
  }
  const size_t Pe = In.U32(DOS_LFANEW_OFFSET);
  In.Need(Pe, 4 + COFF_HEADER_SIZE, "PE signature and COFF header");
  if (Bytes[Pe] != 'P' || Bytes[Pe + 1] != 'E' || Bytes[Pe + 2] != 0 || Bytes[Pe + 3] != 0) {
    throw FormatError("no PE signature");
  }
  const size_t Coff = Pe + 4;
  PeImage Image{};
  Image.Machine = In.U16(Coff);
  const uint16_t SectionCount = In.U16(Coff + 2);
  const uint16_t OptionalSize = In.U16(Coff + 16);
  Image.FileCharacteristics = In.U16(Coff + 18);

  const size_t Optional = Coff + COFF_HEADER_SIZE;
  In.Need(Optional, OptionalSize, "optional header");
  Image.Magic = In.U16(Optional);
  const bool Plus = Image.Magic == PE_OPTIONAL_MAGIC_PE32_PLUS;
  if (Image.Magic != PE_OPTIONAL_MAGIC_PE32 && !Plus) {
    throw FormatError(
        fmt::format("optional header magic 0x{:04X} is neither PE32 nor PE32+", Image.Magic));
  }
  const size_t Directories = Plus ? PE32_PLUS_DIRECTORIES_OFFSET : PE32_DIRECTORIES_OFFSET;
  if (OptionalSize < Directories) {
    throw FormatError(fmt::format("{} optional header of {} bytes is too short",
                                  Plus ? "PE32+" : "PE32", OptionalSize));
  }
  Image.EntryRva = In.U32(Optional + 16);
  Image.BaseOfCode = In.U32(Optional + 20);
  // PE32+ has no BaseOfData: its 64-bit ImageBase starts where that field would be.
  Image.ImageBase =
      Plus ? In.U32(Optional + 24) | uint64_t{In.U32(Optional + 28)} << 32 : In.U32(Optional + 28);
  Image.SectionAlignment = In.U32(Optional + 32);
  Image.FileAlignment = In.U32(Optional + 36);
  Image.SizeOfImage = In.U32(Optional + 56);
  Image.SizeOfHeaders = In.U32(Optional + 60);
  Image.Subsystem = In.U16(Optional + 68);
  const uint32_t DirectoryCount = In.U32(Optional + Directories - 4);
  if (DirectoryCount > 16 || Directories + DirectoryCount * 8 > OptionalSize) {
    throw FormatError(
        fmt::format("{} data directories do not fit the optional header", DirectoryCount));
  }
  for (uint32_t Index = 0; Index < DirectoryCount; Index++) {
    const size_t At = Optional + Directories + Index * 8;
    Image.Directories.push_back({In.U32(At), In.U32(At + 4)});
  }

  const size_t Table = Optional + OptionalSize;
  Image.SectionTableOffset = static_cast<uint32_t>(Table);
  In.Need(Table, SectionCount * SECTION_HEADER_BYTES, "section table");
  for (uint16_t Index = 0; Index < SectionCount; Index++) {
    const size_t At = Table + Index * SECTION_HEADER_BYTES;
    PeSection Section{In.Name(At),     In.U32(At + 12), In.U32(At + 8),
                      In.U32(At + 20), In.U32(At + 16), In.U32(At + 36)};
    In.Need(Section.RawOffset, Section.RawSize, "section data");
    Image.Sections.push_back(Section);
  }
  Image.Relocations = WalkRelocations(Image, In);
  return Image;
}

std::vector<std::string> CodeProblems(uint16_t Machine, uint16_t Subsystem, uint32_t EntryRva,
                                      const std::vector<PeSection> &Sections) {
  std::vector<std::string> Problems;
  if (Machine != PE_MACHINE_I386) {
    Problems.push_back(fmt::format("machine 0x{:04X}, not i386 (0x014C)", Machine));
  }
  if (Subsystem != PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) {
    Problems.push_back(fmt::format("subsystem {}, not 11 (EFI boot service driver)", Subsystem));
  }
  bool EntryInCode = false;
  for (const PeSection &Section : Sections) {
    EntryInCode = EntryInCode || ((Section.Characteristics & SCN_MEM_EXECUTE) &&
                                  EntryRva >= Section.VirtualAddress &&
                                  EntryRva - Section.VirtualAddress < Section.VirtualSize);
    const bool Writable = Section.Characteristics & SCN_MEM_WRITE;
    if (Writable && (Section.VirtualSize != 0 || Section.RawSize != 0)) {
      Problems.push_back(fmt::format("section '{}' holds {} bytes of writable data", Section.Name,
                                     std::max(Section.VirtualSize, Section.RawSize)));
    }
  }
  if (!EntryInCode) {
    Problems.push_back(fmt::format("entry point 0x{:X} is not inside a code section", EntryRva));
  }
  return Problems;
}

std::vector<std::string> PeimProblems(const PeImage &Image) {
  std::vector<std::string> Problems =
      CodeProblems(Image.Machine, Image.Subsystem, Image.EntryRva, Image.Sections);
  if (Image.Magic != PE_OPTIONAL_MAGIC_PE32) {
    Problems.push_back(fmt::format("optional header magic 0x{:04X} is not PE32", Image.Magic));
  }
  for (unsigned Index : {PE_DIRECTORY_IMPORT, PE_DIRECTORY_IAT, PE_DIRECTORY_DELAY_IMPORT}) {
    if (Image.Directory(Index).Size != 0) {
      Problems.push_back(fmt::format("imports present (data directory {})", Index));
    }
  }
  // An image without absolute addresses may have an empty relocation directory; what must not
  // happen is the linker dropping the relocations it had.
  if (Image.FileCharacteristics & PE_FILE_RELOCS_STRIPPED) {
    Problems.push_back("base relocations stripped: a PEI foundation could not place the image");
  }
  if (!Image.Relocations.Problem.empty()) {
    Problems.push_back(Image.Relocations.Problem);
  }
  LayoutProblems(Image, Problems);
  return Problems;
}

}  // namespace flash
