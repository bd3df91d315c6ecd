#include "Tools/FfsPack/Rebase.h"

#include <fmt/format.h>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;

namespace {

constexpr size_t DOS_LFANEW_OFFSET = 0x3C;
// The signature takes 4 bytes and the COFF header 20, and ImageBase lies 28 bytes into the PE32
// optional header: 52 in all.
constexpr size_t PE32_IMAGE_BASE_OFFSET = 4 + 20 + 28;  // from the PE signature

// A PE32 image that runs where it lies: every section at the file offset of its RVA.
FileRebase RebasePe(std::span<uint8_t> Pe, uint64_t At) {
  const PeImage Image = ParsePe(Pe);
  // A PE32+ image is an x64 driver, never run from flash by a 32-bit PEI foundation; its
  // ImageBase field is also 64 bits wide, which this rebase does not write.
  if (Image.Magic != PE_OPTIONAL_MAGIC_PE32) {
    throw FormatError(fmt::format(
        "optional header magic 0x{:04X} is not PE32: only a PE32 image is rebased", Image.Magic));
  }
  for (const PeSection &Section : Image.Sections) {
    if (Section.RawSize != 0 && Section.RawOffset != Section.VirtualAddress) {
      throw FormatError(fmt::format(
          "PE32 section '{}' lies at file offset 0x{:X} but RVA 0x{:X}: the image cannot run in "
          "place",
          Section.Name, Section.RawOffset, Section.VirtualAddress));
    }
  }
  if (At + Image.SizeOfImage > FLASH_ADDRESS_LIMIT) {
    throw FormatError(fmt::format("a PE32 image at 0x{:X} reaches beyond 4 GiB", At));
  }
  FileRebase Result{true, At, At, At + Image.EntryRva, 0};
  if (At == Image.ImageBase) {
    return Result;
  }
  const PeDirectory Directory = Image.Directory(PE_DIRECTORY_BASERELOC);
  if (Directory.Size == 0 || (Image.FileCharacteristics & PE_FILE_RELOCS_STRIPPED)) {
    throw FormatError(fmt::format(
        "the PE32 image (image base 0x{:X}) has no relocations: it cannot be rebased for 0x{:X}",
        Image.ImageBase, At));
  }
  if (!Image.Relocations.Problem.empty()) {
    throw FormatError("the PE32 image's relocations cannot be applied: " +
                      Image.Relocations.Problem);
  }
  // ParsePe walked the directory: every block and target lies inside the image, whose file
  // layout is its memory layout, so RVAs are file offsets. Each target must still lie in the
  // file's bytes.
  const uint32_t Delta = static_cast<uint32_t>(At - Image.ImageBase);
  for (size_t Offset = 0; Offset < Directory.Size;) {
    const uint8_t *Block = Pe.data() + Directory.Rva + Offset;
    const uint32_t Page = Get32(Block);
    const uint32_t Size = Get32(Block + 4);
    for (size_t Entry = 8; Entry < Size; Entry += 2) {
      const uint16_t Value = Get16(Block + Entry);
      if (Value >> 12 == RELOCATION_ABSOLUTE) {
        continue;
      }
      if (Value >> 12 != RELOCATION_HIGHLOW) {
        throw FormatError(
            fmt::format("relocation type {} at page RVA 0x{:X} is not HIGHLOW", Value >> 12, Page));
      }
      const uint64_t Target = uint64_t{Page} + (Value & 0xFFF);
      if (Target + 4 > Pe.size()) {
        throw FormatError(fmt::format("relocation of RVA 0x{:X} lies outside the file", Target));
      }
      PutLe(&Pe[Target], Get32(&Pe[Target]) + Delta, 4);
      Result.Relocations++;
    }
    Offset += Size;
  }
  PutLe(&Pe[Get32(&Pe[DOS_LFANEW_OFFSET]) + PE32_IMAGE_BASE_OFFSET], At, 4);
  return Result;
}

}  // namespace

FileRebase RebaseFileImage(std::span<uint8_t> File, uint64_t FileAddress) {
  const ParsedFile Parsed = ParseFile(File);
  FileRebase Result;
  for (const ParsedSection &Section : Parsed.Sections) {
    if (Section.Type != SECTION_TE && Section.Type != SECTION_PE32) {
      continue;
    }
    const auto Body = File.subspan(Section.BodyOffset(), Section.BodySize());
    const uint64_t At = FileAddress + Section.BodyOffset();
    if (Section.Type == SECTION_PE32) {
      Result = RebasePe(Body, At);
    } else {
      const TeImage Image = ParseTe(Body);
      const uint64_t NewBase = Image.InPlaceImageBase(At);
      Result = {true, At, NewBase, NewBase + Image.EntryRva, 0};
      if (NewBase != Image.ImageBase) {
        if (Image.Relocations.Size == 0) {
          throw FormatError(fmt::format(
              "the TE image (image base 0x{:X}) has no relocations: it cannot be rebased for "
              "0x{:X}",
              Image.ImageBase, NewBase));
        }
        const RebasedTe Rebased = RebaseTe(Body, NewBase);
        std::copy(Rebased.Bytes.begin(), Rebased.Bytes.end(), Body.begin());
        Result.Relocations = Rebased.Relocations;
      }
    }
    break;
  }
  SealFile(File);
  return Result;
}

}  // namespace ffspack
