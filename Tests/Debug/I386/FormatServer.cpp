// The formatter's i386 build as a test program: FormatText.cpp compiled and linked with the
// images' code generation (i386, -Oz, link-time optimisation, register arguments), with this
// driver and nothing else: no C library, Linux system calls for input, output and exit. It
// answers the requests of FormatServerProtocol.h until its input ends, so the host tests can
// run any call on the code the board runs and compare it with the host build and snprintf.
#include <stdarg.h>
#include <stdint.h>

#include "McuCmosGuardPei/Debug/FormatText.h"
#include "Tests/Debug/I386/FormatServerProtocol.h"

namespace {

constexpr uint32_t SYS_EXIT = 1;
constexpr uint32_t SYS_READ = 3;
constexpr uint32_t SYS_WRITE = 4;

int32_t SystemCall(uint32_t Number, uint32_t First, uint32_t Second, uint32_t Third) {
  int32_t Result;
  __asm__ __volatile__("int $0x80"
                       : "=a"(Result)
                       : "a"(Number), "b"(First), "c"(Second), "d"(Third)
                       : "memory");
  return Result;
}

[[noreturn]] void Exit(uint32_t Status) {
  SystemCall(SYS_EXIT, Status, 0, 0);
  __builtin_unreachable();
}

// Standard input through a buffer: one system call per 64 KiB, not per word.
struct INPUT {
  uint8_t Bytes[65536];
  uint32_t At;
  uint32_t End;
};

// Reads exactly Size bytes; false at the end of the input (or a read error) before them.
bool ReadAll(INPUT *In, void *Into, uint32_t Size) {
  uint8_t *To = static_cast<uint8_t *>(Into);
  while (Size != 0) {
    if (In->At == In->End) {
      const int32_t Got =
          SystemCall(SYS_READ, 0, reinterpret_cast<uintptr_t>(In->Bytes), sizeof In->Bytes);
      if (Got <= 0) {
        return false;
      }
      In->At = 0;
      In->End = static_cast<uint32_t>(Got);
    }
    *To++ = In->Bytes[In->At++];
    Size--;
  }
  return true;
}

// Standard output through a buffer, flushed when full and at the end.
struct OUTPUT {
  uint8_t Bytes[65536];
  uint32_t Used;
};

void Flush(OUTPUT *Out) {
  const uint8_t *At = Out->Bytes;
  while (Out->Used != 0) {
    const int32_t Put = SystemCall(SYS_WRITE, 1, reinterpret_cast<uintptr_t>(At), Out->Used);
    if (Put <= 0) {
      Exit(3);
    }
    At += Put;
    Out->Used -= static_cast<uint32_t>(Put);
  }
}

void WriteAll(OUTPUT *Out, const void *From, uint32_t Size) {
  const uint8_t *At = static_cast<const uint8_t *>(From);
  for (; Size != 0; Size--) {
    if (Out->Used == sizeof Out->Bytes) {
      Flush(Out);
    }
    Out->Bytes[Out->Used++] = *At++;
  }
}

bool ReadWord(INPUT *In, uint32_t *Word) {
  uint8_t Bytes[4];
  if (!ReadAll(In, Bytes, 4)) {
    return false;
  }
  *Word = Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
  return true;
}

void WriteWord(OUTPUT *Out, uint32_t Word) {
  const uint8_t Bytes[4] = {static_cast<uint8_t>(Word), static_cast<uint8_t>(Word >> 8),
                            static_cast<uint8_t>(Word >> 16), static_cast<uint8_t>(Word >> 24)};
  WriteAll(Out, Bytes, 4);
}

// A malformed request ends the program with status 2: the host test sees it as a failure.
uint32_t ReadBounded(INPUT *In, uint32_t Most) {
  uint32_t Word;
  if (!ReadWord(In, &Word) || Word > Most) {
    Exit(2);
  }
  return Word;
}

struct REQUEST_STORAGE {
  INPUT In;
  OUTPUT Out;
  uint8_t Format[FORMAT_SERVER_FORMAT_BYTES + 2];  // and a terminator of either width
  uint8_t Data[FORMAT_SERVER_DATA_BYTES];
  uint32_t Slots[FORMAT_SERVER_SLOTS];
  uint8_t Output[FORMAT_SERVER_BUFFER_SIZE * 2 + 2 * FORMAT_SERVER_GUARD_BYTES];
};

// Reads and answers one request; false at the end of the input.
bool Serve(REQUEST_STORAGE *Storage) {
  INPUT *const In = &Storage->In;
  uint32_t Flags;
  if (!ReadWord(In, &Flags)) {
    return false;
  }
  const uint32_t BufferSize = ReadBounded(In, 0xFFFFFFFF);
  const uint32_t NullBuffer = ReadBounded(In, 1);
  const uint32_t FormatBytes = ReadBounded(In, FORMAT_SERVER_FORMAT_BYTES);
  if (!ReadAll(In, Storage->Format, FormatBytes)) {
    Exit(2);
  }
  Storage->Format[FormatBytes] = 0;
  Storage->Format[FormatBytes + 1] = 0;
  const uint32_t SlotCount = ReadBounded(In, FORMAT_SERVER_SLOTS);
  uint32_t DataUsed = 0;
  for (uint32_t Slot = 0; Slot < FORMAT_SERVER_SLOTS; Slot++) {
    Storage->Slots[Slot] = 0;
    if (Slot >= SlotCount) {
      continue;
    }
    const uint32_t Kind = ReadBounded(In, FORMAT_SLOT_DATA);
    if (Kind == FORMAT_SLOT_VALUE) {
      Storage->Slots[Slot] = ReadBounded(In, 0xFFFFFFFF);
      continue;
    }
    const uint32_t Bytes = ReadBounded(In, FORMAT_SERVER_DATA_BYTES - DataUsed);
    if (!ReadAll(In, Storage->Data + DataUsed, Bytes)) {
      Exit(2);
    }
    Storage->Slots[Slot] =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Storage->Data + DataUsed));
    DataUsed += Bytes;
  }

  const uint32_t CharBytes = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 2 : 1;
  const uint32_t OutputBytes = NullBuffer != 0 ? 0 : FormatServerCells(BufferSize) * CharBytes;
  uint8_t *const Buffer = Storage->Output + FORMAT_SERVER_GUARD_BYTES;
  for (uint32_t Index = 0; Index < OutputBytes + 2 * FORMAT_SERVER_GUARD_BYTES; Index++) {
    Storage->Output[Index] = FORMAT_SERVER_GUARD;
  }
  const uint32_t *S = Storage->Slots;
  const uint32_t Result = FormatText(NullBuffer != 0 ? nullptr : Buffer, BufferSize, Flags,
                                     Storage->Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6],
                                     S[7], S[8], S[9], S[10], S[11], S[12], S[13], S[14], S[15]);
  uint32_t GuardsIntact = 1;
  for (uint32_t Index = 0; Index < FORMAT_SERVER_GUARD_BYTES; Index++) {
    if (Storage->Output[Index] != FORMAT_SERVER_GUARD ||
        Buffer[OutputBytes + Index] != FORMAT_SERVER_GUARD) {
      GuardsIntact = 0;
    }
  }
  WriteWord(&Storage->Out, Result);
  WriteWord(&Storage->Out, GuardsIntact);
  WriteWord(&Storage->Out, OutputBytes);
  WriteAll(&Storage->Out, Buffer, OutputBytes);
  return true;
}

}  // namespace

// Called by _start on a 16-byte aligned stack.
extern "C" [[noreturn, gnu::used]] void FormatServerMain() {
  static REQUEST_STORAGE Storage;
  while (Serve(&Storage)) {
  }
  Flush(&Storage.Out);
  Exit(0);
}

// The process entry: the kernel leaves the argument count at the stack pointer and no return
// address, so the entry only aligns the stack and calls the driver.
extern "C" [[noreturn, gnu::naked]] void _start() {
  __asm__("andl $-16, %esp\n\tcall FormatServerMain\n\tud2");
}
