#include "Tools/FfsPack/PeimFile.h"

#include <fmt/format.h>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Te.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;

namespace {

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// Where the body of a section appended to these would start, from the start of the file.
size_t NextBodyOffset(const std::vector<Section> &Sections) {
  size_t Offset = FILE_HEADER_SIZE;
  for (const Section &Each : Sections) {
    Offset = AlignUp(Offset, FFS_SECTION_ALIGNMENT) + SECTION_HEADER_SIZE + Each.Data.size();
  }
  return AlignUp(Offset, FFS_SECTION_ALIGNMENT) + SECTION_HEADER_SIZE;
}

}  // namespace

std::vector<uint8_t> BuildPeimFile(const Guid &FileName, std::string_view Name,
                                   std::span<const Guid> Ppis, std::span<const uint8_t> Te,
                                   uint32_t SectionAlignment) {
  const TeImage Image = ParseTe(Te);
  // Every file's data starts 8-byte aligned in a volume (FFS_FILE_ALIGNMENT after a 24-byte
  // header), so a section alignment up to 8 asks the volume for nothing more.
  const auto Alignment =
      DataAlignmentAttribute(SectionAlignment <= FFS_FILE_ALIGNMENT ? 1 : SectionAlignment);
  if (!Alignment) {
    throw FormatError(
        fmt::format("section alignment {} is not a power of two a file's data alignment can hold",
                    SectionAlignment));
  }
  std::vector<Section> Sections;
  if (!Ppis.empty()) {
    Sections.push_back({SECTION_PEI_DEPEX, DepexAllOf(Ppis)});
  }
  Sections.push_back({SECTION_USER_INTERFACE, UserInterfaceName(Name)});

  // RVA 0 of the image lies StrippedSize - 40 bytes before its TE header.
  const size_t Stripped = Image.StrippedSize - TE_HEADER_SIZE;
  const size_t Body = NextBodyOffset(Sections) - FILE_HEADER_SIZE;
  const size_t Pad =
      (Stripped % SectionAlignment + SectionAlignment - Body % SectionAlignment) % SectionAlignment;
  if (Pad % FFS_SECTION_ALIGNMENT != 0) {
    throw FormatError(fmt::format(
        "the TE image strips {} bytes: its sections cannot reach a {}-byte alignment with "
        "4-byte aligned sections",
        Image.StrippedSize, SectionAlignment));
  }
  if (Pad != 0) {
    Sections.push_back({SECTION_RAW, std::vector<uint8_t>(Pad - SECTION_HEADER_SIZE, 0)});
  }
  Sections.push_back({SECTION_TE, {Te.begin(), Te.end()}});
  return BuildFile(FileName, FV_FILETYPE_PEIM, Sections, *Alignment);
}

}  // namespace ffspack
