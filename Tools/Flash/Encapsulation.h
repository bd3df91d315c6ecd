// The sections that encapsulate others: a GUID-defined section (its data decoded by the decoder
// its GUID names, or sections as they are when no processing is required) and a compression
// section. Of the decoders, LZMA is read; any other GUID (Tiano, Brotli, a signature) and EFI
// compression stay opaque.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Guid.h"

namespace flash {

constexpr Guid LZMA_SECTION = GuidBytes(LZMA_SECTION_GUID);

// The fields after a GUID-defined section's header.
struct GuidDefinedFields {
  Guid Definition;
  uint16_t DataOffset;  // from the section's start
  uint16_t Attributes;
};

// Reads them from the section (header included); throws FormatError when they or the data
// offset do not fit it.
GuidDefinedFields ReadGuidDefined(std::span<const uint8_t> Section, uint32_t HeaderSize);

// "LZMA", "LZMA with the x86 filter", "Tiano", "Brotli", or the GUID.
std::string DecoderName(const Guid &Definition);

// What an encapsulating section holds, opened.
struct Opened {
  std::string Encoding;                 // "LZMA", "not compressed", "sections as they are"
  std::vector<uint8_t> Bytes;           // the inner sections' bytes
  std::vector<ParsedSection> Sections;  // read from Bytes (offsets from its start)
};

// Opens a GUID-defined or compression section (Section: its whole bytes, header included).
// None for one this reader keeps opaque, or for another type. Throws FormatError for fields
// that do not fit, data that does not decode or inner sections that do not read. With Budget,
// the bytes decoded are taken from it, and data that would decode to more is refused: a reader
// of a whole image bounds what all its sections decode to, not only each one.
std::optional<Opened> OpenEncapsulation(uint8_t Type, std::span<const uint8_t> Section,
                                        uint32_t HeaderSize, uint64_t *Budget = nullptr);

// What a reader of one image may decode in all, its LZMA sections together.
constexpr uint64_t DECODE_BUDGET_BYTES = uint64_t{256} << 20;

}  // namespace flash
