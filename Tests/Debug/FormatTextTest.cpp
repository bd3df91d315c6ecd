// The formatter's directive language: conversions, modifiers, sub-formats, character widths,
// truncation, count-only results and refusals. Every call runs in a fenced buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"
#include "Tests/Debug/FormatHarness.h"

namespace debugtest {
namespace {

const EFI_GUID kGuid = {
    0x0000ABCD, 0x0012, 0xEF01, {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01}};
const EFI_TIME kTime = {2023, 7, 4, 9, 5, 59, 0, 123456789, -60, 1, 0};
const char16_t kWideText[] = u"wide\u0141";

TEST(FormatText, NumbersAndModifiers) {
  ExpectCases({
      {"%d", I32(-42), "-42"},
      {"%u", U32(0xFFFFFFFF), "4294967295"},
      {"%x", U32(0xFFFFFFFF), "FFFFFFFF"},
      {"%8X", U32(42), "0000002A"},
      {"%8x", U32(42), "      2A"},
      {"%-8X|", U32(42), "2A      |"},
      {"%+x", U32(42), "+2A"},
      {"%+u", U32(42), "42"},
      {"% u", U32(42), " 42"},
      {"%6.4d", I32(-7), " -0007"},
      {"%+05d", U32(42), "+0042"},
      {"%,d", I32(-1234567), "-1,234,567"},
      {"%,010d", U32(1234567), " 1,234,567"},
      {"%,.8d", U32(1234), "1,234"},  // grouping drops the precision
      {"%,d", U32(0), "0"},
      {"%,d", U32(123), "123"},
      {"%,d", U32(1234), "1,234"},
      {"%,d", U32(123456), "123,456"},
      {"%,lu", U64(18446744073709551615ull), "18,446,744,073,709,551,615"},
      {"%,x", U32(0x12345678), "12345678"},
      {"%.0d|", U32(0), "|"},
      {"%+.0d|", U32(0), "+|"},
      {"%5.0x|", U32(0), "     |"},
      {"%d", U32(0x80000000), "-2147483648"},
      {"%ld", U64(0x8000000000000000ull), "-9223372036854775808"},
      {"%lu", U64(18446744073709551615ull), "18446744073709551615"},
      {"%lx", U64(0x123456789ABCDEF0ull), "123456789ABCDEF0"},
      {"%Lu", U64(10000000000000000000ull), "10000000000000000000"},
      {"%x", U32(0x80000000), "80000000"},  // 32-bit hex is zero-extended
      {"%u", U32(0x80000000), "2147483648"},
      {"%p", U32(0xBEEF), "BEEF"},  // zero fill, but without a width nothing to fill
      {"%8p", U32(0xBEEF), "0000BEEF"},
      {"%+ p", U32(1), "1"},
      {"%5ld|", U64(12), "   12|"},
      {"%-+6d|", U32(7), "+7    |"},
      {"%05.3d", U32(5), "  005"},
      {"%08X", U32(0x12345678), "12345678"},
      {"%03d", I32(-5), "-05"},
  });
}

// Every width and precision from 0 to 100, so that each digit, "9" included, starts a run and
// continues one: a number, and a text whose precision is both its most and its least.
TEST(FormatText, EveryWidthAndPrecisionDigit) {
  const char *Text = "abcdef";
  for (uint32_t Number = 0; Number <= 100; Number++) {
    const std::string Digits = std::to_string(Number);
    SCOPED_TRACE("number " + Digits);
    for (const std::string &Directive :
         {"%" + Digits + "d|", "%-" + Digits + "d|", "%." + Digits + "d|", "%" + Digits + ".2d|"}) {
      char Expected[kAmple * 2];
      std::snprintf(Expected, sizeof Expected, Directive.c_str(), -7);
      EXPECT_EQ(Render(kAmple * 2, 0, Directive.c_str(), -7).Text(), Expected) << Directive;
    }
    const std::string Cut(Text, std::min<size_t>(Number, 6));
    const std::string Padded = std::string(Number > 6 ? Number - 6 : 0, ' ') + Cut + "|";
    EXPECT_EQ(Render(kAmple * 2, 0, ("%." + Digits + "a|").c_str(), Text).Text(), Padded);
    EXPECT_EQ(Render(kAmple * 2, 0, ("%" + Digits + "a|").c_str(), Text).Text(),
              std::string(Number > 6 ? Number - 6 : 0, ' ') + Text + "|");
  }
}

// "," on a conversion that is not a number: the emission step groups whatever it copies, a
// comma after every third character, and each comma takes the place of one of the text's
// characters in the count (as it does for a number, whose count includes its commas). So the
// characters beyond the count's end are dropped, and the width is measured on the count.
TEST(FormatText, GroupingOfTexts) {
  ExpectCases({
      {"%,a", Ptr("abcdefgh"), "abc,def"},
      {"%,a", Ptr("abcdef"), "abc,de"},
      {"%,a", Ptr("abcd"), "abc"},
      {"%,a", Ptr("abc"), "abc"},
      {"%,a", Ptr("ab"), "ab"},
      {"%,.5a|", Ptr("abcdefgh"), "abc,d|"},
      {"%,10a|", Ptr("abcdefgh"), "  abc,def|"},
      {"%-,10a|", Ptr("abcdefgh"), "abc,def  |"},
      {"%,s", Ptr(u"abcdefgh"), "abc,def"},
      {"%,a", Ptr(nullptr), "<nu,ll ,str,i"},
      {"%,g", Ptr(&kGuid), "000,0AB,CD-,001,2-E,F01,-23,45-,678"},
      {"%,t", Ptr(&kTime), "07/,04/,202,3  ,0"},
      {"%,r", U32(0x80000007), "Dev,ice, Er"},
      {"%,c|", U32('Z'), "Z|"},
      {"%,5q|", None(), "    q|"},
      {"%,\n|", None(), "\r\n|"},
  });
}

TEST(FormatText, WidthAndPrecisionFromArguments) {
  const Rendered Width = Render(kAmple, 0, "%*d|%-*d|", 5, 42, 4, 7);
  EXPECT_EQ(Width.Text(), "   42|7   |");
  const Rendered Precision = Render(kAmple, 0, "%.*d|%.*a|", 4, 3, 2, "abcdef");
  EXPECT_EQ(Precision.Text(), "0003|ab|");
  // A later number replaces an earlier one; a "0" run before "." is a zero fill.
  EXPECT_EQ(Render(kAmple, 0, "%5-3d|", 1).Text(), "1  |");
  EXPECT_EQ(Render(kAmple, 0, "%.2.5d|", 1).Text(), "00001|");
}

TEST(FormatText, TextsAndCharacters) {
  ExpectCases({
      {"%a", Ptr("abcdef"), "abcdef"},
      {"%.2a|", Ptr("abcdef"), "ab|"},
      {"%.10a|", Ptr("abcdef"), "    abcdef|"},
      {"%10.2a|", Ptr("abcdef"), "        ab|"},
      {"%-8a|", Ptr("ab"), "ab      |"},
      {"%2a|", Ptr("abcdef"), "abcdef|"},
      {"%.0a|", Ptr("abcdef"), "|"},
      {"%a", Ptr(nullptr), "<null string>"},
      {"%.4a", Ptr(nullptr), "<nul"},
      {"%s", Ptr(kWideText), "wideA"},  // 0x0141 keeps its low byte in 8-bit output
      {"%S", Ptr(kWideText), "wideA"},
      {"%.3s|", Ptr(kWideText), "wid|"},
      {"%s", Ptr(nullptr), "<null string>"},
      {"%c|", U32('Z'), "Z|"},
      {"%c|", U32(0x141), "A|"},
      {"%c|", U32(0), " |"},
      {"%3c|", U32('Z'), "  Z|"},
  });
}

TEST(FormatText, LiteralsLineEndsAndUnknownConversions) {
  ExpectCases({
      {"plain text", None(), "plain text"},
      {"a\nb", None(), "a\r\nb"},
      {"a\n\rb", None(), "a\r\nb"},
      {"a\r\nb", None(), "a\r\nb"},
      {"a\rb", None(), "a\rb"},
      {"a\n\nb", None(), "a\r\n\r\nb"},
      {"a\r\rb", None(), "a\r\rb"},
      {"%4\n|", None(), "  \r\n|"},  // a line end as a conversion takes the width
      {"%%", None(), "%"},
      {"%q", None(), "q"},
      {"%i", None(), "i"},
      {"%5q|", None(), "    q|"},
      {"%-3%|", None(), "%  |"},
      {"%#x", U32(1), "#x"},
      {"%5", None(), "     "},
      {"ab%", None(), "ab"},
      {"ab%-", None(), "ab"},
      {"%-5", None(), "     "},
  });
}

TEST(FormatText, GuidTimeAndStatus) {
  EFI_TIME Odd = kTime;
  Odd.Year = 65535;
  Odd.Month = 255;
  ExpectCases({
      {"%g", Ptr(&kGuid), "0000ABCD-0012-EF01-2345-6789ABCDEF01"},
      {"%g", Ptr(nullptr), "<null guid>"},
      {"%.8g", Ptr(&kGuid), "0000ABCD"},
      {"%t", Ptr(&kTime), "07/04/2023  09:05"},
      {"%.5t", Ptr(&kTime), "07/04"},
      {"%t", Ptr(&Odd), "255/04/65535  09:05"},
      {"%t", Ptr(nullptr), "<null time>"},
      {"%r", U32(0), "Success"},
      {"%r", U32(4), "Warning Buffer Too Small"},
      {"%r", U32(5), "Warning Stale Data"},
      {"%r", U32(6), "00000006"},
      {"%r", U32(0x80000001), "Load Error"},
      {"%r", U32(0x80000007), "Device Error"},
      {"%r", U32(0x8000000E), "Not Found"},
      {"%r", U32(0x80000014), "Already started"},
      {"%r", U32(0x80000019), "Incompatible Version"},
      {"%r", U32(0x80000021), "Compromised Data"},
      {"%r", U32(0x80000000), "80000000"},
      {"%r", U32(0x80000022), "80000022"},
      {"%r", U32(0x7FFFFFFF), "7FFFFFFF"},
      {"%-12r|", U32(0x80000003), "Unsupported |"},
  });
}

// Every status name against the table of UEFI status values, so a shifted row shows.
TEST(FormatText, EveryStatusName) {
  const char *Errors[] = {"Load Error",           "Invalid Parameter",  "Unsupported",
                          "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
                          "Device Error",         "Write Protected",    "Out of Resources",
                          "Volume Corrupt",       "Volume Full",        "No Media",
                          "Media changed",        "Not Found",          "Access Denied",
                          "No Response",          "No mapping",         "Time out",
                          "Not started",          "Already started",    "Aborted",
                          "ICMP Error",           "TFTP Error",         "Protocol Error",
                          "Incompatible Version", "Security Violation", "CRC Error",
                          "End of Media",         "Reserved (29)",      "Reserved (30)",
                          "End of File",          "Invalid Language",   "Compromised Data"};
  const char *Warnings[] = {"Success",
                            "Warning Unknown Glyph",
                            "Warning Delete Failure",
                            "Warning Write Failure",
                            "Warning Buffer Too Small",
                            "Warning Stale Data"};
  for (uint32_t Code = 1; Code <= 33; Code++) {
    EXPECT_EQ(Render(kAmple, 0, "%r", 0x80000000u + Code).Text(), Errors[Code - 1]) << Code;
  }
  for (uint32_t Value = 0; Value <= 5; Value++) {
    EXPECT_EQ(Render(kAmple, 0, "%r", Value).Text(), Warnings[Value]) << Value;
  }
}

TEST(FormatText, Truncation) {
  struct Row {
    uint32_t BufferSize;
    const char *Format;
    const char *Expected;
  };
  const Row Rows[] = {
      {5, "abcdefghij", "abcd"},
      {5, "ab%dcd", "ab12"},
      {1, "abcdefghij", ""},
      {1, "ab%dcd", ""},
      {3, "x\n", "x\r"},  // a line end that does not fit whole leaves a
                          // bare "\r"
      {4, "x\n", "x\r\n"},
      {4, "%8X", "000"},
      {6, "%,d", "123,4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Format) + " in " + std::to_string(R.BufferSize));
    const Rendered Out = Render(R.BufferSize, 0, R.Format, 123456);
    EXPECT_TRUE(Out.GuardsIntact);
    EXPECT_EQ(Out.Text(), R.Expected);
    EXPECT_EQ(Out.Result, std::strlen(R.Expected));
    EXPECT_EQ(Out.Bytes[Out.Result], 0);  // terminated right after the text
  }
}

// Every buffer size from 1 up: the output is the full text's prefix that fits, terminated, and
// the last buffer cell is never needed for anything but the terminator.
TEST(FormatText, EveryTruncatedLength) {
  const char *Format = "Reg = %08X, Data = %-6d|%a\n%,ld %r";
  const auto Full = Render(kAmple, 0, Format, 0xCF8u, -42, "text", 1234567ll, 0x80000007u);
  const std::string Text = Full.Text();
  ASSERT_EQ(Text, "Reg = 00000CF8, Data = -42   |text\r\n1,234,567 Device Error");
  for (uint32_t Size = 1; Size <= Text.size() + 2; Size++) {
    for (uint32_t Flags : {0u, PRINT_WIDE_OUTPUT}) {
      SCOPED_TRACE("size " + std::to_string(Size) + " flags " + std::to_string(Flags));
      const uint32_t CharBytes = Flags != 0 ? 2 : 1;
      const auto Out = Render(Size, Flags, Format, 0xCF8u, -42, "text", 1234567ll, 0x80000007u);
      const size_t Expected = std::min<size_t>(Text.size(), Size - 1);
      EXPECT_TRUE(Out.GuardsIntact);
      EXPECT_EQ(Out.Result, Expected);
      EXPECT_EQ(Out.Text(CharBytes), Text.substr(0, Expected));
      for (uint32_t Byte = 0; Byte < CharBytes; Byte++) {
        EXPECT_EQ(Out.Bytes[Expected * CharBytes + Byte], 0);
      }
    }
  }
}

TEST(FormatText, CountOnly) {
  // No buffer, or a buffer that is never written: the whole text is counted.
  for (uint32_t Size : {0u, 5u, 3u}) {
    const Rendered Out = Render(Size, PRINT_COUNT_ONLY, "ab%dcd", 123456);
    EXPECT_EQ(Out.Result, 10u) << Size;
    EXPECT_EQ(Out.Bytes, std::vector<uint8_t>(Size, kGuard)) << Size;
  }
  EXPECT_EQ(Render(1, PRINT_COUNT_ONLY, "ab%dcd", 123456).Result, 0u);
  EXPECT_EQ(Render(0, PRINT_COUNT_ONLY, "%2a|", "abcdef").Result, 7u);
  EXPECT_EQ(FormatText(nullptr, 0, PRINT_COUNT_ONLY, "%d\n", 5), 3u);
  // Counts characters, not bytes, in wide output; large widths are counted, not walked.
  EXPECT_EQ(FormatText(nullptr, 0, PRINT_COUNT_ONLY | PRINT_WIDE_OUTPUT, "A%dB", 7), 3u);
  EXPECT_EQ(FormatText(nullptr, 0, PRINT_COUNT_ONLY, "%2000000000d|%-*a|", 1, 1500000000, "x"),
            3500000002u);
  EXPECT_EQ(FormatText(nullptr, 0, PRINT_COUNT_ONLY, "%.*d", 0x7FFFFFFE, 5), 0x7FFFFFFEu);
}

TEST(FormatText, WideOutputAndFormat) {
  const Rendered Out = Render(kAmple, PRINT_WIDE_OUTPUT, "A%dB", 7);
  EXPECT_EQ(Out.Result, 3u);
  const std::vector<uint8_t> Expected = {'A', 0, '7', 0, 'B', 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(Out.Bytes.begin(), Out.Bytes.begin() + 8), Expected);

  const std::u16string Format = Wide("x%dy\n");
  const Rendered Narrow = Render(kAmple, PRINT_WIDE_FORMAT, Format.c_str(), 5);
  EXPECT_EQ(Narrow.Text(), "x5y\r\n");
  EXPECT_EQ(Narrow.Result, 5u);

  // A 16-bit literal above 0xFF keeps its high byte only in 16-bit output.
  const char16_t WideLiteral[] = u"\u0141%s";
  const Rendered Both =
      Render(kAmple, PRINT_WIDE_FORMAT | PRINT_WIDE_OUTPUT, WideLiteral, kWideText);
  const std::vector<uint8_t> BothExpected = {0x41, 0x01, 'w', 0,    'i',  0, 'd',
                                             0,    'e',  0,   0x41, 0x01, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(Both.Bytes.begin(), Both.Bytes.begin() + 14), BothExpected);
  EXPECT_EQ(Render(kAmple, PRINT_WIDE_FORMAT, WideLiteral, kWideText).Text(), "AwideA");

  // 8-bit placeholders and 8-bit argument texts widen in 16-bit output.
  const Rendered Placeholder = Render(kAmple, PRINT_WIDE_OUTPUT, "%s|%a", nullptr, "ab");
  EXPECT_EQ(Placeholder.Text(2), "<null string>|ab");

  // Truncation in 16-bit output stops on a whole character.
  const Rendered Cut = Render(3, PRINT_WIDE_OUTPUT, "x\n");
  EXPECT_TRUE(Cut.GuardsIntact);
  EXPECT_EQ(Cut.Result, 2u);
  EXPECT_EQ(Cut.Text(2), "x\r");
}

TEST(FormatText, Refusals) {
  struct Row {
    const char *Name;
    bool NullBuffer;
    uint32_t BufferSize;
    uint32_t Flags;
    bool NullFormat;
  };
  const Row Rows[] = {
      {"null buffer", true, 8, 0, false},
      {"null format", false, 8, 0, true},
      {"null format, count only", false, 0, PRINT_COUNT_ONLY, true},
      {"buffer size above the limit", false, PRINT_MAX_LENGTH + 1, 0, false},
      {"count only, buffer size above the limit", false, PRINT_MAX_LENGTH + 1, PRINT_COUNT_ONLY,
       false},
      {"buffer size 0", false, 0, 0, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<uint8_t> Buffer(16, kGuard);
    const uint32_t Result = FormatText(R.NullBuffer ? nullptr : Buffer.data(), R.BufferSize,
                                       R.Flags, R.NullFormat ? nullptr : "abc");
    EXPECT_EQ(Result, 0u);
    EXPECT_EQ(Buffer, std::vector<uint8_t>(16, kGuard));  // not even a terminator
  }
  // Caller bits other than the three caller flags change nothing, element flags included.
  const uint32_t Stray = 0xFFFFFFFF & ~(PRINT_WIDE_OUTPUT | PRINT_WIDE_FORMAT | PRINT_COUNT_ONLY);
  EXPECT_EQ(Render(kAmple, Stray, "%5d|%x|%a", 42, 255, "ab").Text(), "   42|FF|ab");
  // A null buffer is fine when only counting.
  EXPECT_EQ(FormatText(nullptr, 8, PRINT_COUNT_ONLY, "abc"), 3u);
  EXPECT_EQ(Render(PRINT_MAX_LENGTH, 0, "abc").Text(), "abc");
}

TEST(FormatText, FormatLengthLimit) {
  std::string Long(PRINT_MAX_LENGTH, 'x');
  EXPECT_EQ(FormatText(nullptr, 0, PRINT_COUNT_ONLY, Long.c_str()), PRINT_MAX_LENGTH);
  Long.push_back('x');
  std::vector<uint8_t> Buffer(8, kGuard);
  EXPECT_EQ(FormatText(Buffer.data(), 8, 0, Long.c_str()), 0u);
  EXPECT_EQ(Buffer, std::vector<uint8_t>(8, kGuard));
  const std::u16string LongWide(PRINT_MAX_LENGTH + 1, u'x');
  EXPECT_EQ(FormatText(nullptr, 0, PRINT_COUNT_ONLY | PRINT_WIDE_FORMAT, LongWide.c_str()), 0u);

  EXPECT_EQ(PrintStrLength8(Long.c_str()), PRINT_MAX_LENGTH + 1);
  EXPECT_EQ(PrintStrLength8(std::string(PRINT_MAX_LENGTH + 50, 'y').c_str()), PRINT_MAX_LENGTH + 1);
  EXPECT_EQ(PrintStrLength16(LongWide.c_str()), PRINT_MAX_LENGTH + 1);
  EXPECT_EQ(PrintStrLength8(nullptr), 0u);
  EXPECT_EQ(PrintStrLength16(nullptr), 0u);
  EXPECT_EQ(PrintStrLength16(u"ab\u0100"), 3u);
}

// The decimal digit loop divides in 16-bit pieces above 32 bits: check it against the host's
// own 64-bit arithmetic around every boundary that the split could get wrong.
TEST(FormatText, ValueDigits) {
  std::vector<uint64_t> Values = {0, 9, 10, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull};
  for (uint32_t Shift = 0; Shift < 64; Shift++) {
    const uint64_t Power = 1ull << Shift;
    Values.insert(Values.end(), {Power - 1, Power, Power + 1, Power * 10 / 9});
  }
  uint64_t Ten = 1;
  for (int Power = 0; Power < 20; Power++, Ten *= 10) {
    Values.insert(Values.end(), {Ten - 1, Ten, Ten + 1, Ten * 9 + 8});
  }
  for (const uint64_t Value : Values) {
    for (const uint32_t Radix : {10u, 16u}) {
      char Work[PRINT_WORK_BUFFER_SIZE];
      std::memset(Work, 0x7F, sizeof Work);
      const char *Last = PrintValueDigits(Work, Radix, Value);
      std::string Digits;
      for (const char *Digit = Last; Digit > Work; Digit--) {
        Digits.push_back(*Digit);
      }
      char Expected[32];
      std::snprintf(Expected, sizeof Expected, Radix == 10 ? "%llu" : "%llX",
                    static_cast<unsigned long long>(Value));
      EXPECT_EQ(Work[0], 0);
      EXPECT_EQ(Digits, Expected) << Value << " radix " << Radix;
    }
  }
}

}  // namespace
}  // namespace debugtest
