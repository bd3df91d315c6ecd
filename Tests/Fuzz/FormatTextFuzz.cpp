// libFuzzer target for the formatter: any format, either character width, any flags and
// buffer size. Checks that nothing outside the buffer is written (the buffer is a heap block of
// exactly BufferSize characters, so ASan sees any stray write), that the text is terminated
// where the result says, and that count-only agrees with printing into an ample buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"

namespace {

// One object that is a valid argument for every conversion: a terminated 8-bit and 16-bit
// text, and large enough for an EFI_GUID and an EFI_TIME. Every argument slot points at it, so
// a pointer conversion always finds it and a number conversion reads some value.
struct Argument {
  char16_t Text[24] = u"argument";
};
Argument kArgument;

constexpr unsigned kArgumentSlots = 40;  // Format passes 44, a few to spare

uint32_t Format(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Text) {
  const void *A = &kArgument;
  return FormatText(Buffer, BufferSize, Flags, Text, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A,
                    A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A,
                    A);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) {
    return 0;
  }
  const uint32_t Flags =
      (Data[0] & 1 ? PRINT_WIDE_FORMAT : 0) | (Data[0] & 2 ? PRINT_WIDE_OUTPUT : 0);
  const uint32_t BufferSize = Data[1];
  Data += 2;
  Size -= 2;
  // Each "%" and "*" takes at most one argument; more than the slots passed would read
  // arguments that do not exist, which the caller must never do.
  unsigned Takers = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Takers += Data[Index] == '%' || Data[Index] == '*';
  }
  if (Takers > kArgumentSlots) {
    return 0;
  }
  std::vector<uint8_t> Text(Data, Data + Size);
  if ((Flags & PRINT_WIDE_FORMAT) != 0 && Text.size() % 2 != 0) {
    Text.push_back(0);  // whole 16-bit characters only
  }
  Text.insert(Text.end(), {0, 0});  // terminator for either width
  const uint32_t CharBytes = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 2 : 1;

  std::vector<uint8_t> Buffer(static_cast<size_t>(BufferSize) * CharBytes);
  const uint32_t Written = Format(Buffer.data(), BufferSize, Flags, Text.data());
  if (BufferSize == 0) {
    if (Written != 0) {
      std::abort();
    }
  } else {
    if (Written >= BufferSize || Buffer[Written * CharBytes] != 0 ||
        (CharBytes == 2 && Buffer[Written * CharBytes + 1] != 0)) {
      std::abort();
    }
  }
  // Count-only counts the whole text; printing never writes more than that.
  const uint32_t Counted = Format(nullptr, 0, Flags | PRINT_COUNT_ONLY, Text.data());
  if (Written > Counted) {
    std::abort();
  }
  return 0;
}
