#include "Tools/Flash/Guid.h"

#include <fmt/format.h>

namespace flash {

namespace {

std::optional<uint8_t> HexDigit(char Character) {
  if (Character >= '0' && Character <= '9') {
    return static_cast<uint8_t>(Character - '0');
  }
  if (Character >= 'a' && Character <= 'f') {
    return static_cast<uint8_t>(Character - 'a' + 10);
  }
  if (Character >= 'A' && Character <= 'F') {
    return static_cast<uint8_t>(Character - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Guid> ParseGuid(std::string_view Text) {
  // Registry order of the 16 bytes, as text: 4 + 2 + 2 + 2 + 6 bytes.
  constexpr size_t kDashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) {
    return std::nullopt;
  }
  std::array<uint8_t, 16> Registry{};
  size_t Nibble = 0;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    bool IsDashPosition = false;
    for (size_t Dash : kDashes) {
      IsDashPosition = IsDashPosition || Index == Dash;
    }
    if (IsDashPosition) {
      if (Text[Index] != '-') {
        return std::nullopt;
      }
      continue;
    }
    auto Digit = HexDigit(Text[Index]);
    if (!Digit) {
      return std::nullopt;
    }
    Registry[Nibble / 2] = static_cast<uint8_t>(Registry[Nibble / 2] << 4 | *Digit);
    Nibble++;
  }
  // Data1, Data2 and Data3 are stored little-endian; Data4 as written.
  return Guid{Registry[3],  Registry[2],  Registry[1],  Registry[0], Registry[5],  Registry[4],
              Registry[7],  Registry[6],  Registry[8],  Registry[9], Registry[10], Registry[11],
              Registry[12], Registry[13], Registry[14], Registry[15]};
}

std::string FormatGuid(const Guid &Value) {
  return fmt::format(
      "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
      "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
      Value[3], Value[2], Value[1], Value[0], Value[5], Value[4], Value[7], Value[6], Value[8],
      Value[9], Value[10], Value[11], Value[12], Value[13], Value[14], Value[15]);
}

}  // namespace flash
