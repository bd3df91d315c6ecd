#include "Tools/Cli/EscapeText.h"

#include <fmt/format.h>

#include <cstdint>

namespace cli {

namespace {

// Quote: the text goes between double quotes, so a quote inside it is escaped too.
std::string Escaped(std::string_view Text, bool Quote) {
  std::string Out;
  const auto Escape = [&](size_t From, size_t Count) {
    for (size_t At = From; At < From + Count; At++) {
      Out += fmt::format("\\x{:02X}", static_cast<uint8_t>(Text[At]));
    }
  };
  size_t At = 0;
  while (At < Text.size()) {
    const uint8_t Lead = static_cast<uint8_t>(Text[At]);
    if (Lead < 0x80) {
      switch (Lead) {
        case '\\':
          Out += "\\\\";
          break;
        case '"':
          Out += Quote ? "\\\"" : "\"";
          break;
        case '\n':
          Out += "\\n";
          break;
        case '\r':
          Out += "\\r";
          break;
        case '\t':
          Out += "\\t";
          break;
        default:
          if (Lead < 0x20 || Lead == 0x7F) {
            Escape(At, 1);
          } else {
            Out += static_cast<char>(Lead);
          }
      }
      At++;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, the range of its second byte (which
    // rules out overlong forms, surrogates and code points above U+10FFFF).
    size_t Length = 0;
    uint8_t Low = 0x80, High = 0xBF;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
      Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Length = 3;
      Low = Lead == 0xE0 ? 0xA0 : 0x80;
      High = Lead == 0xED ? 0x9F : 0xBF;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Length = 4;
      Low = Lead == 0xF0 ? 0x90 : 0x80;
      High = Lead == 0xF4 ? 0x8F : 0xBF;
    }
    bool Valid = Length != 0 && At + Length <= Text.size();
    uint32_t Code = Valid ? Lead & (0x7F >> Length) : 0;
    for (size_t Next = 1; Valid && Next < Length; Next++) {
      const uint8_t Byte = static_cast<uint8_t>(Text[At + Next]);
      Valid = Next == 1 ? Byte >= Low && Byte <= High : Byte >= 0x80 && Byte <= 0xBF;
      Code = Code << 6 | (Byte & 0x3F);
    }
    if (!Valid) {
      Escape(At, 1);
      At++;
      continue;
    }
    // C1 controls, the line and paragraph separators, and the formatting characters that
    // reorder text on a terminal. Every other valid character, any script, stays as it is.
    const bool Control = Code <= 0x9F || Code == 0x061C || Code == 0x200E || Code == 0x200F ||
                         Code == 0x2028 || Code == 0x2029 || (Code >= 0x202A && Code <= 0x202E) ||
                         (Code >= 0x2066 && Code <= 0x2069);
    if (Control) {
      Escape(At, Length);
    } else {
      Out.append(Text.substr(At, Length));
    }
    At += Length;
  }
  return Out;
}

}  // namespace

std::string EscapeText(std::string_view Text) {
  return Escaped(Text, false);
}

std::string QuotedText(std::string_view Text) {
  return fmt::format("\"{}\"", Escaped(Text, true));
}

}  // namespace cli
