// Differential libFuzzer target: the formatter against the C library's snprintf on the part of
// the directive language the two share. The input is decoded into a format of literals and
// directives that mean the same in both ("%d", "%u", "%x" (C's "%X": our digits are always
// upper case) with "-", "0", width, precision, "*" and "l"; "+" and blank on "%d" only; "%a"
// (C's "%s") and "%c" with "-" and width; "%%"), arguments, a buffer size and the character
// widths. Both texts, results and count-only lengths must agree, and the output buffer is a
// heap block of exactly BufferSize characters, so a stray write is an ASan report.
//
// Left out because the languages differ there on purpose (docs/debug-output.md): "+" and blank
// on "u"/"x", "X", "p", ",", "." without digits, text precisions, "%c" of 0, negative "*"
// values, unknown conversions, and line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"

namespace {

constexpr unsigned kArguments = 8;  // every call passes this many 64-bit slots

// Reads the input front to back; past its end every byte is 0.
struct Input {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  bool Empty() const { return At >= Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint64_t Value(unsigned Bytes) {
    uint64_t Result = 0;
    for (unsigned Index = 0; Index < Bytes; Index++) {
      Result |= static_cast<uint64_t>(Byte()) << (8 * Index);
    }
    return Result;
  }
};

struct Generated {
  std::string Ours;
  std::string C;
  uint64_t Slots[kArguments] = {};
  unsigned Used = 0;
  std::vector<std::string> Texts;  // storage of the "%a" arguments (reserved, never moves)
};

// A small number as directive digits: width and precision stay below 100, so no text grows
// large and snprintf never meets a field it cannot represent.
std::string SmallNumber(Input &In) {
  return std::to_string(In.Byte() % 100);
}

// Flags common to both for the conversion: "-" and "0" for all numbers, "+" and blank only for
// the signed one, where C honours them.
std::string NumberFlags(Input &In, bool Signed) {
  std::string Flags;
  const uint8_t Bits = In.Byte();
  if (Bits & 1)
    Flags += '-';
  if (Signed && (Bits & 2))
    Flags += '+';
  if (Signed && (Bits & 4))
    Flags += ' ';
  if (Bits & 8)
    Flags += '0';
  return Flags;
}

// Width and precision, each absent, digits or "*" (whose argument is a small non-negative
// value, taking an argument slot).
bool FieldSizes(Input &In, Generated &Out, bool WithPrecision, std::string &Text) {
  const uint8_t Choice = In.Byte();
  for (unsigned Field = 0; Field < (WithPrecision ? 2u : 1u); Field++) {
    const unsigned Kind = (Choice >> (2 * Field)) & 3;
    const char *Lead = Field == 0 ? "" : ".";
    if (Kind == 1) {
      Text += Lead + SmallNumber(In);
    } else if (Kind == 2) {
      if (Out.Used == kArguments) {
        return false;
      }
      Text += std::string(Lead) + "*";
      Out.Slots[Out.Used++] = In.Byte() % 100;
    }
  }
  return true;
}

// One element of the format; false when no argument slot is left for it.
bool GenerateElement(Input &In, Generated &Out) {
  const uint8_t Kind = In.Byte();
  switch (Kind % 8) {
    case 0:
    case 1: {  // a run of literal characters: printable, no "%"
      const unsigned Length = 1 + Kind / 8 % 8;
      for (unsigned Index = 0; Index < Length; Index++) {
        char C = static_cast<char>(0x20 + In.Byte() % 0x5F);
        if (C == '%') {
          C = '#';
        }
        Out.Ours += C;
        Out.C += C;
      }
      return true;
    }
    case 2:
      Out.Ours += "%%";
      Out.C += "%%";
      return true;
    case 3:
    case 4:
    case 5: {  // a number
      static constexpr char kOurs[] = {'d', 'u', 'x'};
      static constexpr const char *kC32[] = {"d", "u", "X"};
      static constexpr const char *kC64[] = {"lld", "llu", "llX"};
      const unsigned Conversion = Kind % 8 - 3;
      const bool Long = (Kind & 0x80) != 0;
      std::string Directive = "%" + NumberFlags(In, Conversion == 0);
      if (!FieldSizes(In, Out, true, Directive) || Out.Used == kArguments) {
        return false;
      }
      Out.Ours += Directive + (Long ? "l" : "") + kOurs[Conversion];
      Out.C += Directive + (Long ? kC64[Conversion] : kC32[Conversion]);
      // A 32-bit conversion reads the low half of its slot in both.
      Out.Slots[Out.Used++] = In.Value(Long ? 8 : 4);
      return true;
    }
    case 6: {  // an 8-bit text
      std::string Directive = std::string("%") + ((Kind & 0x10) ? "-" : "");
      if (!FieldSizes(In, Out, false, Directive) || Out.Used == kArguments) {
        return false;
      }
      std::string Text;
      const unsigned Length = In.Byte() % 24;
      for (unsigned Index = 0; Index < Length; Index++) {
        Text += static_cast<char>(0x20 + In.Byte() % 0x5F);
      }
      Out.Texts.push_back(Text);
      Out.Ours += Directive + "a";
      Out.C += Directive + "s";
      Out.Slots[Out.Used++] = reinterpret_cast<uintptr_t>(Out.Texts.back().c_str());
      return true;
    }
    default: {  // one character, never 0
      std::string Directive = std::string("%") + ((Kind & 0x10) ? "-" : "");
      if (!FieldSizes(In, Out, false, Directive) || Out.Used == kArguments) {
        return false;
      }
      Out.Ours += Directive + "c";
      Out.C += Directive + "c";
      Out.Slots[Out.Used++] = 0x20 + In.Byte() % 0x5F;
      return true;
    }
  }
}

uint32_t Ours(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format,
              const uint64_t *S) {
  return FormatText(Buffer, BufferSize, Flags, Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6],
                    S[7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In{Data, Size};
  const uint8_t Mode = In.Byte();
  const uint32_t BufferSize = In.Byte() | (Mode & 0x04 ? 0x100u : 0);
  const bool WideFormat = (Mode & 1) != 0, WideOutput = (Mode & 2) != 0;
  const uint32_t Flags =
      (WideFormat ? PRINT_WIDE_FORMAT : 0) | (WideOutput ? PRINT_WIDE_OUTPUT : 0);

  Generated Gen;
  Gen.Texts.reserve(kArguments);
  while (!In.Empty() && GenerateElement(In, Gen)) {
  }

  std::vector<char> Expected(1024);
  const int CLength = std::snprintf(Expected.data(), Expected.size(), Gen.C.c_str(), Gen.Slots[0],
                                    Gen.Slots[1], Gen.Slots[2], Gen.Slots[3], Gen.Slots[4],
                                    Gen.Slots[5], Gen.Slots[6], Gen.Slots[7]);
  if (CLength < 0 || static_cast<size_t>(CLength) >= Expected.size()) {
    std::abort();  // the generator keeps every text well below the buffer
  }

  std::vector<uint8_t> Format;
  for (const char C : Gen.Ours) {
    Format.push_back(static_cast<uint8_t>(C));
    if (WideFormat) {
      Format.push_back(0);
    }
  }
  Format.insert(Format.end(), {0, 0});

  const uint32_t CharBytes = WideOutput ? 2 : 1;
  std::vector<uint8_t> Buffer(static_cast<size_t>(BufferSize) * CharBytes, 0xA5);
  const uint32_t Written = Ours(Buffer.data(), BufferSize, Flags, Format.data(), Gen.Slots);
  if (BufferSize == 0) {
    if (Written != 0) {
      std::abort();
    }
  } else {
    // snprintf's text cut to the buffer, and ours, character by character, terminator included.
    const uint32_t Kept = std::min<uint32_t>(static_cast<uint32_t>(CLength), BufferSize - 1);
    if (Written != Kept) {
      std::abort();
    }
    for (uint32_t Index = 0; Index <= Kept; Index++) {
      const uint16_t Want = Index < Kept ? static_cast<uint8_t>(Expected[Index]) : 0;
      uint16_t Got = Buffer[Index * CharBytes];
      if (WideOutput) {
        Got |= static_cast<uint16_t>(Buffer[Index * CharBytes + 1] << 8);
      }
      if (Got != Want) {
        std::abort();
      }
    }
  }
  const uint32_t Counted = Ours(nullptr, 0, Flags | PRINT_COUNT_ONLY, Format.data(), Gen.Slots);
  if (Counted != static_cast<uint32_t>(CLength)) {
    std::abort();
  }
  return 0;
}
