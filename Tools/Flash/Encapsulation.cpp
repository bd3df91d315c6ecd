#include "Tools/Flash/Encapsulation.h"

#include <fmt/format.h>

#include <algorithm>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Lzma.h"

namespace flash {

GuidDefinedFields ReadGuidDefined(std::span<const uint8_t> Section, uint32_t HeaderSize) {
  if (Section.size() < HeaderSize + sizeof(GUID_DEFINED_SECTION_FIELDS)) {
    throw FormatError(
        fmt::format("GUID-defined section of {} bytes is shorter than its fields", Section.size()));
  }
  GuidDefinedFields Fields{};
  const auto At = Section.subspan(HeaderSize);
  std::copy_n(At.begin(), Fields.Definition.size(), Fields.Definition.begin());
  Fields.DataOffset = Get16(&At[offsetof(GUID_DEFINED_SECTION_FIELDS, DataOffset)]);
  Fields.Attributes = Get16(&At[offsetof(GUID_DEFINED_SECTION_FIELDS, Attributes)]);
  if (Fields.DataOffset < HeaderSize + sizeof(GUID_DEFINED_SECTION_FIELDS) ||
      Fields.DataOffset > Section.size()) {
    throw FormatError(fmt::format("GUID-defined section's data offset {} lies outside its {} bytes",
                                  Fields.DataOffset, Section.size()));
  }
  return Fields;
}

std::string DecoderName(const Guid &Definition) {
  struct Known {
    const char *Name;
    const char *Guid;
  };
  static constexpr Known kKnown[] = {
      {"LZMA", "EE4E5898-3914-4259-9D6E-DC7BD79403CF"},
      {"LZMA with the x86 filter", "D42AE6BD-1352-4BFB-909A-CA72A6EAE889"},
      {"Tiano", "A31280AD-481E-41B6-95E8-127F4C984779"},
      {"Brotli", "3D532050-5CDA-4FD0-879E-0F7F630D5AFB"},
  };
  for (const Known &Each : kKnown) {
    if (ParseGuid(Each.Guid) == Definition) {
      return Each.Name;
    }
  }
  return FormatGuid(Definition);
}

std::optional<Opened> OpenEncapsulation(uint8_t Type, std::span<const uint8_t> Section,
                                        uint32_t HeaderSize, uint64_t *Budget) {
  Opened Out;
  if (Type == SECTION_GUID_DEFINED) {
    const GuidDefinedFields Fields = ReadGuidDefined(Section, HeaderSize);
    const auto Data = Section.subspan(Fields.DataOffset);
    if (!(Fields.Attributes & GUIDED_SECTION_PROCESSING_REQUIRED)) {
      Out.Encoding = "sections as they are";
      Out.Bytes.assign(Data.begin(), Data.end());
    } else if (Fields.Definition == LZMA_SECTION) {
      Out.Encoding = "LZMA";
      Out.Bytes = LzmaDecode(Data, Budget ? *Budget : LZMA_MAX_DECODED_BYTES);
      if (Budget) {
        *Budget -= Out.Bytes.size();
      }
    } else {
      return std::nullopt;
    }
  } else if (Type == SECTION_COMPRESSION) {
    if (Section.size() < HeaderSize + COMPRESSION_SECTION_FIELDS_SIZE) {
      throw FormatError(fmt::format("compression section of {} bytes is shorter than its fields",
                                    Section.size()));
    }
    const auto Fields = Section.subspan(HeaderSize);
    if (Fields[offsetof(COMPRESSION_SECTION_FIELDS, CompressionType)] != COMPRESSION_NONE) {
      return std::nullopt;
    }
    const uint32_t Length =
        Get32(&Fields[offsetof(COMPRESSION_SECTION_FIELDS, UncompressedLength)]);
    const auto Data = Fields.subspan(COMPRESSION_SECTION_FIELDS_SIZE);
    if (Length != Data.size()) {
      throw FormatError(fmt::format("compression section says {} bytes uncompressed, it holds {}",
                                    Length, Data.size()));
    }
    Out.Encoding = "not compressed";
    Out.Bytes.assign(Data.begin(), Data.end());
  } else {
    return std::nullopt;
  }
  Out.Sections = ParseSections(Out.Bytes);
  return Out;
}

}  // namespace flash
