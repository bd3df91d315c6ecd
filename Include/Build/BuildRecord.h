// The build record: six bytes of read-only data in each module image that say which MCU control
// value the image was built with, so that a tool can read it from the PE32 image, its TE form,
// the FFS file or the firmware volume without symbols (`mcufw image`). A reader finds it by its
// signature and accepts it only when the check byte is the value's complement; the modules
// themselves never read it (they are compiled with the same MCU_CONTROL_VALUE).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct MCU_BUILD_RECORD {
  uint8_t Signature[4];  // "MCUB"
  uint8_t ControlValue;  // MCU_CONTROL_VALUE
  uint8_t ControlCheck;  // ~ControlValue
};
static_assert(sizeof(MCU_BUILD_RECORD) == 6);
static_assert(offsetof(MCU_BUILD_RECORD, ControlValue) == 4);
static_assert(offsetof(MCU_BUILD_RECORD, ControlCheck) == 5);

constexpr MCU_BUILD_RECORD McuBuildRecord(uint8_t ControlValue) {
  return {{'M', 'C', 'U', 'B'}, ControlValue, static_cast<uint8_t>(~ControlValue)};
}
