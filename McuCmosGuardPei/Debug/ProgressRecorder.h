// Boot-progress recorder: when a debug text announces a module entry, slot 0 of the progress
// slots in the extended CMOS bank gets a digest of the module GUID found in the text and a time
// stamp from the RTC; a PEI core entry first moves slot 0 into a three-slot history. CMOS is
// battery-backed, so the record and its history survive resets and power-off.
#pragma once

#include <stdint.h>

#include "Pi/Types.h"

// RTC: index port, then data port. The index is the bare register number (bit 7, the NMI mask
// on the chipset, stays clear). Values are BCD, 24-hour; update-in-progress is not consulted.
constexpr uint16_t RTC_INDEX_PORT = 0x70;
constexpr uint16_t RTC_DATA_PORT = 0x71;
constexpr uint8_t RTC_MINUTES = 0x02;
constexpr uint8_t RTC_HOURS = 0x04;
constexpr uint8_t RTC_DAY_OF_MONTH = 0x07;
constexpr uint8_t RTC_MONTH = 0x08;

// Extended CMOS bank (upper 128 bytes): index port, then data port, one byte per access.
constexpr uint16_t CMOS_EXT_INDEX_PORT = 0x72;
constexpr uint16_t CMOS_EXT_DATA_PORT = 0x73;

// Progress layout in the extended bank.
constexpr uint8_t HistoryValid = 0x98;  // 0: history not set up yet; set to 1, never cleared
constexpr uint8_t HistoryCount = 0x99;  // filled history slots; 3 or more is full
constexpr uint8_t PROGRESS_SLOT0_DIGEST = 0xA0;  // 0xA0..0xA4
constexpr uint8_t PROGRESS_SLOT0_STAMP = 0xA5;   // 0xA5..0xA7
constexpr uint8_t PROGRESS_SLOT0_AUX = 0xCF;     // slot 0's AuxByte: never written, only copied
constexpr uint32_t PROGRESS_HISTORY_SLOTS = 3;

// A slot is nine CMOS bytes in this order: five digest bytes, the aux byte, three stamp bytes.
// The aux byte lies outside the slot's 8-byte run, so copies go entry by entry through the map:
//
//   slot 0: A0 A1 A2 A3 A4 CF A5 A6 A7      slot 2: B0 B1 B2 B3 B4 EF B5 B6 B7
//   slot 1: A8 A9 AA AB AC DF AD AE AF      slot 3: B8 B9 BA BB BC FF BD BE BF
//
// The rows are regular (slot n's run starts at 0xA0 + 8 n, its aux byte is 0xCF + 0x10 n), so
// the map is computed rather than stored.
constexpr uint32_t PROGRESS_SLOT_BYTES = 9;
constexpr uint32_t PROGRESS_SLOT_AUX_INDEX = 5;
constexpr uint8_t ProgressSlotAddress(uint32_t Slot, uint32_t Index) {
  if (Index == PROGRESS_SLOT_AUX_INDEX) {
    return static_cast<uint8_t>(PROGRESS_SLOT0_AUX + 0x10 * Slot);
  }
  return static_cast<uint8_t>(PROGRESS_SLOT0_DIGEST + 8 * Slot + Index -
                              (Index > PROGRESS_SLOT_AUX_INDEX ? 1 : 0));
}
static_assert(ProgressSlotAddress(0, 4) == 0xA4 && ProgressSlotAddress(0, 5) == 0xCF &&
              ProgressSlotAddress(0, 6) == 0xA5 && ProgressSlotAddress(3, 0) == 0xB8 &&
              ProgressSlotAddress(3, 5) == 0xFF && ProgressSlotAddress(3, 8) == 0xBF);

// Zeroed, in this order, on every module entry; nothing reads them: 0xC0 to 0xCE, then 0x90
// and 0x91.
constexpr uint32_t PROGRESS_CLEAR_COUNT = 17;
constexpr uint8_t EntryClearAddress(uint32_t Index) {
  return static_cast<uint8_t>(Index < 15 ? 0xC0 + Index : 0x90 + (Index - 15));
}
static_assert(EntryClearAddress(0) == 0xC0 && EntryClearAddress(14) == 0xCE &&
              EntryClearAddress(15) == 0x90 && EntryClearAddress(16) == 0x91);

constexpr uint32_t PROGRESS_DIGEST_BYTES = 5;
constexpr uint32_t PROGRESS_STAMP_BYTES = 3;

// GuidDigest: bytes 0..3 the first four bytes of the GUID's text form, byte 4 the sum of all
// sixteen. ProgressStamp: month; day << 3 XOR hour bits 4..2; hour bits 1..0 << 6 + minute.
typedef uint8_t GuidDigest[PROGRESS_DIGEST_BYTES];
typedef uint8_t ProgressStamp[PROGRESS_STAMP_BYTES];

// Whether ".ENTRY(" / "PEICORE.ENTRY(" occurs in the first Length characters of Text; letters
// match in either case. Nothing at or beyond Text[Length] is read.
BOOLEAN TextHasModuleEntry(const char *Text, uint32_t Length);
BOOLEAN TextHasCoreEntry(const char *Text, uint32_t Length);

// Moves slot 0 into the history: sets the history up on its first use, then fills slots 1 to 3,
// then rotates (slot 1 oldest). Slot 0 itself is not changed.
void ProgressArchive(void);

// The GUID digest of the first "[" + 36 characters + "]" in the first Length characters of
// Text: bytes 0..3 the first four bytes of the text form, byte 4 the sum of all sixteen.
// Without such a bracket pair the digest is all zeros. Content that is not an 8-4-4-4-12 GUID
// is walked the same way, a non-hexadecimal character counting as digit 0, and the walk stops
// at the closing bracket: bytes it does not reach stay 0. Nothing outside the text is read.
void ProgressGuidDigest(const char *Text, uint32_t Length, GuidDigest Digest);

// Writes Digest bytes 0..4 to CMOS 0xA0..0xA4, in that order.
void ProgressWriteDigest(const GuidDigest Digest);

// Reads month, day of month, hours and minutes from the RTC, in that order, each decoded from
// BCD as (B >> 4) * 10 + (B & 0x0F) without validation, into Values[0..3].
void RtcReadStamp(uint8_t *Values);

// Packs Values (month, day, hour, minute) into the three stamp bytes.
void ProgressPackStamp(const uint8_t *Values, ProgressStamp Stamp);

// Writes Stamp bytes 0..2 to CMOS 0xA5..0xA7, in that order.
void ProgressWriteStamp(const ProgressStamp Stamp);

// Writes 0 to every address of the entry clear list, in order.
void ProgressClearEntryBytes(void);

// For "0".."9", "A".."F", "a".."f" stores the digit's value in *Value; otherwise leaves it.
void HexDigitValue(char Character, uint8_t *Value);
