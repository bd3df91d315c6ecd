// The image record: what the stand-in is told when its flash was assembled from a platform's own
// flash image (Harness/Qemu/boot-image.sh) rather than built here. It lies in the stand-in's 64 KiB
// at IMAGE_RECORD_ADDRESS, erased in the images this project links (the stand-in then scans its
// own flash from the link's base and serves its built-in "Setup"). With a record:
//   - the flash starts at FlashBase (the platform image's size below 4 GiB), and every volume
//     from there up to the stand-in is walked;
//   - only the PEIMs the platform record requires (our modules) are dispatched; every other PEIM
//     of the platform's volumes was built for its own board and is listed as skipped;
//   - the read-only variable PPI serves the "Setup" variable that the platform's variable store
//     holds live (the copy the variable service would return), or none when the store has no
//     live copy, instead of the built-in one.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace flashboot {

struct IMAGE_RECORD {
  uint8_t Signature[8];  // "MCU_IMAG"
  uint32_t FlashBase;    // flash address of the platform image's first byte
  uint32_t Flags;        // IMAGE_RECORD_*
  uint32_t SetupSize;    // bytes of SetupData in use
  uint32_t SetupAttributes;
  uint32_t SetupSource;  // flash address of the variable's header in the platform's store
  uint32_t Reserved;
  // The variable's data follows, up to IMAGE_RECORD_SETUP_MAX bytes.
};
static_assert(sizeof(IMAGE_RECORD) == 32);
static_assert(offsetof(IMAGE_RECORD, FlashBase) == 8);
static_assert(offsetof(IMAGE_RECORD, Flags) == 12);
static_assert(offsetof(IMAGE_RECORD, SetupSize) == 16);
static_assert(offsetof(IMAGE_RECORD, SetupAttributes) == 20);
static_assert(offsetof(IMAGE_RECORD, SetupSource) == 24);

// Flash.ld keeps the stand-in's code below it; the platform record follows at 0xFFFFFF80.
constexpr uint32_t IMAGE_RECORD_ADDRESS = 0xFFFF8000;
constexpr uint32_t IMAGE_RECORD_END = 0xFFFFFF80;
constexpr uint32_t IMAGE_RECORD_SETUP_MAX =
    IMAGE_RECORD_END - IMAGE_RECORD_ADDRESS - static_cast<uint32_t>(sizeof(IMAGE_RECORD));

constexpr uint32_t IMAGE_RECORD_REQUIRED_ONLY = 0x00000001;  // dispatch our modules alone
// The platform's store was read: SetupSize bytes of "Setup" follow (none is served when
// IMAGE_RECORD_SETUP_FOUND is clear).
constexpr uint32_t IMAGE_RECORD_SETUP_FROM_STORE = 0x00000002;
constexpr uint32_t IMAGE_RECORD_SETUP_FOUND = 0x00000004;

constexpr uint8_t IMAGE_RECORD_SIGNATURE[8] = {'M', 'C', 'U', '_', 'I', 'M', 'A', 'G'};

// The record in flash; null when there is none (its signature is not there).
const IMAGE_RECORD *ImageRecord();

}  // namespace flashboot
