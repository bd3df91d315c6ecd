// The board's microcontroller (MCU), an SMBus device that both modules write. What the MCU does
// with its registers is its firmware's; these are the facts the modules rely on.
#pragma once

#include <stdint.h>

// SMBus address. The platform's SMBus service takes the 7-bit form; RTBL records and the host
// controller's transmit slave address register take the 8-bit form, the 7-bit address shifted
// left by one with the direction in bit 0 (clear: write).
constexpr uint8_t MCU_SMBUS_ADDRESS_7BIT = 0x5D;
constexpr uint8_t MCU_SMBUS_ADDRESS_8BIT = MCU_SMBUS_ADDRESS_7BIT << 1;
static_assert(MCU_SMBUS_ADDRESS_8BIT == 0xBA);

// Writing MCU_CONTROL_VALUE (a build setting, one byte defined by the MCU firmware) to both guard
// registers turns the MCU's clear-CMOS function off.
constexpr uint8_t MCU_REGISTER_CLEAR_CMOS_GUARD_0 = 0x0F;
constexpr uint8_t MCU_REGISTER_CLEAR_CMOS_GUARD_1 = 0x10;
static_assert(MCU_CONTROL_VALUE >= 0 && MCU_CONTROL_VALUE <= 0xFF, "one byte");

// Receives the MCU option byte of the platform's "Setup" variable.
constexpr uint8_t MCU_REGISTER_SETUP_OPTION = 0x20;
