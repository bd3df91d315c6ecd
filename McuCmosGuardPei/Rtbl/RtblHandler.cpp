// The op table and the steps that every op record shares.
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

#include "McuCmosGuardPei/Debug/DebugMessage.h"

RTBL_OPERATION RtblDecodeOp(uint16_t Op, uint8_t OpSet) {
  bool LowSet = OpSet != 0;
  uint16_t Code = Op & (LowSet ? RTBL_OP_MASK_LOW : RTBL_OP_MASK_HIGH);
  // Bring a high-set code to the low set's layout: bits 7..4 down to 3..0, bit 8 kept.
  if (!LowSet) {
    Code = (uint16_t)((Code & 0x100) | ((Code >> 4) & 0x0F));
  }
  switch (Code) {
    case RTBL_OP_WRITE_OR:
      return RtblOpWriteOr;
    case RTBL_OP_WRITE_AND:
      return RtblOpWriteAnd;
    case RTBL_OP_WRITE_AND_OR:
      return RtblOpWriteAndOr;
    case RTBL_OP_WRITE_AND_OR_PARAM:  // low set only: 0x170 is no op of the high set
      return LowSet ? RtblOpWriteAndOrParam : RtblOpNone;
    case RTBL_OP_READ:
      return RtblOpRead;
    case RTBL_OP_READ | 0x100:  // 0x180, high set only
      return LowSet ? RtblOpNone : RtblOpRead;
    case RTBL_OP_READ_OR:
      return RtblOpReadOr;
    case RTBL_OP_READ_AND:
      return RtblOpReadAnd;
    case RTBL_OP_READ_AND | 0x100:  // 0x1A0, high set only
      return LowSet ? RtblOpNone : RtblOpReadAnd;
    case RTBL_OP_READ_AND_OR:
      return RtblOpReadAndOr;
    default:
      return RtblOpNone;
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
