// MSR records: 64-bit values, read with the handler's own RDMSR.
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

// Carries out one MSR record as either a read-modify-write or a read-and-compare. The offset moves
// past the record before anything is decoded, so a record that yields no operation is still
// stepped over. RtblBeginOp then picks the operation or settles the outcome itself. Otherwise the
// MSR is read once, combined with the record's operands in two 32-bit halves, and written back or
// compared with Expected.
static constexpr RTBL_OP_LINES RTBL_MSR_LINES = {{
    "RTBL: Msr Write Or Data : ",
    "RTBL: Msr Write And Data : ",
    "RTBL: Msr Write And Or Data",
    "RTBL: Msr Write And Or Param Data : ",
    "RTBL: Msr Read Data : ",
    "RTBL: Msr Or Data : ",
    "RTBL: Msr Read And Data : ",
    "RTBL: Msr Read And Or Data : ",
}};

// Flags is never read: an MSR has no width and no addressing.
BOOLEAN RtblExecuteMsr(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  *Offset += sizeof(RTBL_MSR_RECORD);

  BOOLEAN Outcome;
  RTBL_OPERATION Operation =
      RtblBeginOp(Record, OpSet, RTBL_MSR_LINES, ParamTable,
                  {offsetof(RTBL_MSR_RECORD, OrValue), 8, sizeof(RTBL_MSR_RECORD)}, &Outcome);
  if (Operation == RtblOpNone) {
    return Outcome;
  }

  // Each half combines with the same half of the operands, which equals the 64-bit AND and OR.
  uint32_t MsrIndex = RtblLoad32(Record + offsetof(RTBL_MSR_RECORD, MsrIndex));
  uint64_t Read = CpuReadMsr(MsrIndex);
  uint32_t Low = RtblCombine(Operation, (uint32_t)Read,
                             RtblLoad32(Record + offsetof(RTBL_MSR_RECORD, AndMask)),
                             RtblLoad32(Record + offsetof(RTBL_MSR_RECORD, OrValue)));
  uint32_t High = RtblCombine(Operation, (uint32_t)(Read >> 32),
                              RtblLoad32(Record + offsetof(RTBL_MSR_RECORD, AndMask) + 4),
                              RtblLoad32(Record + offsetof(RTBL_MSR_RECORD, OrValue) + 4));
  // Write ops return TRUE without consulting Expected, and Result keeps whatever the caller had in
  // it.
  if (RtblIsWrite(Operation)) {
    MsrWrite64(MsrIndex, Low, High);
    RtblTraceEnd();
    return TRUE;
  }

  // High is widened before the shift, since shifting a 32-bit value by 32 is undefined. High 0x1
  // and Low 0x80000000 give 0x180000000.
  uint64_t Value = ((uint64_t)High << 32) | Low;
  uint64_t Expected = RtblLoad64(Record + offsetof(RTBL_MSR_RECORD, Expected));
  // Result is optional and gets the combined value, not the raw register, even when the comparison
  // below fails.
  if (Result != nullptr) {
    Result->Low = Low;
    Result->High = High;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "Data = %016llX, GetValue = %016llX", (unsigned long long)Value,
               (unsigned long long)Expected);
  RtblTraceEnd();
  return Value == Expected ? TRUE : FALSE;
}
