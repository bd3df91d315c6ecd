// The boot-progress recorder in the extended CMOS bank. Every CMOS byte access is the index
// write to 0x72 immediately followed by the data access at 0x73; nothing is read back.
#include "McuCmosGuardPei/Debug/ProgressRecorder.h"

#include "Cpu/CpuAccess.h"

namespace {

constexpr char MODULE_ENTRY_PATTERN[] = ".ENTRY(";
constexpr char CORE_ENTRY_PATTERN[] = "PEICORE.ENTRY(";

// Bracket, 36 characters of GUID text, bracket.
constexpr uint32_t GUID_TEXT_CLOSE = 37;
constexpr uint32_t GUID_BYTES = 16;

// One CMOS byte: the index write, then the data access.
uint8_t CmosRead(uint8_t Address) {
  CpuIoOut8(CMOS_EXT_INDEX_PORT, Address);
  return CpuIoIn8(CMOS_EXT_DATA_PORT);
}

void CmosWrite(uint8_t Address, uint8_t Value) {
  CpuIoOut8(CMOS_EXT_INDEX_PORT, Address);
  CpuIoOut8(CMOS_EXT_DATA_PORT, Value);
}

// Pattern is upper case letters, "." and "("; a text letter matches it in either case. Setting
// bit 5 gives a letter's lower-case form and leaves "." and "(" as they are, so each pattern
// character is compared with itself and with itself | 0x20. Comparisons stay below Length,
// which for a terminated text is the same as stopping at the terminator.
BOOLEAN TextHasPattern(const char *Text, uint32_t Length, const char *Pattern) {
  for (uint32_t Start = 0; Start < Length; Start++) {
    uint32_t Index = 0;
    for (char Expected; (Expected = Pattern[Index]) != 0 && Start + Index < Length; Index++) {
      const char Character = Text[Start + Index];
      if (Character != Expected && Character != (Expected | 0x20)) {
        break;
      }
    }
    if (Pattern[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Count bytes from Bytes to consecutive CMOS addresses from Address.
void CmosWriteRun(uint8_t Address, const uint8_t *Bytes, uint32_t Count) {
  for (uint32_t Index = 0; Index < Count; Index++) {
    CmosWrite(static_cast<uint8_t>(Address + Index), Bytes[Index]);
  }
}

void ProgressCopySlot(uint32_t From, uint32_t To) {
  for (uint32_t Index = 0; Index < PROGRESS_SLOT_BYTES; Index++) {
    CmosWrite(ProgressSlotAddress(To, Index), CmosRead(ProgressSlotAddress(From, Index)));
  }
}

}  // namespace

BOOLEAN TextHasModuleEntry(const char *Text, uint32_t Length) {
  return TextHasPattern(Text, Length, MODULE_ENTRY_PATTERN);
}

BOOLEAN TextHasCoreEntry(const char *Text, uint32_t Length) {
  return TextHasPattern(Text, Length, CORE_ENTRY_PATTERN);
}

void ProgressArchive(void) {
  if (CmosRead(PROGRESS_HISTORY_VALID) == 0) {
    CmosWrite(PROGRESS_HISTORY_VALID, 1);
    CmosWrite(PROGRESS_HISTORY_COUNT, 0);
    return;
  }
  uint8_t Count = CmosRead(PROGRESS_HISTORY_COUNT);
  if (Count < PROGRESS_HISTORY_SLOTS) {
    Count++;
    CmosWrite(PROGRESS_HISTORY_COUNT, Count);
    ProgressCopySlot(0, Count);
    return;
  }
  // Full (an out-of-range count counts as full and is left as it is): drop the oldest.
  ProgressCopySlot(2, 1);
  ProgressCopySlot(3, 2);
  ProgressCopySlot(0, 3);
}

// Out of line: the digest calls it twice per byte (4 bytes less in the image, `make figures`).
[[gnu::noinline]] void HexDigitValue(char Character, uint8_t *Value) {
  const uint8_t Code = static_cast<uint8_t>(Character);
  const uint8_t Lower = Code | 0x20;  // "A".."F" become "a".."f"; nothing else lands there
  if (static_cast<uint8_t>(Code - '0') < 10) {
    *Value = static_cast<uint8_t>(Code - '0');
  } else if (static_cast<uint8_t>(Lower - 'a') < 6) {
    *Value = static_cast<uint8_t>(Lower - 'a' + 10);
  }
}

void ProgressGuidDigest(const char *Text, uint32_t Length, GuidDigest Digest) {
  for (uint32_t Index = 0; Index < PROGRESS_DIGEST_BYTES; Index++) {
    Digest[Index] = 0;
  }
  uint32_t Open = 0;
  while (Open + GUID_TEXT_CLOSE < Length &&
         !(Text[Open] == '[' && Text[Open + GUID_TEXT_CLOSE] == ']')) {
    Open++;
  }
  if (Open + GUID_TEXT_CLOSE >= Length) {
    return;
  }
  // Two digits per byte, a dash skipped after a byte. A well-formed GUID uses exactly the 36
  // characters; other content may run out of pairs before the closing bracket, and the walk
  // stops there rather than read past it.
  const uint32_t Close = Open + GUID_TEXT_CLOSE;
  uint32_t Position = Open + 1;
  for (uint32_t Index = 0; Index < GUID_BYTES && Position + 1 < Close; Index++) {
    uint8_t High = 0;
    uint8_t Low = 0;
    HexDigitValue(Text[Position], &High);
    HexDigitValue(Text[Position + 1], &Low);
    const uint8_t Byte = static_cast<uint8_t>(High * 16 + Low);
    Digest[PROGRESS_DIGEST_SUM] = static_cast<uint8_t>(Digest[PROGRESS_DIGEST_SUM] + Byte);
    if (Index < PROGRESS_DIGEST_GUID_BYTES) {
      Digest[Index] = Byte;
    }
    Position += 2;
    if (Text[Position] == '-') {
      Position++;
    }
  }
}

void ProgressWriteDigest(const GuidDigest Digest) {
  CmosWriteRun(PROGRESS_SLOT0_DIGEST, Digest, PROGRESS_DIGEST_BYTES);
}

void RtcReadStamp(uint8_t *Values) {
  static constexpr uint8_t Registers[4] = {RTC_MONTH, RTC_DAY_OF_MONTH, RTC_HOURS, RTC_MINUTES};
  for (uint32_t Index = 0; Index < 4; Index++) {
    CpuIoOut8(RTC_INDEX_PORT, Registers[Index]);
    const uint8_t Bcd = CpuIoIn8(RTC_DATA_PORT);
    Values[Index] = static_cast<uint8_t>((Bcd >> 4) * 10 + (Bcd & 0x0F));
  }
}

void ProgressPackStamp(const uint8_t *Values, ProgressStamp Stamp) {
  const uint8_t Day = Values[1];
  const uint8_t Hour = Values[2];
  const uint8_t Minute = Values[3];
  Stamp[PROGRESS_STAMP_MONTH.Byte] = ProgressStampPlace(PROGRESS_STAMP_MONTH, Values[0]);
  Stamp[PROGRESS_STAMP_DAY.Byte] = ProgressStampPlace(PROGRESS_STAMP_DAY, Day) ^
                                   ProgressStampPlace(PROGRESS_STAMP_HOUR_HIGH, Hour);
  // The minute is added whole, as the stamp's packing defines it, not cut to its field: a clock
  // whose minute register is not BCD gives up to 165, which then carries into the hour bits.
  Stamp[PROGRESS_STAMP_MINUTE.Byte] =
      static_cast<uint8_t>(ProgressStampPlace(PROGRESS_STAMP_HOUR_LOW, Hour) + Minute);
}

void ProgressWriteStamp(const ProgressStamp Stamp) {
  CmosWriteRun(PROGRESS_SLOT0_STAMP, Stamp, PROGRESS_STAMP_BYTES);
}

void ProgressClearEntryBytes(void) {
  for (uint32_t Index = 0; Index < PROGRESS_CLEAR_COUNT; Index++) {
    CmosWrite(EntryClearAddress(Index), 0);
  }
}
