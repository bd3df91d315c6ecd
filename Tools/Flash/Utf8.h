// UTF-8 encoding of one code point, for names that flash stores as UTF-16LE (user-interface
// sections, variable names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace flash {

// Appends Code (up to 0x10FFFF) in UTF-8. A surrogate value is encoded as it is, which is not
// valid UTF-8: the terminal escaper shows those bytes as escapes.
inline void AppendUtf8(std::string &Text, uint32_t Code) {
  if (Code < 0x80) {
    Text += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Text += static_cast<char>(0xC0 | Code >> 6);
    Text += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Text += static_cast<char>(0xE0 | Code >> 12);
    Text += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Text += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Text += static_cast<char>(0xF0 | Code >> 18);
    Text += static_cast<char>(0x80 | (Code >> 12 & 0x3F));
    Text += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Text += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// What becomes of a UTF-16 surrogate without its pair: U+FFFD, so that the text stays UTF-8
// (a JSON string, say), or the three bytes that would encode it, which are not UTF-8 and which
// the terminal escaper shows as escapes.
enum class UnpairedSurrogate { Replace, Keep };

// UTF-16 code units (a surrogate pair as one code point) in UTF-8.
inline std::string Utf16ToUtf8(std::u16string_view Units, UnpairedSurrogate Unpaired) {
  std::string Text;
  for (size_t At = 0; At < Units.size(); At++) {
    uint32_t Code = Units[At];
    if (Code >= 0xD800 && Code <= 0xDBFF && At + 1 < Units.size() && Units[At + 1] >= 0xDC00 &&
        Units[At + 1] <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Units[At + 1] - 0xDC00u);
      At++;
    } else if (Code >= 0xD800 && Code <= 0xDFFF && Unpaired == UnpairedSurrogate::Replace) {
      Code = 0xFFFD;
    }
    AppendUtf8(Text, Code);
  }
  return Text;
}

}  // namespace flash
