// The chipset's SMBus host controller: its PCI identity, its I/O registers and their bits.
// Every register is 8 bits wide and is reached with 8-bit port accesses at the controller's
// I/O base plus the offset named here. Both modules and the QEMU stand-in drive the controller
// through these names; each keeps its own code (a shared header, not shared code). The
// simulated board models the controller on its own (Sim/Smbus.h), so that a wrong fact here
// shows as a failing test rather than as a model that agrees with it.
#pragma once

#include <stdint.h>

// PCI identity. The class word is configuration register 0x0A read as 16 bits: sub-class in
// the low byte, base class in the high byte.
constexpr uint16_t PCI_CLASS_WORD_REGISTER = 0x000A;
constexpr uint16_t PCI_CLASS_BRIDGE_P2P = 0x0604;  // PCI-to-PCI bridge
constexpr uint16_t PCI_CLASS_SMBUS = 0x0C05;       // serial bus controller, SMBus

// I/O base address register of the SMBus function, configuration register 0x20. Bit 0 reads 1
// (I/O space) and bits 3..1 are not part of the address, so the base is the word masked.
constexpr uint16_t SMBUS_BASE_ADDRESS_REGISTER = 0x0020;
constexpr uint16_t SMBUS_HOST_BASE_MASK = 0xFFF0;

// Host status, base + 0x00. Bits 1-5 and 7 clear when written with 1; bit 6 (in use) is set by
// any read that finds it clear, so a read is also a claim on the controller, and writing 1
// releases the claim. Bit 0 is read-only: a 1 written there is ignored.
constexpr uint8_t SMBUS_HOST_STATUS = 0x00;
constexpr uint8_t SMBUS_HOST_STATUS_BUSY = 0x01;       // a transaction is running
constexpr uint8_t SMBUS_HOST_STATUS_INTR = 0x02;       // the transaction completed
constexpr uint8_t SMBUS_HOST_STATUS_DEV_ERR = 0x04;    // no acknowledge, or command refused
constexpr uint8_t SMBUS_HOST_STATUS_BUS_ERR = 0x08;    // collision on the bus
constexpr uint8_t SMBUS_HOST_STATUS_FAILED = 0x10;     // the transaction was killed
constexpr uint8_t SMBUS_HOST_STATUS_ALERT = 0x20;      // SMBALERT# asserted
constexpr uint8_t SMBUS_HOST_STATUS_IN_USE = 0x40;     // the software claim described above
constexpr uint8_t SMBUS_HOST_STATUS_BYTE_DONE = 0x80;  // one byte of a block moved
// Every write-one-to-clear event bit (0xBE).
constexpr uint8_t SMBUS_HOST_STATUS_EVENTS = SMBUS_HOST_STATUS_INTR | SMBUS_HOST_STATUS_DEV_ERR |
                                             SMBUS_HOST_STATUS_BUS_ERR | SMBUS_HOST_STATUS_FAILED |
                                             SMBUS_HOST_STATUS_ALERT | SMBUS_HOST_STATUS_BYTE_DONE;
static_assert(SMBUS_HOST_STATUS_EVENTS == 0xBE);
// A failed transaction (0x1C).
constexpr uint8_t SMBUS_HOST_STATUS_ERRORS =
    SMBUS_HOST_STATUS_DEV_ERR | SMBUS_HOST_STATUS_BUS_ERR | SMBUS_HOST_STATUS_FAILED;
// The transaction has ended, well or not (0x1E); byte done also ends a completion wait (0x9E).
constexpr uint8_t SMBUS_HOST_STATUS_ENDED = SMBUS_HOST_STATUS_INTR | SMBUS_HOST_STATUS_ERRORS;
constexpr uint8_t SMBUS_HOST_STATUS_ENDED_OR_BYTE =
    SMBUS_HOST_STATUS_ENDED | SMBUS_HOST_STATUS_BYTE_DONE;

// Host control, base + 0x02. Bits 4..2 select the protocol; writing the start bit launches the
// transaction with the registers as loaded. Bit 0 enables the interrupt at the end of a
// transaction.
constexpr uint8_t SMBUS_HOST_CONTROL = 0x02;
constexpr uint8_t SMBUS_HOST_CONTROL_INTREN = 0x01;
constexpr uint8_t SMBUS_HOST_CONTROL_BYTE_DATA = 0x08;
constexpr uint8_t SMBUS_HOST_CONTROL_WORD_DATA = 0x0C;
constexpr uint8_t SMBUS_HOST_CONTROL_START = 0x40;

// Host command, base + 0x03: the command (register) byte sent after the address.
constexpr uint8_t SMBUS_HOST_COMMAND = 0x03;

// Transmit slave address, base + 0x04: the 7-bit address in bits 7..1, direction in bit 0.
constexpr uint8_t SMBUS_TRANSMIT_SLAVE_ADDRESS = 0x04;
constexpr uint8_t SMBUS_ADDRESS_READ = 0x01;

// Host data 0 and 1, base + 0x05 and + 0x06: the byte of a byte-data transaction in data 0; the
// low byte of a word in data 0 and its high byte in data 1.
constexpr uint8_t SMBUS_HOST_DATA0 = 0x05;
constexpr uint8_t SMBUS_HOST_DATA1 = 0x06;

// Auxiliary control, base + 0x0D. Bit 0 makes the controller append a PEC byte on its own.
constexpr uint8_t SMBUS_AUX_CONTROL = 0x0D;
constexpr uint8_t SMBUS_AUX_CONTROL_AUTO_PEC = 0x01;
