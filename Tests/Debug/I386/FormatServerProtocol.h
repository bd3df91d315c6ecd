// What the host test and the i386 build of the formatter say to each other: a stream of
// requests on standard input, one response each on standard output, every number a
// little-endian 32-bit word. Plain data only, so the freestanding i386 side includes it too.
//
// Request:  Flags, BufferSize, NullBuffer (1: pass no buffer), FormatBytes, the format's bytes
//           (terminator included), SlotCount, then per slot its Kind and either its Value
//           (FORMAT_SLOT_VALUE) or its byte count and bytes (FORMAT_SLOT_DATA: the slot holds
//           the address of those bytes, as a pointer argument).
// Response: Result, GuardsIntact (1 when nothing outside the buffer was written), OutputBytes
//           (FormatServerCells(BufferSize) characters, none for no buffer), the buffer's
//           bytes after the call.
//
// The slots are the call's argument words: on i386 a 32-bit value or pointer takes one and a
// 64-bit value two (low word first), so any argument list is a row of slots.
#pragma once

#include <stdint.h>

constexpr uint32_t FORMAT_SLOT_VALUE = 0;
constexpr uint32_t FORMAT_SLOT_DATA = 1;

constexpr uint32_t FORMAT_SERVER_SLOTS = 16;           // argument words per call, at most
constexpr uint32_t FORMAT_SERVER_BUFFER_SIZE = 4096;   // characters of a buffer, at most
constexpr uint32_t FORMAT_SERVER_FORMAT_BYTES = 8192;  // bytes of a format, at most
constexpr uint32_t FORMAT_SERVER_DATA_BYTES = 8192;    // bytes of all data slots, at most
constexpr uint32_t FORMAT_SERVER_GUARD_BYTES = 16;     // fence on each side of the buffer
constexpr uint8_t FORMAT_SERVER_GUARD = 0xA5;

// The characters of the fenced buffer for a call's BufferSize: a larger BufferSize is only for
// calls the formatter refuses, and any write beyond the buffer lands in the fence.
constexpr uint32_t FormatServerCells(uint32_t BufferSize) {
  return BufferSize < FORMAT_SERVER_BUFFER_SIZE ? BufferSize : FORMAT_SERVER_BUFFER_SIZE;
}
