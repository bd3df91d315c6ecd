// Names that flash stores as UTF-16 are shown in UTF-8: every length of the encoding at both
// ends of its range, since a name of Latin letters alone reaches only the first.
#include <gtest/gtest.h>

#include <string>

#include "Tools/Flash/Utf8.h"

namespace {

TEST(Utf8, EveryEncodingLengthAtBothEndsOfItsRange) {
  const struct {
    uint32_t Code;
    const char *Bytes;
  } kCases[] = {
      {0x0041, "A"},
      {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0x092E, "\xE0\xA4\xAE"},  // Devanagari
      {0x4E2D, "\xE4\xB8\xAD"},  // CJK
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto &Case : kCases) {
    std::string Text;
    flash::AppendUtf8(Text, Case.Code);
    EXPECT_EQ(Text, Case.Bytes) << "U+" << std::hex << Case.Code;
  }
}

// A surrogate pair is one code point; an unpaired surrogate becomes U+FFFD where the text must
// stay UTF-8, or keeps its own bytes for the escaper to show.
TEST(Utf8, SurrogatesPairedAndUnpaired) {
  using flash::UnpairedSurrogate;
  const std::u16string Text = u"A\U0001F600";
  EXPECT_EQ(flash::Utf16ToUtf8(Text, UnpairedSurrogate::Keep), "A\xF0\x9F\x98\x80");
  const std::u16string Unpaired = {u'x', char16_t(0xD83D), u'y', char16_t(0xDE00)};
  EXPECT_EQ(flash::Utf16ToUtf8(Unpaired, UnpairedSurrogate::Replace), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  EXPECT_EQ(flash::Utf16ToUtf8(Unpaired, UnpairedSurrogate::Keep), "x\xED\xA0\xBDy\xED\xB8\x80");
}

}  // namespace
