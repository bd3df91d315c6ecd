/*
 * Parses a complete argument as an unsigned number; text that is empty, too large or only partly
 * used gives nullopt.
 */
#include "Tools/Cli/Number.h"

#include <charconv>

namespace cli {

std::optional<uint64_t> ParseNumber(std::string_view Text) {
  int Base = 10;
  // A bare "0x" stays decimal, where parsing stops at the x and refuses it.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

}  // namespace cli
