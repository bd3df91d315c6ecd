// What the record handlers share: unaligned little-endian field access, the op table, the
// op-line and Param-op prelude, and the read-type epilogue. Internal to the engine.
#pragma once

#include <stdint.h>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"

// Record fields lie at any alignment; they are assembled byte by byte, little-endian first.
inline uint16_t RtblLoad16(const uint8_t *Field) {
  return (uint16_t)(Field[0] | (Field[1] << 8));
}
inline uint32_t RtblLoad32(const uint8_t *Field) {
  return (uint32_t)Field[0] | ((uint32_t)Field[1] << 8) | ((uint32_t)Field[2] << 16) |
         ((uint32_t)Field[3] << 24);
}
inline uint64_t RtblLoad64(const uint8_t *Field) {
  return (uint64_t)RtblLoad32(Field) | ((uint64_t)RtblLoad32(Field + 4) << 32);
}

// The operations of the op table, whatever set their code came from. The order groups the
// write ops before the read ops; the op-line tables are indexed by Operation - 1.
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

// The op line of each operation for one kind (and, for IO and memory, one form).
struct RTBL_OP_LINES {
  const char *Line[8];
};

// The operation that Op holds for the op-code set OpSet (only its low byte counts).
RTBL_OPERATION RtblDecodeOp(uint16_t Op, uint8_t OpSet);

inline bool RtblIsWrite(RTBL_OPERATION Operation) {
  return Operation <= RtblOpWriteAndOr;
}

// The value that a write op writes back, or that a read op compares: AND and OR over 32 bits.
// Narrower values (SMBus) are zero-extended and the result truncated, which equals the same
// operations on 16 bits; MSR values are combined half by half.
uint32_t RtblCombine(RTBL_OPERATION Operation, uint32_t Read, uint32_t AndMask, uint32_t OrValue);

// Where the Param op finds and puts things in a record of a given layout.
struct RTBL_PARAM_FIELD {
  uint8_t OrValueOffset;  // the operand the parameter replaces
  uint8_t OrValueSize;    // bytes of the parameter kept: 2, 4 or 8
  uint8_t RecordSize;     // ParamIndex lies 9 bytes before the end
};

// Steps of an op record after its offset has advanced: decodes the op, traces the op line and
// carries out the Param op (its parameter into OrValue, then the Write And Or line). Returns
// the operation to perform, reading the operands afresh from the record, or RtblOpNone when
// the record ends here with *Outcome: TRUE for a code outside the op table (nothing traced),
// FALSE for the Param op without a ParamTable (op line and "\n" traced, nothing else done).
RTBL_OPERATION RtblBeginOp(uint8_t *Record, uint8_t OpSet, const RTBL_OP_LINES &Lines,
                           const uint64_t *ParamTable, RTBL_PARAM_FIELD Param, BOOLEAN *Outcome);

// Ends a read-type record with a 32-bit (or zero-extended narrower) value: fills Result when
// given, traces the value line, compares with Expected and closes the record's trace with "\n".
// EarlyMatch (the direct forms of IO and memory records) returns TRUE on a match before "\n".
BOOLEAN RtblEndRead32(uint32_t Value, uint32_t Expected, RTBL_RESULT *Result, bool EarlyMatch);

// Closes a record's trace.
void RtblTraceEnd();
