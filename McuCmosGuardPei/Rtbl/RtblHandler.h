// What the record handlers share: unaligned little-endian field access, op decoding and the
// combine step. Internal to the engine.
#pragma once

#include <stddef.h>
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

// Where the fields of a kind lie: the size of its record (direct form for IO and memory), and
// for the five op kinds where AndMask begins and how wide each operand is; OrValue and Expected
// follow AndMask, each OperandSize bytes further. The index/data forms of IO and memory records
// are RTBL_INDEX_FORM_EXTRA bytes longer, with their operands that much further on.
struct RTBL_KIND_LAYOUT {
  uint8_t RecordSize;
  uint8_t AndMask;
  uint8_t OperandSize;  // 2 (SMBus), 4, or 8 (MSR: a low half followed by a high half)
};

// Indexed by RtblKindIndex: memory, IO, MSR, SMBus, PCI, delay (which has no operands).
constexpr uint32_t RTBL_KIND_COUNT = 6;
inline constexpr RTBL_KIND_LAYOUT RTBL_KIND_LAYOUTS[RTBL_KIND_COUNT] = {
    {sizeof(RTBL_MEM_RECORD), offsetof(RTBL_MEM_RECORD, AndMask), sizeof(RTBL_MEM_RECORD::AndMask)},
    {sizeof(RTBL_IO_RECORD), offsetof(RTBL_IO_RECORD, AndMask), sizeof(RTBL_IO_RECORD::AndMask)},
    {sizeof(RTBL_MSR_RECORD), offsetof(RTBL_MSR_RECORD, AndMask), sizeof(RTBL_MSR_RECORD::AndMask)},
    {sizeof(RTBL_SMBUS_RECORD), offsetof(RTBL_SMBUS_RECORD, AndMask),
     sizeof(RTBL_SMBUS_RECORD::AndMask)},
    {sizeof(RTBL_PCI_RECORD), offsetof(RTBL_PCI_RECORD, AndMask), sizeof(RTBL_PCI_RECORD::AndMask)},
    {sizeof(RTBL_DELAY_RECORD), 0, 0},
};

// The row of a kind (Flags & RTBL_FLAGS_KIND_MASK): the kind bits are bits 5..2.
constexpr uint32_t RtblKindIndex(uint8_t Kind) {
  return Kind >> 2;
}
static_assert(RtblKindIndex(RTBL_KIND_MEM) == 0 && RtblKindIndex(RTBL_KIND_IO) == 1 &&
              RtblKindIndex(RTBL_KIND_MSR) == 2 && RtblKindIndex(RTBL_KIND_SMBUS) == 3 &&
              RtblKindIndex(RTBL_KIND_PCI) == 4 && RtblKindIndex(RTBL_KIND_DELAY) == 5 &&
              RtblKindIndex(RTBL_KIND_DELAY) + 1 == RTBL_KIND_COUNT);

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

// The operation that Op holds for the op-code set OpSet.
RTBL_OPERATION RtblDecodeOp(uint16_t Op, RTBL_OP_SET OpSet);

// The value that a write op writes back, or that a read op compares: AND and OR over 32 bits.
// Narrower values (SMBus) are zero-extended, which equals the same operations on 16 bits; MSR
// values are combined half by half.
uint32_t RtblCombine(RTBL_OPERATION Operation, uint32_t Read, uint32_t AndMask, uint32_t OrValue);

// The handler of the IO, memory, MSR, SMBus and PCI records: one algorithm, in which Kind
// (RTBL_KIND_*, one of those five) picks the layout row and the access. Flags is read only for
// its width and, for IO and memory records, its addressing: a record of addressing 0 or 3
// traces "\n" and returns FALSE with the offset untouched. Contract as RtblExecuteRecord's.
BOOLEAN RtblExecuteOp(uint8_t Kind, uint8_t *Record, uint32_t *Offset, RTBL_OP_SET OpSet,
                      RTBL_RESULT *Result, const uint64_t *ParamTable);

// The handler of delay records: waits Count units when Op & RtblOpMask(OpSet) is nonzero;
// always returns TRUE.
BOOLEAN RtblExecuteDelay(uint8_t *Record, uint32_t *Offset, RTBL_OP_SET OpSet);

// Closes a record's trace.
void RtblTraceEnd();
