// The symbols of a linker map as lld-link writes it (/map): the preferred load address, then
// one line per symbol with its section:offset, name and address (RVA + preferred base). The
// image's map file in the volume lists them at their flash addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flash {

struct LinkSymbol {
  std::string Name;
  uint32_t Rva;
};

// The symbols in sections of the image (public and static), by RVA; absolute symbols
// (section 0) are left out. Throws FormatError when the text has no preferred load address
// or a symbol lies below it.
std::vector<LinkSymbol> ParseLinkMap(std::string_view Text);

}  // namespace flash
