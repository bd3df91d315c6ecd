#include "Harness/Qemu/Console.h"

#include "Cpu/CpuAccess.h"

namespace loader {

void PostCode(uint8_t Code) {
  CpuIoOut8(POST_CODE_PORT, Code);
}

void Put(const char *Text) {
  for (; *Text != 0; Text++) {
    CpuIoOut8(DEBUG_CONSOLE_PORT, static_cast<uint8_t>(*Text));
  }
}

void PutHex(uint32_t Value, unsigned Digits) {
  Put("0x");
  for (unsigned Index = Digits; Index-- > 0;) {
    CpuIoOut8(DEBUG_CONSOLE_PORT,
              static_cast<uint8_t>("0123456789ABCDEF"[(Value >> (Index * 4)) & 0xF]));
  }
}

void PutDecimal(uint32_t Value) {
  char Digits[11];
  unsigned Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count-- > 0) {
    CpuIoOut8(DEBUG_CONSOLE_PORT, static_cast<uint8_t>(Digits[Count]));
  }
}

void ExitQemu(uint8_t Value) {
  CpuIoOut8(DEBUG_EXIT_PORT, Value);
  // Only reached when QEMU runs without isa-debug-exit.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

}  // namespace loader
