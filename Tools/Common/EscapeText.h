// The terminal escaper of the host tools (ffspack, mcufw): every text that comes from a file,
// a file name or an argument passes through it before it reaches a report line or an error.
#pragma once

#include <string>
#include <string_view>

namespace toolfiles {

// Text from an input file made safe for one line of a report or an error: control
// characters (C0, DEL, C1), bytes that are not UTF-8 and the backslash become escapes
// (\n, \t, \r, \\, \xNN), so the text can neither end the line nor move the cursor.
std::string EscapeText(std::string_view Text);

}  // namespace toolfiles
