// The boot-progress record in the extended CMOS bank (its upper 128 bytes, addresses 0x80 to
// 0xFF): what the recorder writes and what the tools decode. Layout only; the recorder is
// ProgressRecorder.h.
#pragma once

#include <stdint.h>

// History header: the addresses of its fields HistoryValid (0: history not set up yet; set to
// 1, never cleared) and HistoryCount (filled history slots; 3 or more is full).
constexpr uint8_t PROGRESS_HISTORY_VALID = 0x98;
constexpr uint8_t PROGRESS_HISTORY_COUNT = 0x99;
constexpr uint8_t PROGRESS_SLOT0_DIGEST = 0xA0;  // 0xA0..0xA4
constexpr uint8_t PROGRESS_SLOT0_STAMP = 0xA5;   // 0xA5..0xA7
constexpr uint8_t PROGRESS_SLOT0_AUX = 0xCF;     // slot 0's AuxByte: never written, only copied
constexpr uint32_t PROGRESS_HISTORY_SLOTS = 3;   // slots 1 to 3
constexpr uint32_t PROGRESS_SLOTS = 1 + PROGRESS_HISTORY_SLOTS;
constexpr uint32_t PROGRESS_DIGEST_BYTES = 5;
constexpr uint32_t PROGRESS_STAMP_BYTES = 3;

// A slot is nine CMOS bytes in this order: five digest bytes, the aux byte, three stamp bytes.
// The aux byte lies outside the slot's 8-byte run, so copies go entry by entry through the map:
//
//   slot 0: A0 A1 A2 A3 A4 CF A5 A6 A7      slot 2: B0 B1 B2 B3 B4 EF B5 B6 B7
//   slot 1: A8 A9 AA AB AC DF AD AE AF      slot 3: B8 B9 BA BB BC FF BD BE BF
//
// The rows are regular (slot n's run starts at 0xA0 + 8 n, its aux byte is 0xCF + 0x10 n), so
// the map is computed rather than stored.
constexpr uint32_t PROGRESS_SLOT_BYTES = 9;
constexpr uint32_t PROGRESS_SLOT_AUX_INDEX = PROGRESS_DIGEST_BYTES;          // 5
constexpr uint32_t PROGRESS_SLOT_STAMP_INDEX = PROGRESS_SLOT_AUX_INDEX + 1;  // 6
constexpr uint32_t PROGRESS_SLOT_RUN_STRIDE = PROGRESS_DIGEST_BYTES + PROGRESS_STAMP_BYTES;
constexpr uint32_t PROGRESS_SLOT_AUX_STRIDE = 0x10;
static_assert(PROGRESS_SLOT_BYTES == PROGRESS_SLOT_STAMP_INDEX + PROGRESS_STAMP_BYTES);
constexpr uint8_t ProgressSlotAddress(uint32_t Slot, uint32_t Index) {
  if (Index == PROGRESS_SLOT_AUX_INDEX) {
    return static_cast<uint8_t>(PROGRESS_SLOT0_AUX + PROGRESS_SLOT_AUX_STRIDE * Slot);
  }
  return static_cast<uint8_t>(PROGRESS_SLOT0_DIGEST + PROGRESS_SLOT_RUN_STRIDE * Slot + Index -
                              (Index > PROGRESS_SLOT_AUX_INDEX ? 1 : 0));
}
static_assert(ProgressSlotAddress(0, PROGRESS_SLOT_STAMP_INDEX) == PROGRESS_SLOT0_STAMP);
static_assert(ProgressSlotAddress(0, 4) == 0xA4 && ProgressSlotAddress(0, 5) == 0xCF &&
              ProgressSlotAddress(0, 6) == 0xA5 && ProgressSlotAddress(3, 0) == 0xB8 &&
              ProgressSlotAddress(3, 5) == 0xFF && ProgressSlotAddress(3, 8) == 0xBF);

