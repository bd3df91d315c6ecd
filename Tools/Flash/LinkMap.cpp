#include "Tools/Flash/LinkMap.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

#include "Tools/Flash/Ffs.h"

namespace flash {

namespace {

constexpr std::string_view kLoadAddress = "Preferred load address is ";

std::optional<uint64_t> Hex(std::string_view Text) {
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

}  // namespace

std::vector<LinkSymbol> ParseLinkMap(std::string_view Text) {
  std::optional<uint64_t> Base;
  std::vector<LinkSymbol> Symbols;
  std::istringstream Lines{std::string(Text)};
  for (std::string Line; std::getline(Lines, Line);) {
    if (const size_t At = Line.find(kLoadAddress); At != std::string::npos) {
      Base = Hex(std::string_view(Line).substr(At + kLoadAddress.size()));
      continue;
    }
    // "SSSS:OOOOOOOO  Name  Address  [f]  Object": a symbol line starts with section:offset.
    std::istringstream Words(Line);
    std::string Place, Name, Address;
    if (!(Words >> Place >> Name >> Address) || Place.size() != 13 || Place[4] != ':') {
      continue;
    }
    const auto Section = Hex(std::string_view(Place).substr(0, 4));
    const auto Value = Hex(Address);
    if (!Section || !Hex(std::string_view(Place).substr(5)) || !Value || *Section == 0) {
      continue;
    }
    if (!Base) {
      throw FormatError("linker map: a symbol comes before the preferred load address");
    }
    if (*Value < *Base || *Value - *Base > 0xFFFFFFFFu) {
      throw FormatError(
          fmt::format("linker map: symbol {} at 0x{:X} lies outside the image", Name, *Value));
    }
    Symbols.push_back({Name, static_cast<uint32_t>(*Value - *Base)});
  }
  if (!Base) {
    throw FormatError("linker map: no preferred load address");
  }
  std::stable_sort(Symbols.begin(), Symbols.end(),
                   [](const LinkSymbol &A, const LinkSymbol &B) { return A.Rva < B.Rva; });
  return Symbols;
}

}  // namespace flash
