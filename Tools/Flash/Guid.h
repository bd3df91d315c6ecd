// GUIDs in the byte order of EFI_GUID as it is stored in a file: Data1, Data2 and Data3
// little-endian, then the eight bytes of Data4 in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Pi/Types.h"

namespace flash {

using Guid = std::array<uint8_t, 16>;

// The stored bytes of an EFI_GUID.
constexpr Guid GuidBytes(const EFI_GUID &Value) {
  Guid Out{};
  for (unsigned At = 0; At < 4; At++) {
    Out[At] = static_cast<uint8_t>(Value.Data1 >> (8 * At));
  }
  for (unsigned At = 0; At < 2; At++) {
    Out[4 + At] = static_cast<uint8_t>(Value.Data2 >> (8 * At));
    Out[6 + At] = static_cast<uint8_t>(Value.Data3 >> (8 * At));
  }
  for (unsigned At = 0; At < 8; At++) {
    Out[8 + At] = Value.Data4[At];
  }
  return Out;
}

// Parses the registry form 8-4-4-4-12 (hexadecimal digits in either case, no braces).
std::optional<Guid> ParseGuid(std::string_view Text);

// The registry form with upper-case digits.
std::string FormatGuid(const Guid &Value);

}  // namespace flash
