/*
 * Sends text, numbers, GUIDs and UCS-2 names to the debug console port one byte at a time, with no
 * buffer, so whatever was printed before a fault is already out. The hexadecimal and GUID printers
 * share one fixed-width digit routine. Phase codes and the exit value go to ports of their own.
 */
#include "Harness/Qemu/Console.h"

#include "Cpu/CpuAccess.h"

namespace flashboot {

namespace {

void PutChar(char Character) {
  CpuIoOut8(DEBUG_CONSOLE_PORT, static_cast<uint8_t>(Character));
}

void PutDigits(uint32_t Value, unsigned Digits) {
  for (unsigned Index = Digits; Index-- > 0;) {
    PutChar("0123456789ABCDEF"[(Value >> (Index * 4)) & 0xF]);
  }
}

}  // namespace

void PostCode(uint8_t Code) {
  CpuIoOut8(POST_CODE_PORT, Code);
}

void Put(const char *Text) {
  for (; *Text != 0; Text++) {
    PutChar(*Text);
  }
}

void PutHex(uint32_t Value, unsigned Digits) {
  Put("0x");
  PutDigits(Value, Digits);
}

void PutDecimal(uint32_t Value) {
  char Digits[11];
  unsigned Count = 0;
  // Ten digits hold the largest value, 4294967295. Remainders come out lowest first, so 120 is
  // stored as 0, 2, 1 and printed from the end; the do loop gives 0 its one digit.
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count-- > 0) {
    PutChar(Digits[Count]);
  }
}

void PutGuid(const EFI_GUID &Guid) {
  PutDigits(Guid.Data1, 8);
  PutChar('-');
  PutDigits(Guid.Data2, 4);
  PutChar('-');
  PutDigits(Guid.Data3, 4);
  PutChar('-');
  for (int Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      PutChar('-');
    }
    PutDigits(Guid.Data4[Index], 2);
  }
}

void PutName(const uint8_t *Name, uint32_t Size) {
  // A character needs two bytes, so an odd last byte is left out.
  for (uint32_t At = 0; At + 1 < Size; At += 2) {
    const uint32_t Character = Name[At] | Name[At + 1] << 8;
    if (Character == 0) {
      break;
    }
    PutChar(Character >= 0x20 && Character < 0x7F ? static_cast<char>(Character) : '?');
  }
}

void ExitQemu(uint8_t Value) {
  CpuIoOut8(DEBUG_EXIT_PORT, Value);
  // Only reached when QEMU runs without isa-debug-exit.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

}  // namespace flashboot
