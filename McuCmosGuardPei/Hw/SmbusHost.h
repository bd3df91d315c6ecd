// The chipset's SMBus host controller, driven directly: discovery on PCI bus 0 and one
// byte-data or word-data transaction per call, with bounded status polling.
#pragma once

#include <stdint.h>

#include "Pi/Types.h"

// Status poll bounds, in reads of the host status register. A chipset port read takes about
// 1 us, so the completion wait gives up after roughly 25 ms and the settle wait after roughly
// 16 ms; a byte-data or word-data transaction at 100 kHz takes well under 1 ms.
constexpr uint32_t SMBUS_COMPLETION_POLLS = 0x6000;  // 24,576
constexpr uint32_t SMBUS_SETTLE_POLLS = 0x3FFF;      // 16,383

// DDR4 SPD EEPROMs (JEDEC EE1004) share the bus. A write to one of these two 8-bit addresses
// (sent here as a byte-data write of 0 to command 0) switches every EEPROM on the bus to one
// 256-byte page: 0x6C to the first, 0x6E to the second.
constexpr uint8_t SMBUS_SPD_SET_PAGE0 = 0x6C;
constexpr uint8_t SMBUS_SPD_SET_PAGE1 = 0x6E;
constexpr uint16_t SMBUS_SPD_PAGE_BYTES = 0x100;

// What SmbusFindHostBase returns when bus 0 holds no SMBus controller.
constexpr uint16_t SMBUS_HOST_NOT_FOUND = 0;

// Scans PCI bus 0 from device 31 down to 0, functions 0 to 7 of each, for the SMBus class word;
// a PCI-to-PCI bridge ends the probes of its device. Each probe is a PCI Read And record run
// through RtblRunTableChecked, so it traces like one. Returns the word at configuration register
// 0x20 of the controller found (the I/O base, flag bits included), or SMBUS_HOST_NOT_FOUND when
// none matched. Transactions use the word masked with SMBUS_HOST_BASE_MASK and touch no port
// when that is 0: no controller, or one whose base register was never programmed.
uint16_t SmbusFindHostBase(void);

// Reads one register of an SMBus device (8-bit address form, bit 0 clear) with the byte-data
// or word-data protocol, after the SPD page-select write for Command (0x6C below 0x100, else
// 0x6E). Returns the value read, or 0 when the transaction fails, the width starts none or
// there is no controller; a caller cannot tell that 0 from a register holding 0.
uint16_t SmbusReadData(uint8_t SlaveAddress, uint16_t Command, uint8_t Width);

// Writes bits 15..0 of Value to one register of an SMBus device; reports nothing. Traces
// "Reg = %08X, Data = %08X  " with Command and the value in every case, also when the
// transaction fails or there is no controller (then nothing goes on the bus).
void SmbusWriteData(uint8_t SlaveAddress, uint16_t Command, uint32_t Value, uint8_t Width);

// Polls host status at the masked base Base until the transaction has ended (or a byte is
// done), at most SMBUS_COMPLETION_POLLS reads. EFI_SUCCESS when it completed without an error
// bit; EFI_DEVICE_ERROR on an error bit, on byte done alone and on running out of polls.
EFI_STATUS SmbusWaitForCompletion(uint16_t Base);

// Polls host status for the end of a transaction, at most SMBUS_SETTLE_POLLS reads, then
// clears every event bit whatever it found.
void SmbusWaitAndClearStatus(uint16_t Base);
