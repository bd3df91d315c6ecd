// Boot-progress recorder: when a debug text announces a module entry, slot 0 of the progress
// slots in the extended CMOS bank gets a digest of the module GUID found in the text and a time
// stamp from the RTC; a PEI core entry first moves slot 0 into a three-slot history. CMOS is
// battery-backed, so the record and its history survive resets and power-off.
#pragma once

#include <stdint.h>

#include "McuCmosGuardPei/Debug/ProgressLayout.h"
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
