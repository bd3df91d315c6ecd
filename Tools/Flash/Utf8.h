// UTF-8 encoding of one code point, for names that flash stores as UTF-16LE (user-interface
// sections, variable names).
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace flash
