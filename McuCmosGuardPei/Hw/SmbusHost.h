// The chipset's SMBus host controller, driven directly: discovery on PCI bus 0 and one
// byte-data or word-data transaction per call, with bounded status polling.
#pragma once

#include <stdint.h>

#include "Pi/Types.h"

// Reads one register of an SMBus device (8-bit address form, bit 0 clear) with the byte-data
// or word-data protocol. Returns the value read, or 0 when the transaction fails or the width
// starts none; a caller cannot tell that 0 from a register holding 0.
uint16_t SmbusReadData(uint8_t SlaveAddress, uint16_t Command, uint8_t Width);

// Writes bits 15..0 of Value to one register of an SMBus device; reports nothing.
void SmbusWriteData(uint8_t SlaveAddress, uint16_t Command, uint32_t Value, uint8_t Width);

EFI_STATUS SmbusWaitForCompletion(uint16_t Base);
void SmbusWaitAndClearStatus(uint16_t Base);
