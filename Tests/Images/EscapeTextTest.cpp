// Text from input files as the tools print it: whatever could end a line, move the cursor or
// reorder what a terminal shows becomes a visible escape; readable UTF-8 stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "Tools/Common/EscapeText.h"
#include "Tools/Common/FileArguments.h"

namespace toolfiles {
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
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Out);
    EXPECT_EQ(EscapeText(C.In), C.Out);
  }
}

}  // namespace
}  // namespace toolfiles