// Zeroed, in this order, on every module entry; nothing reads them: 0xC0 to 0xCE, then 0x90
// and 0x91.
constexpr uint32_t PROGRESS_CLEAR_COUNT = 17;
constexpr uint8_t PROGRESS_CLEAR_FIRST_RUN = 0xC0;  // 15 bytes, up to slot 0's aux byte
constexpr uint8_t PROGRESS_CLEAR_SECOND_RUN = 0x90;
constexpr uint32_t PROGRESS_CLEAR_FIRST_RUN_BYTES = PROGRESS_SLOT0_AUX - PROGRESS_CLEAR_FIRST_RUN;
constexpr uint8_t EntryClearAddress(uint32_t Index) {
  return static_cast<uint8_t>(Index < PROGRESS_CLEAR_FIRST_RUN_BYTES
                                  ? PROGRESS_CLEAR_FIRST_RUN + Index
                                  : PROGRESS_CLEAR_SECOND_RUN +
                                        (Index - PROGRESS_CLEAR_FIRST_RUN_BYTES));
}
static_assert(EntryClearAddress(0) == 0xC0 && EntryClearAddress(14) == 0xCE &&
              EntryClearAddress(15) == 0x90 && EntryClearAddress(16) == 0x91);

// GuidDigest: bytes 0..3 the first four bytes of the GUID's text form, byte 4 the sum of all
// sixteen, kept to 8 bits.
typedef uint8_t GuidDigest[PROGRESS_DIGEST_BYTES];
constexpr uint32_t PROGRESS_DIGEST_GUID_BYTES = 4;
constexpr uint32_t PROGRESS_DIGEST_SUM = 4;  // the index of the sum byte
static_assert(PROGRESS_DIGEST_SUM == PROGRESS_DIGEST_GUID_BYTES &&
              PROGRESS_DIGEST_BYTES == PROGRESS_DIGEST_GUID_BYTES + 1);

// ProgressStamp: the clock's month, day, hour and minute packed into three bytes, as named bit
// fields that the recorder packs and the tools unpack. Each field holds Width bits of its clock
// value, from bit ValueShift of the value, at bit Shift of stamp byte Byte. The hour is split:
// its bits 4..2 share byte 1 with the day, its bits 1..0 share byte 2 with the minute. No year
// and no seconds are recorded.
typedef uint8_t ProgressStamp[PROGRESS_STAMP_BYTES];
struct PROGRESS_STAMP_FIELD {
  uint8_t Byte;
  uint8_t Shift;
  uint8_t Width;
  uint8_t ValueShift;
};
constexpr PROGRESS_STAMP_FIELD PROGRESS_STAMP_MONTH = {0, 0, 8, 0};
constexpr PROGRESS_STAMP_FIELD PROGRESS_STAMP_DAY = {1, 3, 5, 0};
constexpr PROGRESS_STAMP_FIELD PROGRESS_STAMP_HOUR_HIGH = {1, 0, 3, 2};
constexpr PROGRESS_STAMP_FIELD PROGRESS_STAMP_HOUR_LOW = {2, 6, 2, 0};
constexpr PROGRESS_STAMP_FIELD PROGRESS_STAMP_MINUTE = {2, 0, 6, 0};

// The field's bits of Value, in place in its stamp byte.
constexpr uint8_t ProgressStampPlace(PROGRESS_STAMP_FIELD Field, uint32_t Value) {
  return static_cast<uint8_t>(((Value >> Field.ValueShift) & ((1u << Field.Width) - 1))
                              << Field.Shift);
}

// The field's bits, back in their place in the clock value.
constexpr uint32_t ProgressStampField(PROGRESS_STAMP_FIELD Field, const uint8_t *Stamp) {
  return ((static_cast<uint32_t>(Stamp[Field.Byte]) >> Field.Shift) & ((1u << Field.Width) - 1))
         << Field.ValueShift;
}

// The fields fill each byte exactly once.
static_assert(ProgressStampPlace(PROGRESS_STAMP_MONTH, 0xFF) == 0xFF &&
              (ProgressStampPlace(PROGRESS_STAMP_DAY, 0xFF) ^
               ProgressStampPlace(PROGRESS_STAMP_HOUR_HIGH, 0xFF)) == 0xFF &&
              (ProgressStampPlace(PROGRESS_STAMP_DAY, 0xFF) &
               ProgressStampPlace(PROGRESS_STAMP_HOUR_HIGH, 0xFF)) == 0 &&
              (ProgressStampPlace(PROGRESS_STAMP_HOUR_LOW, 0xFF) ^
               ProgressStampPlace(PROGRESS_STAMP_MINUTE, 0xFF)) == 0xFF &&
              (ProgressStampPlace(PROGRESS_STAMP_HOUR_LOW, 0xFF) &
               ProgressStampPlace(PROGRESS_STAMP_MINUTE, 0xFF)) == 0);
static_assert(PROGRESS_STAMP_MINUTE.Byte == PROGRESS_STAMP_BYTES - 1);
