// Record fixtures for the engine tests: byte arrays with a comment per field, and small
// helpers to change one field of a fixture by its offset in the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"

// Little-endian bytes of a field, for writing records out by hand.
#define LE16(v) uint8_t((v)&0xFF), uint8_t(((v) >> 8) & 0xFF)
#define LE32(v) LE16((v)&0xFFFF), LE16(((v) >> 16) & 0xFFFF)
#define LE64(v) LE32((v)&0xFFFFFFFFull), LE32(((v) >> 32) & 0xFFFFFFFFull)
#define NO_PARAM LE32(0xFFFFFFFFu), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF  // ParamIndex, Reserved

namespace rtbl_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &Record, size_t Offset, uint16_t Value) {
  for (size_t Byte = 0; Byte < 2; Byte++)
    Record[Offset + Byte] = uint8_t(Value >> (8 * Byte));
}
inline void Put32(Bytes &Record, size_t Offset, uint32_t Value) {
  for (size_t Byte = 0; Byte < 4; Byte++)
    Record[Offset + Byte] = uint8_t(Value >> (8 * Byte));
}
inline void Put64(Bytes &Record, size_t Offset, uint64_t Value) {
  for (size_t Byte = 0; Byte < 8; Byte++)
    Record[Offset + Byte] = uint8_t(Value >> (8 * Byte));
}
inline uint64_t Get(const Bytes &Record, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t Byte = Size; Byte-- > 0;)
    Value = Value << 8 | Record[Offset + Byte];
  return Value;
}
inline void PutOp(Bytes &Record, uint16_t Op) {
  Put16(Record, RTBL_OP_OFFSET, Op);
}

// Port 0x80, a byte read of 0x5A expected.
inline Bytes IoDirectRead() {
  return {
      0x05,              // Flags: WIDTH_8, kind IO, direct
      LE16(0x0008),      // Op: Read (low set)
      LE32(0x00000080),  // Port
      LE32(0xFFFFFFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x0000005A),  // Expected
      NO_PARAM,
  };
}

// CMOS-style index/data pair: index 0x0E to port 0x70, data at port 0x71.
inline Bytes IoIndexRead() {
  return {
      0x06,              // Flags: WIDTH_8, kind IO, index/data
      LE16(0x0008),      // Op: Read
      LE32(0x00000070),  // IndexPort
      LE32(0x00000071),  // DataPort
      LE32(0x0000000E),  // IndexValue
      LE32(0xFFFFFFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x0000005A),  // Expected
      NO_PARAM,
  };
}

inline Bytes MemDirectRead() {
  return {
      0x81,              // Flags: WIDTH_32, kind memory, direct
      LE16(0x0008),      // Op: Read
      LE32(0xFED00010),  // Address
      LE32(0xFFFFFFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x0000005A),  // Expected
      NO_PARAM,
  };
}

inline Bytes MemIndexRead() {
  return {
      0x82,              // Flags: WIDTH_32, kind memory, index/data
      LE16(0x0008),      // Op: Read
      LE32(0xFEC00000),  // IndexAddress
      LE32(0xFEC00010),  // DataAddress
      LE32(0x00000014),  // IndexValue
      LE32(0xFFFFFFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x0000005A),  // Expected
      NO_PARAM,
  };
}

// The SMBus host discovery's probe of device 0x1F function 3: its class word.
inline Bytes PciClassProbe() {
  return {
      0x50,              // Flags: WIDTH_16, kind PCI
      LE16(0x00A0),      // Op: Read And (high set)
      0x00,              // Bus
      0x1F,              // Device
      0x03,              // Function
      LE16(0x000A),      // Register: class word
      LE32(0x0000FFFF),  // AndMask
      LE32(0x00000000),  // OrValue
      LE32(0x00000000),  // Expected
      NO_PARAM,
  };
}

inline Bytes MsrRead() {
  return {
      0x08,                         // Flags: kind MSR
      LE16(0x0008),                 // Op: Read
      LE32(0x000001A0),             // MsrIndex
      LE64(0xFFFFFFFFFFFFFFFFull),  // AndMask
      LE64(0x0000000000000000ull),  // OrValue
      LE64(0x0000000000000000ull),  // Expected
      NO_PARAM,
  };
}

// The module's first built-in table: MCU register 0x0F := 0xA5.
inline Bytes SmbusMcuWrite() {
  return {
      0x0C,          // Flags: WIDTH_8, kind SMBus
      LE16(0x0007),  // Op: Write And Or (low set)
      0xBA,          // SlaveAddress: the MCU, 8-bit form
      LE16(0x000F),  // Command: MCU register 0x0F
      LE16(0x0000),  // AndMask
      LE16(0x00A5),  // OrValue
      LE16(0x0000),  // Expected
      NO_PARAM,
  };
}

inline Bytes DelayRecord(uint8_t Unit, uint16_t Count, uint16_t Op) {
  return {
      0x14,         // Flags: kind delay
      LE16(Op),     // Op: waits when Op & mask != 0
      Unit,         // Unit
      LE16(Count),  // Count
      NO_PARAM,
  };
}

inline Bytes Concat(std::initializer_list<Bytes> Records) {
  Bytes Table;
  for (const Bytes &Record : Records)
    Table.insert(Table.end(), Record.begin(), Record.end());
  return Table;
}

}  // namespace rtbl_test
