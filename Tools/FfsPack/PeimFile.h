// The FFS file of a PEI module as flash holds it: the dependency expression (when the module
// needs PPIs), its name, and its TE image, laid out so that the image can run in place with
// its sections on their alignment.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Tools/Flash/Guid.h"

namespace ffspack {

// Sections in order: PEI_DEPEX (all of Ppis; none without PPIs), USER_INTERFACE, a RAW pad
// section only when needed, TE last. The file's data alignment attribute is the smallest one
// that is a multiple of SectionAlignment (the PE32 image's), none for an alignment up to 8,
// which every file's data has in a volume anyway, and the pad puts the image's
// RVA 0 (StrippedSize - 40 bytes before the TE header) on a multiple of SectionAlignment
// from the start of the file's data: a volume that keeps the file's data alignment keeps
// every section of the image on its alignment. Throws FormatError.
std::vector<uint8_t> BuildPeimFile(const flash::Guid &FileName, std::string_view Name,
                                   std::span<const flash::Guid> Ppis, std::span<const uint8_t> Te,
                                   uint32_t SectionAlignment);

}  // namespace ffspack
