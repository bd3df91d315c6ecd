// The terminal escaper of the host tools (ffspack, mcufw): every text that comes from a file,
// a file name or an argument passes through it before it reaches a report line or an error.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Text from an input file, a file name or an argument made safe for one line of a report or
// an error: control characters (C0, DEL, C1), the line and paragraph separators, the
// characters that reorder text (bidirectional marks, embeddings, overrides, isolates), bytes
// that are not UTF-8 and the backslash become escapes (\n, \t, \r, \\, \xNN of each byte),
// so the text can neither end the line, move the cursor nor hide what follows. Valid letters of
// every script are shown as they are.
std::string EscapeText(std::string_view Text);
// The same between double quotes, a quote inside escaped (\"): a name cannot close its own
// quotes and make the rest of the line look like the tool's words.
std::string QuotedText(std::string_view Text);

}  // namespace cli
