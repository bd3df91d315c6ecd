// Numbers as the tools' arguments and the table text write them: decimal, or hexadecimal after
// 0x, digits only (no sign, no blank, no octal), within 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cli {

std::optional<uint64_t> ParseNumber(std::string_view Text);

}  // namespace cli
