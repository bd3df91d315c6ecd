// Runs the formatter into a buffer fenced by guard bytes, so that every test also checks that
// nothing outside the buffer was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"

namespace debugtest {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

struct Rendered {
  uint32_t Result = 0;
  std::vector<uint8_t> Bytes;  // the buffer's BufferSize * CharBytes bytes after the call
  bool GuardsIntact = true;

  // The text before the first terminator, as 8-bit characters (low bytes for wide output).
  std::string Text(uint32_t CharBytes = 1) const {
    std::string Out;
    for (size_t Index = 0; Index + CharBytes <= Bytes.size(); Index += CharBytes) {
      uint16_t C = Bytes[Index];
      if (CharBytes == 2) {
        C |= static_cast<uint16_t>(Bytes[Index + 1] << 8);
      }
      if (C == 0) {
        break;
      }
      Out.push_back(static_cast<char>(C));
    }
    return Out;
  }
};

// Calls FormatTextList with a fenced buffer of BufferSize characters prefilled with the guard
// byte (so an unwritten buffer stays all guard bytes).
inline Rendered RenderList(uint32_t BufferSize, uint32_t Flags, const void *Format,
                           va_list Arguments) {
  const uint32_t CharBytes = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 2 : 1;
  const size_t Bytes = static_cast<size_t>(BufferSize) * CharBytes;
  std::vector<uint8_t> Storage(Bytes + 2 * kGuardBytes, kGuard);
  Rendered Out;
  Out.Result = FormatTextList(Storage.data() + kGuardBytes, BufferSize, Flags, Format, Arguments);
  for (size_t Index = 0; Index < kGuardBytes; Index++) {
    Out.GuardsIntact &= Storage[Index] == kGuard && Storage[kGuardBytes + Bytes + Index] == kGuard;
  }
  Out.Bytes.assign(Storage.begin() + kGuardBytes, Storage.begin() + kGuardBytes + Bytes);
  return Out;
}

inline Rendered Render(uint32_t BufferSize, uint32_t Flags, const void *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  Rendered Out = RenderList(BufferSize, Flags, Format, Arguments);
  va_end(Arguments);
  return Out;
}

// One argument of a table row: the formatter consumes at most one per row.
struct Argument {
  enum Kind { kNone, kU32, kU64, kPointer } Type = kNone;
  uint64_t Value = 0;
  const void *Pointer = nullptr;
};
constexpr Argument None() {
  return {};
}
constexpr Argument U32(uint32_t Value) {
  return {Argument::kU32, Value, nullptr};
}
constexpr Argument I32(int32_t Value) {
  return U32(static_cast<uint32_t>(Value));
}
constexpr Argument U64(uint64_t Value) {
  return {Argument::kU64, Value, nullptr};
}
constexpr Argument Ptr(const void *Pointer) {
  return {Argument::kPointer, 0, Pointer};
}

inline Rendered RenderWith(uint32_t BufferSize, uint32_t Flags, const void *Format,
                           const Argument &Arg) {
  switch (Arg.Type) {
    case Argument::kU32:
      return Render(BufferSize, Flags, Format, static_cast<uint32_t>(Arg.Value));
    case Argument::kU64:
      return Render(BufferSize, Flags, Format, Arg.Value);
    case Argument::kPointer:
      return Render(BufferSize, Flags, Format, Arg.Pointer);
    case Argument::kNone:
      break;
  }
  return Render(BufferSize, Flags, Format);
}

// A 16-bit text as the formatter reads it.
inline std::u16string Wide(const char *Text) {
  std::u16string Out;
  for (; *Text != 0; Text++) {
    Out.push_back(static_cast<char16_t>(static_cast<uint8_t>(*Text)));
  }
  return Out;
}

constexpr uint32_t kAmple = 128;

struct Case {
  const char *Format;
  Argument Arg;
  const char *Expected;
};

// Each row in an ample buffer, fenced, and its count-only length, which must be the same.
inline void ExpectCases(const std::vector<Case> &Cases) {
  for (const Case &Row : Cases) {
    SCOPED_TRACE(std::string("format '") + Row.Format + "'");
    const Rendered Out = RenderWith(kAmple, 0, Row.Format, Row.Arg);
    EXPECT_TRUE(Out.GuardsIntact);
    EXPECT_EQ(Out.Text(), Row.Expected);
    EXPECT_EQ(Out.Result, std::string(Row.Expected).size());
    EXPECT_EQ(RenderWith(0, PRINT_COUNT_ONLY, Row.Format, Row.Arg).Result, Out.Result);
  }
}

}  // namespace debugtest
