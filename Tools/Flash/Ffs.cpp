#include "Tools/Flash/Ffs.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "Tools/Flash/ByteOrder.h"

namespace flash {

namespace {

uint8_t Sum8(std::span<const uint8_t> Bytes) {
  return static_cast<uint8_t>(std::accumulate(Bytes.begin(), Bytes.end(), 0u));
}

// The value that makes the bytes sum to zero modulo 256.
uint8_t Checksum8(std::span<const uint8_t> Bytes) {
  return static_cast<uint8_t>(0x100 - Sum8(Bytes));
}

void PutSize24(uint8_t *Field, size_t Size) {
  Field[0] = static_cast<uint8_t>(Size);
  Field[1] = static_cast<uint8_t>(Size >> 8);
  Field[2] = static_cast<uint8_t>(Size >> 16);
}

uint32_t GetSize24(const uint8_t *Field) {
  return static_cast<uint32_t>(GetLe(Field, 3));
}

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

}  // namespace

std::vector<uint8_t> DepexAllOf(std::span<const Guid> Ppis) {
  std::vector<uint8_t> Depex;
  if (Ppis.empty()) {
    return {DEPEX_TRUE, DEPEX_END};
  }
  for (size_t Index = 0; Index < Ppis.size(); Index++) {
    Depex.push_back(DEPEX_PUSH);
    Depex.insert(Depex.end(), Ppis[Index].begin(), Ppis[Index].end());
    if (Index > 0) {
      Depex.push_back(DEPEX_AND);
    }
  }
  Depex.push_back(DEPEX_END);
  return Depex;
}

std::vector<uint8_t> UserInterfaceName(std::string_view Name) {
  std::vector<uint8_t> Body;
  for (char Character : Name) {
    if (Character < 0x20 || Character > 0x7E) {
      throw FormatError(fmt::format("module name '{}' is not printable ASCII", Name));
    }
    Body.push_back(static_cast<uint8_t>(Character));
    Body.push_back(0);
  }
  Body.push_back(0);
  Body.push_back(0);
  return Body;
}

uint32_t FileDataAlignment(uint8_t Attributes) {
  constexpr uint32_t kBytes[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  const unsigned Code = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  // The second alignment bit continues the steps from 128 KiB: code N is 2^(17 + N).
  return Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2 ? uint32_t{1} << (17 + Code) : kBytes[Code];
}

bool FileHoldsSections(uint8_t Type) {
  return Type >= FV_FILETYPE_FREEFORM && Type <= FV_FILETYPE_MM_CORE_STANDALONE;
}

std::string FileTypeName(uint8_t Type) {
  constexpr const char *kNames[] = {
      nullptr,  "RAW",        "freeform",      "SEC core",          "PEI core", "DXE core",
      "PEIM",   "DXE driver", "PEIM/DXE",      "application",       "MM",       "FV image",
      "MM/DXE", "MM core",    "MM standalone", "MM core standalone"};
  if (Type < std::size(kNames) && kNames[Type] != nullptr) {
    return kNames[Type];
  }
  if (Type == FV_FILETYPE_PAD) {
    return "pad";
  }
  const char *Range = Type >= 0xF0   ? "FFS"
                      : Type >= 0xE0 ? "debug"
                      : Type >= 0xC0 ? "OEM"
                                     : "unknown";
  return fmt::format("{} 0x{:02X}", Range, Type);
}

std::optional<uint8_t> DataAlignmentAttribute(uint32_t Bytes) {
  if (Bytes == 0 || (Bytes & (Bytes - 1)) != 0) {
    return std::nullopt;
  }
  for (const uint8_t Large : {uint8_t{0}, FFS_ATTRIB_DATA_ALIGNMENT_2}) {
    for (uint8_t Code = 0; Code <= FFS_ATTRIB_DATA_ALIGNMENT >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
         Code++) {
      const uint8_t Bits = static_cast<uint8_t>(Code << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT | Large);
      if (FileDataAlignment(Bits) >= Bytes) {
        return Bits;
      }
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> BuildFile(const Guid &Name, uint8_t Type, std::span<const Section> Sections,
                               uint8_t DataAlignment) {
  std::vector<uint8_t> File(FILE_HEADER_SIZE, 0);
  for (size_t Index = 0; Index < Sections.size(); Index++) {
    const size_t SectionSize = SECTION_HEADER_SIZE + Sections[Index].Data.size();
    if (SectionSize > FILE_MAX_SIZE) {
      throw FormatError(fmt::format("section {} is {} bytes; at most {} fit its size field", Index,
                                    SectionSize, FILE_MAX_SIZE));
    }
    File.resize(AlignUp(File.size(), FFS_SECTION_ALIGNMENT), 0);
    uint8_t Header[SECTION_HEADER_SIZE];
    PutSize24(Header, SectionSize);
    Header[SECTION_TYPE_OFFSET] = Sections[Index].Type;
    File.insert(File.end(), Header, Header + SECTION_HEADER_SIZE);
    File.insert(File.end(), Sections[Index].Data.begin(), Sections[Index].Data.end());
  }
  if (File.size() > FILE_MAX_SIZE) {
    throw FormatError(
        fmt::format("file is {} bytes; at most {} fit its size field", File.size(), FILE_MAX_SIZE));
  }

  std::copy(Name.begin(), Name.end(), File.begin());
  File[FILE_TYPE_OFFSET] = Type;
  File[FILE_ATTRIBUTES_OFFSET] = static_cast<uint8_t>(
      FFS_ATTRIB_CHECKSUM |
      (DataAlignment & (FFS_ATTRIB_DATA_ALIGNMENT | FFS_ATTRIB_DATA_ALIGNMENT_2)));
  PutSize24(&File[FILE_SIZE_OFFSET], File.size());
  SealFile(File);
  File[FILE_STATE_OFFSET] = FILE_STATE_VALID;
  return File;
}

void SealFile(std::span<uint8_t> File) {
  const uint8_t State = File[FILE_STATE_OFFSET];
  File[FILE_HEADER_CHECKSUM_OFFSET] = 0;
  File[FILE_DATA_CHECKSUM_OFFSET] = 0;
  File[FILE_STATE_OFFSET] = 0;
  const size_t Header =
      File[FILE_ATTRIBUTES_OFFSET] & FFS_ATTRIB_LARGE_FILE ? FILE_HEADER2_SIZE : FILE_HEADER_SIZE;
  File[FILE_HEADER_CHECKSUM_OFFSET] = Checksum8(File.first(Header));
  File[FILE_DATA_CHECKSUM_OFFSET] = File[FILE_ATTRIBUTES_OFFSET] & FFS_ATTRIB_CHECKSUM
                                        ? Checksum8(File.subspan(Header))
                                        : FFS_FIXED_CHECKSUM;
  File[FILE_STATE_OFFSET] = State;
}

std::vector<uint8_t> BuildSection(uint8_t Type, std::span<const uint8_t> Body, bool Large) {
  Large = Large || SECTION_HEADER_SIZE + Body.size() >= SECTION_SIZE_EXTENDED;
  const size_t Header = Large ? SECTION_HEADER2_SIZE : SECTION_HEADER_SIZE;
  if (Header + Body.size() > UINT32_MAX) {
    throw FormatError(fmt::format("a section of {} bytes cannot be built", Body.size()));
  }
  std::vector<uint8_t> Section(Header, 0);
  PutSize24(Section.data(), Large ? SECTION_SIZE_EXTENDED : Header + Body.size());
  Section[SECTION_TYPE_OFFSET] = Type;
  if (Large) {
    PutLe(&Section[offsetof(COMMON_SECTION_HEADER2, ExtendedSize)], Header + Body.size(), 4);
  }
  Section.insert(Section.end(), Body.begin(), Body.end());
  return Section;
}

std::vector<uint8_t> BuildDataFile(const Guid &Name, uint8_t Type, std::span<const uint8_t> Data,
                                   bool Large) {
  const size_t Header = Large ? FILE_HEADER2_SIZE : FILE_HEADER_SIZE;
  if (!Large && Header + Data.size() > FILE_MAX_SIZE) {
    throw FormatError(fmt::format("file is {} bytes; at most {} fit its size field",
                                  Header + Data.size(), FILE_MAX_SIZE));
  }
  std::vector<uint8_t> File(Header, 0);
  File.insert(File.end(), Data.begin(), Data.end());
  std::copy(Name.begin(), Name.end(), File.begin());
  File[FILE_TYPE_OFFSET] = Type;
  File[FILE_ATTRIBUTES_OFFSET] =
      static_cast<uint8_t>(FFS_ATTRIB_CHECKSUM | (Large ? FFS_ATTRIB_LARGE_FILE : 0));
  if (Large) {
    PutLe(&File[FILE_EXTENDED_SIZE_OFFSET], File.size(), 8);
  } else {
    PutSize24(&File[FILE_SIZE_OFFSET], File.size());
  }
  SealFile(File);
  File[FILE_STATE_OFFSET] = FILE_STATE_VALID;
  return File;
}

std::vector<uint8_t> BuildPadFile(size_t Size, uint8_t Fill) {
  if (Size < FILE_HEADER_SIZE || Size > FILE_MAX_SIZE) {
    throw FormatError(fmt::format("a pad file of {} bytes cannot be built", Size));
  }
  std::vector<uint8_t> File(Size, Fill);
  std::fill_n(File.begin(), FILE_HEADER_SIZE, 0);
  File[FILE_TYPE_OFFSET] = FV_FILETYPE_PAD;
  PutSize24(&File[FILE_SIZE_OFFSET], Size);
  SealFile(File);
  File[FILE_STATE_OFFSET] = FILE_STATE_VALID;
  return File;
}

std::optional<std::string> UserInterfaceText(std::span<const uint8_t> Body) {
  std::string Text;
  for (size_t At = 0; At + 1 < Body.size(); At += 2) {
    const uint16_t Unit = Get16(&Body[At]);
    if (Unit == 0) {
      return Text;
    }
    if (Unit < 0x20 || Unit > 0x7E) {
      return std::nullopt;
    }
    Text.push_back(static_cast<char>(Unit));
  }
  return std::nullopt;
}

ParsedFile ParseFile(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < FILE_HEADER_SIZE) {
    throw FormatError(fmt::format("{} bytes: shorter than the 24-byte file header", Bytes.size()));
  }
  ParsedFile Parsed{};
  std::copy_n(Bytes.begin(), Parsed.Name.size(), Parsed.Name.begin());
  Parsed.Type = Bytes[FILE_TYPE_OFFSET];
  Parsed.Attributes = Bytes[FILE_ATTRIBUTES_OFFSET];
  Parsed.State = Bytes[FILE_STATE_OFFSET];
  Parsed.HeaderSize = FILE_HEADER_SIZE;
  uint64_t Size = GetSize24(&Bytes[FILE_SIZE_OFFSET]);
  if (Parsed.Large()) {
    if (Bytes.size() < FILE_HEADER2_SIZE) {
      throw FormatError(
          fmt::format("{} bytes: shorter than the 32-byte header of a large file", Bytes.size()));
    }
    Parsed.HeaderSize = FILE_HEADER2_SIZE;
    Size = Get64(&Bytes[FILE_EXTENDED_SIZE_OFFSET]);
  }
  if (Size != Bytes.size()) {
    throw FormatError(fmt::format("{} says {} bytes, the file has {}",
                                  Parsed.Large() ? "extended size" : "size field", Size,
                                  Bytes.size()));
  }
  Parsed.Size = static_cast<uint32_t>(Size);

  const auto Header = Bytes.first(Parsed.HeaderSize);
  const uint8_t HeaderSum = static_cast<uint8_t>(Sum8(Header) - Bytes[FILE_DATA_CHECKSUM_OFFSET] -
                                                 Bytes[FILE_STATE_OFFSET]);
  if (HeaderSum != 0) {
    throw FormatError(fmt::format("header checksum is wrong (header sums to 0x{:02X})", HeaderSum));
  }
  const auto Data = Bytes.subspan(Parsed.HeaderSize);
  if (Parsed.Attributes & FFS_ATTRIB_CHECKSUM) {
    const uint8_t DataSum = static_cast<uint8_t>(Sum8(Data) + Bytes[FILE_DATA_CHECKSUM_OFFSET]);
    if (DataSum != 0) {
      throw FormatError(fmt::format("data checksum is wrong (data sums to 0x{:02X})", DataSum));
    }
  } else if (Bytes[FILE_DATA_CHECKSUM_OFFSET] != FFS_FIXED_CHECKSUM) {
    throw FormatError("data checksum attribute clear but checksum byte is not 0xAA");
  }
  if (FileHoldsSections(Parsed.Type)) {
    Parsed.Sections = ParseSections(Data, Parsed.HeaderSize);
  }
  return Parsed;
}

std::vector<ParsedSection> ParseSections(std::span<const uint8_t> Bytes, uint32_t Origin) {
  std::vector<ParsedSection> Sections;
  size_t Offset = 0;
  while (Offset < Bytes.size()) {
    const size_t At = Origin + Offset;
    if (Offset % FFS_SECTION_ALIGNMENT != 0) {
      throw FormatError(fmt::format("section at offset {} is not 4-byte aligned", At));
    }
    if (Bytes.size() - Offset < SECTION_HEADER_SIZE) {
      throw FormatError(fmt::format("section header at offset {} is cut off", At));
    }
    uint32_t Size = GetSize24(&Bytes[Offset]);
    uint32_t HeaderSize = SECTION_HEADER_SIZE;
    if (Size == SECTION_SIZE_EXTENDED) {
      if (Bytes.size() - Offset < SECTION_HEADER2_SIZE) {
        throw FormatError(fmt::format("extended section header at offset {} is cut off", At));
      }
      Size = Get32(&Bytes[Offset + offsetof(COMMON_SECTION_HEADER2, ExtendedSize)]);
      HeaderSize = SECTION_HEADER2_SIZE;
    }
    if (Size < HeaderSize || Size > Bytes.size() - Offset) {
      throw FormatError(fmt::format("section at offset {} has size {}, outside the {} of {}", At,
                                    Size, Origin == 0 ? "data" : "file", Origin + Bytes.size()));
    }
    Sections.push_back(
        {Bytes[Offset + SECTION_TYPE_OFFSET], static_cast<uint32_t>(At), Size, HeaderSize});
    Offset += Size;
    // Padding to the next section; the data ends with its last section.
    if (Offset < Bytes.size()) {
      Offset = AlignUp(Offset, FFS_SECTION_ALIGNMENT);
    }
  }
  return Sections;
}

std::string SectionTypeName(uint8_t Type) {
  switch (Type) {
    case SECTION_COMPRESSION:
      return "compression";
    case SECTION_GUID_DEFINED:
      return "GUID defined";
    case SECTION_DISPOSABLE:
      return "disposable";
    case SECTION_PE32:
      return "PE32";
    case SECTION_PIC:
      return "PIC";
    case SECTION_TE:
      return "TE";
    case SECTION_DXE_DEPEX:
      return "DXE_DEPEX";
    case SECTION_VERSION:
      return "version";
    case SECTION_USER_INTERFACE:
      return "USER_INTERFACE";
    case SECTION_COMPATIBILITY16:
      return "compatibility16";
    case SECTION_FIRMWARE_VOLUME_IMAGE:
      return "FV image";
    case SECTION_FREEFORM_SUBTYPE_GUID:
      return "freeform subtype";
    case SECTION_RAW:
      return "RAW";
    case SECTION_PEI_DEPEX:
      return "PEI_DEPEX";
    case SECTION_MM_DEPEX:
      return "MM_DEPEX";
    default:
      return fmt::format("type 0x{:02X}", Type);
  }
}

}  // namespace flash
