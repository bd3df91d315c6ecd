// Where the C library's snprintf and our directive language agree (decimal and hexadecimal
// numbers with "-", "+", blank, "0", width, precision and the 64-bit "l"), snprintf is the
// oracle for a generated sweep of directive combinations. Where they differ, the difference is
// ours on purpose and stands in its own table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"
#include "Tests/Debug/FormatHarness.h"

namespace debugtest {
namespace {

struct Conversion {
  char Ours;
  const char *C32;  // the C conversion for the 32-bit argument
  const char *C64;  // ... and for "l", which in our language is always 64-bit
  bool Signed;
  bool TakesSigns;  // C honours "+" and blank only on signed conversions
};

constexpr Conversion kConversions[] = {
    {'d', "d", "lld", true, true},
    {'u', "u", "llu", false, false},
    {'x', "X", "llX", false, false},  // our hex digits are always upper case
};

const std::vector<uint32_t> k32BitValues = {
    0,         1,          7,          42,         999,        1000,
    123456789, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF9, 0xFFED2979 /* -1234567 */};
const std::vector<uint64_t> k64BitValues = {0,
                                            1,
                                            0xFFFFFFFFull,
                                            0x100000000ull,
                                            1000000000000000ull,
                                            0x7FFFFFFFFFFFFFFFull,
                                            0x8000000000000000ull,
                                            0xFFFFFFFFFFFFFFFFull,
                                            0xFFFFFFFFFFFFFFD6ull /* -42 */};

std::vector<std::string> FlagSets(bool TakesSigns) {
  std::vector<std::string> Sets;
  const char *All = "-+ 0";
  for (unsigned Mask = 0; Mask < 16; Mask++) {
    std::string Set;
    for (unsigned Bit = 0; Bit < 4; Bit++) {
      if ((Mask & (1u << Bit)) != 0) {
        Set.push_back(All[Bit]);
      }
    }
    if (!TakesSigns && Set.find_first_of("+ ") != std::string::npos) {
      continue;
    }
    Sets.push_back(Set);
  }
  return Sets;
}

TEST(FormatOracle, NumbersAgreeWithSnprintf) {
  // "." alone is left out: C reads it as precision 0, our language keeps precision 1.
  const char *Widths[] = {"", "1", "5", "12", "25"};
  const char *Precisions[] = {"", ".0", ".1", ".3", ".12", ".22"};
  size_t Compared = 0;
  for (const Conversion &Conv : kConversions) {
    for (const std::string &Flags : FlagSets(Conv.TakesSigns)) {
      for (const char *Width : Widths) {
        for (const char *Precision : Precisions) {
          for (const bool Long : {false, true}) {
            const std::string Modifiers = "%" + Flags + Width + Precision;
            const std::string Ours = Modifiers + (Long ? "l" : "") + Conv.Ours + "|";
            const std::string C = Modifiers + (Long ? Conv.C64 : Conv.C32) + "|";
            std::vector<uint64_t> Values(k64BitValues);
            if (!Long) {
              Values.assign(k32BitValues.begin(), k32BitValues.end());
            }
            for (const uint64_t Value : Values) {
              char Expected[kAmple];
              const Rendered Out =
                  Long ? Render(kAmple, 0, Ours.c_str(), Value)
                       : Render(kAmple, 0, Ours.c_str(), static_cast<uint32_t>(Value));
              if (Long) {
                std::snprintf(Expected, sizeof Expected, C.c_str(), Value);
              } else {
                std::snprintf(Expected, sizeof Expected, C.c_str(), static_cast<uint32_t>(Value));
              }
              ASSERT_TRUE(Out.GuardsIntact);
              ASSERT_EQ(Out.Text(), Expected) << "format '" << Ours << "' value " << Value;
              ASSERT_EQ(Out.Result, std::string(Expected).size()) << Ours;
              Compared++;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(Compared, 10000u);  // the sweep really ran
}

// Our language differs from C's here by design; each row says how.
TEST(FormatOracle, DeviationsFromC) {
  static const char16_t kWide[] = u"16-bit";
  ExpectCases({
      {"%x", U32(0xABCDEF), "ABCDEF"},  // hex digits always upper case
      {"%lx", U64(0xfedcba9876ull), "FEDCBA9876"},
      {"%+x", U32(255), "+FF"},  // "+" and blank apply to hex too
      {"% x", U32(255), " FF"},
      {"% u", U32(255), " 255"},  // blank applies to "u"; "+" is dropped
      {"%+u", U32(255), "255"},
      {"%6X", U32(255), "0000FF"},  // "X" zero-fills up to the width
      {"%-6X|", U32(255), "FF    |"},
      {"%6p", U32(255), "0000FF"},         // "p" is a 32-bit zero-filled "X"
      {"%lp", U32(255), "FF"},             // ... that drops "l", "+" and blank
      {"%,d", U32(9876543), "9,876,543"},  // "," groups thousands
      {"%,+d", U32(1000), "+1,000"},
      {"%.d", U32(0), "0"},                // "." alone keeps precision 1
      {"%a", Ptr("8-bit"), "8-bit"},       // "a" is 8-bit text,
      {"%s", Ptr(kWide), "16-bit"},        // "s" 16-bit text
      {"%.8a|", Ptr("abc"), "     abc|"},  // a text precision is also a minimum
      {"%c|", U32(0), " |"},               // "%c" of 0 is one blank
      {"%i", U32(5), "i"},                 // unknown conversions print themselves
      {"%#x", U32(1), "#x"},
      {"\n", None(), "\r\n"},  // a line feed becomes CR LF
  });
  // A negative "*" width is a huge unsigned one: no fill, where C would left-align.
  EXPECT_EQ(Render(kAmple, 0, "%*d|", -4, 1).Text(), "1|");
}

}  // namespace
}  // namespace debugtest
