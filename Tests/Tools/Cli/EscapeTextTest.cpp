// Text from input files as the tools print it: whatever could end a line, move the cursor or
// reorder what a terminal shows becomes a visible escape; readable UTF-8 stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"

namespace cli {
namespace {

TEST(EscapeText, ControlsAndBrokenUtf8BecomeEscapes) {
  struct Case {
    std::string In;
    std::string Out;
  };
  const Case kCases[] = {
      {"McuSetupPei board-1", "McuSetupPei board-1"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1B[2J\x07\x7F", "\\x1B[2J\\x07\\x7F"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"back\\slash", "back\\\\slash"},
      {"\xC2\x85 next line (C1)", "\\xC2\\x85 next line (C1)"},
      {"\xE2\x80\xAE right-to-left override", "\\xE2\\x80\\xAE right-to-left override"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xC0\xAF overlong", "\\xC0\\xAF overlong"},
      {"\xED\xA0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {"\xF4\x90\x80\x80 above U+10FFFF", "\\xF4\\x90\\x80\\x80 above U+10FFFF"},
      {"\xE2\x80\xA8 line separator", "\\xE2\\x80\\xA8 line separator"},
      {"\xE2\x81\xA6 isolate \xD8\x9C", "\\xE2\\x81\\xA6 isolate \\xD8\\x9C"},
      {"say \"pass\"", "say \"pass\""},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Out);
    EXPECT_EQ(EscapeText(C.In), C.Out);
  }
}

// Letters of every script pass as they are, at each boundary of the UTF-8 lengths and of the
// ranges the lead byte limits: U+0080..U+07FF (two bytes), U+0800..U+0FFF (lead 0xE0, whose
// second byte starts at 0xA0: Samaritan, Devanagari, Tamil, Thai, Tibetan), U+1000..U+FFFF,
// and the four-byte planes up to U+10FFFF.
TEST(EscapeText, ValidTextOfEveryScriptStaysAsItIs) {
  const char *const kValid[] = {
      "\xC2\xA0 U+00A0, after the C1 controls",
      "\xDF\xBF U+07FF",
      "\xE0\xA0\x80 U+0800 Samaritan",
      "\xE0\xA4\xAE\xE0\xA5\x89 Devanagari",
      "\xE0\xAE\xA4 Tamil",
      "\xE0\xB8\x81 Thai",
      "\xE0\xBD\x80 Tibetan",
      "\xE0\xBF\xBF U+0FFF",
      "\xE1\x80\x80 U+1000",
      "\xED\x9F\xBF U+D7FF",
      "\xEE\x80\x80 U+E000",
      "\xEF\xBF\xBD U+FFFD",
      "\xF0\x90\x80\x80 U+10000",
      "\xF4\x8F\xBF\xBF U+10FFFF",
  };
  for (const char *Text : kValid) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(EscapeText(Text), Text);
    EXPECT_EQ(QuotedText(Text), std::string("\"") + Text + "\"");
  }
}

// A quoted name closes its quotes only where the tool does.
TEST(EscapeText, QuotedTextEscapesTheQuote) {
  EXPECT_EQ(QuotedText("x\": pass\nBoot"), "\"x\\\": pass\\nBoot\"");
  EXPECT_EQ(QuotedText(""), "\"\"");
}

}  // namespace
}  // namespace cli
