// GUIDs in the byte order of EFI_GUID as it is stored in a file: Data1, Data2 and Data3
// little-endian, then the eight bytes of Data4 in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ffspack {

using Guid = std::array<uint8_t, 16>;

// Parses the registry form 8-4-4-4-12 (hexadecimal digits in either case, no braces).
std::optional<Guid> ParseGuid(std::string_view Text);

// The registry form with upper-case digits.
std::string FormatGuid(const Guid &Value);

}  // namespace ffspack
