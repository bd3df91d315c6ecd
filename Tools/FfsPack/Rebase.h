// The image of an FFS file rebased to run in place where the file lies in flash: a TE image
// (its ImageBase the TE header's address - StrippedSize + 40) or a PE32 image whose file layout
// is its memory layout (its ImageBase the address of its first byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ffspack {

struct FileRebase {
  bool HasImage = false;    // a TE or PE32 section was found
  uint64_t ImageAt = 0;     // flash address of the TE header or the PE32 image's first byte
  uint64_t ImageBase = 0;   // after the rebase
  uint64_t EntryPoint = 0;  // ImageBase + the entry point's RVA
  size_t Relocations = 0;   // addresses moved
};

// Rebases the first TE or PE32 section of File (a complete, parsed FFS file) for the file lying
// at FileAddress and seals both checksums again; the state byte is left as it is. A file
// without an image is left alone. Throws FormatError: an image that has to move and has no
// relocations, relocations that cannot be applied, a PE32 image that cannot run in place, an
// image that would reach beyond 4 GiB.
FileRebase RebaseFileImage(std::span<uint8_t> File, uint64_t FileAddress);

}  // namespace ffspack
