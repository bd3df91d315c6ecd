// The op table and the steps that every op record shares.
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

#include "McuCmosGuardPei/Debug/DebugMessage.h"

// The operation of each op-code nibble (bits 3..0 in the low set, bits 7..4 in the high set)
// when bit 8 is clear.
static constexpr RTBL_OPERATION RTBL_NIBBLE_OPERATION[16] = {
    RtblOpNone,     RtblOpNone,       RtblOpNone, RtblOpNone,   RtblOpNone,    RtblOpWriteOr,
    RtblOpWriteAnd, RtblOpWriteAndOr, RtblOpRead, RtblOpReadOr, RtblOpReadAnd, RtblOpReadAndOr,
    RtblOpNone,     RtblOpNone,       RtblOpNone, RtblOpNone,
};

// With bit 8 set only three codes exist: 0x107 (Param) in the low set, 0x180 (Read) and 0x1A0
// (Read And) in the high set.
RTBL_OPERATION RtblDecodeOp(uint16_t Op, uint8_t OpSet) {
  bool LowSet = OpSet != 0;
  uint8_t Nibble = (uint8_t)((LowSet ? Op : Op >> 4) & 0x0F);
  RTBL_OPERATION Operation = RTBL_NIBBLE_OPERATION[Nibble];
  if ((Op & 0x100) == 0) {
    return Operation;
  }
  if (LowSet) {
    return Operation == RtblOpWriteAndOr ? RtblOpWriteAndOrParam : RtblOpNone;
  }
  return Operation == RtblOpRead || Operation == RtblOpReadAnd ? Operation : RtblOpNone;
}

uint32_t RtblCombine(RTBL_OPERATION Operation, uint32_t Read, uint32_t AndMask, uint32_t OrValue) {
  switch (Operation) {
    case RtblOpWriteOr:
    case RtblOpReadOr:
      return Read | OrValue;
    case RtblOpWriteAnd:
    case RtblOpReadAnd:
      return Read & AndMask;
    case RtblOpWriteAndOr:
    case RtblOpReadAndOr:
      return (Read & AndMask) | OrValue;
    default:
      return Read;
  }
}

RTBL_OPERATION RtblBeginOp(uint8_t *Record, uint8_t OpSet, const RTBL_OP_LINES &Lines,
                           const uint64_t *ParamTable, RTBL_PARAM_FIELD Param, BOOLEAN *Outcome) {
  RTBL_OPERATION Operation = RtblDecodeOp(RtblLoad16(Record + 1), OpSet);
  if (Operation == RtblOpNone) {
    *Outcome = TRUE;
    return RtblOpNone;
  }
  DebugMessage(DEBUG_LEVEL_ALL, Lines.Line[Operation - 1]);
  if (Operation != RtblOpWriteAndOrParam) {
    return Operation;
  }
  // No table to take the parameter from: the record cannot be carried out as written, and a
  // Write And Or with whatever OrValue the record holds would write a value nobody chose.
  if (ParamTable == nullptr) {
    RtblTraceEnd();
    *Outcome = FALSE;
    return RtblOpNone;
  }
  uint32_t ParamIndex = RtblLoad32(Record + Param.RecordSize - 9);
  uint64_t Parameter = ParamTable[ParamIndex];
  for (uint8_t Byte = 0; Byte < Param.OrValueSize; Byte++) {
    Record[Param.OrValueOffset + Byte] = (uint8_t)Parameter;
    Parameter >>= 8;
  }
  DebugMessage(DEBUG_LEVEL_ALL, Lines.Line[RtblOpWriteAndOr - 1]);
  return RtblOpWriteAndOr;
}

BOOLEAN RtblEndRead32(uint32_t Value, uint32_t Expected, RTBL_RESULT *Result, bool EarlyMatch) {
  if (Result != nullptr) {
    Result->Low = Value;
    Result->High = 0;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "Data = %08X, GetValue = %08X", Value, Expected);
  bool Match = Value == Expected;
  if (Match && EarlyMatch) {
    return TRUE;
  }
  RtblTraceEnd();
  return Match ? TRUE : FALSE;
}

void RtblTraceEnd() {
  DebugMessage(DEBUG_LEVEL_ALL, "\n");
}
