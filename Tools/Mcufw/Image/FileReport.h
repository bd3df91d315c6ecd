// The report of an FFS file: its header, and each section with what it holds (a name, a
// dependency expression, a PE32 or TE image, and for an encapsulating section or a volume image
// the sections or the volume inside, decoded where it is compressed).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/NestedVolumes.h"

namespace mcufw {

// Where a file lies when it is read from a volume: its flash address (none in a volume that is
// not mapped: decoded from a compressed section, or bare without an address), the volume's
// erased byte, through which the state bits are stored, and the volume's label for problems.
struct FileContext {
  std::optional<uint64_t> Address;
  uint8_t ErasedByte = 0x00;
  bool InVolume = false;
  std::string Where;   // "volume at 0x..." for the problems; empty for a file on its own
  unsigned Depth = 0;  // volumes nested around this one
  // What the sections of every file of the image may still decode to; none: the file's own.
  uint64_t *Budget = nullptr;
};

// Nested volumes are shown this deep and no deeper, and sections inside encapsulating sections
// opened this deep, as far as the editors look for files (Tools/Flash/NestedVolumes.h).
constexpr unsigned kMaxNestedVolumes = flash::NESTED_VOLUME_LEVELS;
constexpr unsigned kMaxEncapsulations = flash::ENCAPSULATION_LEVELS;

// Writes the file's report to Stream, each line after Indent, and adds its problems to
// Problems, each naming the volume, the file and the section. Throws flash::FormatError for a
// file that does not read.
void ShowFfs(std::ostream &Stream, std::span<const uint8_t> Bytes, const std::string &Indent,
             const FileContext &Context, std::vector<std::string> &Problems);

}  // namespace mcufw
