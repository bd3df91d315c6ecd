// The report of a firmware volume (its header, then every file) and of a whole flash image (its
// descriptor's regions, then in flash order every volume and every range between volumes).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace mcufw {

// Writes the report of an FFS2 or FFS3 volume lying at flash address Base (none: its address is
// not known) to Stream and adds its problems to Problems, each naming the volume as Where says
// (empty: "volume at ..." is made from Base). Throws flash::FormatError for a volume that does
// not read.
void ShowVolume(std::ostream &Stream, std::span<const uint8_t> Bytes, std::optional<uint64_t> Base,
                std::vector<std::string> &Problems);

// The same for a volume inside a file's section, each line after Indent, problems named after
// Where, its sections decoding from the image's Budget; a volume that does not read is a
// problem.
void ShowNestedVolume(std::ostream &Stream, std::span<const uint8_t> Bytes,
                      std::optional<uint64_t> Base, const std::string &Indent,
                      const std::string &Where, unsigned Depth, uint64_t *Budget,
                      std::vector<std::string> &Problems);

// Writes the report of a whole flash image whose first byte lies at Base. Throws
// flash::FormatError for an image that does not read.
void ShowFlashImage(std::ostream &Stream, std::span<const uint8_t> Bytes, uint64_t Base,
                    std::vector<std::string> &Problems);

bool IsVolume(std::span<const uint8_t> Bytes);
bool IsFfsFile(std::span<const uint8_t> Bytes);
bool HoldsVolume(std::span<const uint8_t> Bytes);

}  // namespace mcufw
