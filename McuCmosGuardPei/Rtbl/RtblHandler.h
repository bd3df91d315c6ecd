// What the record handlers share: unaligned little-endian field access, op decoding and the
// combine step. Internal to the engine.
#pragma once

#include <stdint.h>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"

// Record fields lie at any alignment; they are assembled byte by byte, little-endian first.
inline uint16_t RtblLoad16(const uint8_t *Field) {
  return static_cast<uint16_t>(Field[0] | (Field[1] << 8));
}
inline uint32_t RtblLoad32(const uint8_t *Field) {
  return static_cast<uint32_t>(Field[0]) | (static_cast<uint32_t>(Field[1]) << 8) |
         (static_cast<uint32_t>(Field[2]) << 16) | (static_cast<uint32_t>(Field[3]) << 24);
}

// The operations of the op table, whatever set their code came from. The order groups the
// write ops before the read ops; the op-word table is indexed by Operation - 1.
enum RTBL_OPERATION : uint8_t {
  RtblOpNone = 0,  // code outside the op table: the record does nothing and succeeds
  RtblOpWriteOr,
  RtblOpWriteAnd,
  RtblOpWriteAndOr,
  RtblOpWriteAndOrParam,
  RtblOpRead,
  RtblOpReadOr,
  RtblOpReadAnd,
  RtblOpReadAndOr,
};

// The operation that Op holds for the op-code set OpSet (only its low byte counts).
RTBL_OPERATION RtblDecodeOp(uint16_t Op, uint8_t OpSet);

// The value that a write op writes back, or that a read op compares: AND and OR over 32 bits.
// Narrower values (SMBus) are zero-extended, which equals the same operations on 16 bits; MSR
// values are combined half by half.
uint32_t RtblCombine(RTBL_OPERATION Operation, uint32_t Read, uint32_t AndMask, uint32_t OrValue);

// The IO, memory, MSR, SMBus and PCI handlers are one algorithm; Kind (RTBL_KIND_*, one of
// those five) picks the layout and the access. Flags is read only for its width and, for IO
// and memory records, its addressing.
BOOLEAN RtblExecuteOp(uint8_t Kind, uint8_t *Record, uint32_t *Offset, uint8_t OpSet,
                      RTBL_RESULT *Result, const uint64_t *ParamTable);

// Closes a record's trace.
void RtblTraceEnd();
