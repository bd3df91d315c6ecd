// Delay records: fixed busy-waits on the ACPI power-management timer.
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

namespace {

// Per unit (microseconds, milliseconds, seconds): its word in the trace line and how often the
// microsecond wait of Count repeats. The line is composed from "RTBL: Delay %d %a\n" and the
// unit word; RtblTraceText.DelayLinesAreTheTable holds it to these
// Trace texts of the delay lines:
//   "RTBL: Delay %d uS\n"   "RTBL: Delay %d mS\n"   "RTBL: Delay %d S\n"
constexpr char RTBL_DELAY_UNIT_WORDS[RTBL_DELAY_UNITS][3] = {"uS", "mS", "S"};
constexpr uint32_t RTBL_DELAY_REPEATS[RTBL_DELAY_UNITS] = {1, 1000, 1000000};

}  // namespace

// Any bit of Op that the op-set mask keeps starts the wait; the op table plays no part.
// Milliseconds and seconds repeat the microsecond wait of Count, so Count is never multiplied
// (no overflow, no 64-bit arithmetic). Each trace line carries its own line break.
BOOLEAN RtblExecuteDelay(uint8_t *Record, uint32_t *Offset, RTBL_OP_SET OpSet) {
  *Offset += sizeof(RTBL_DELAY_RECORD);
  if ((RtblLoad16(Record + offsetof(RTBL_DELAY_RECORD, Op)) & RtblOpMask(OpSet)) == 0) {
    return TRUE;
  }

  uint32_t Count = RtblLoad16(Record + offsetof(RTBL_DELAY_RECORD, Count));
  uint32_t Unit = Record[offsetof(RTBL_DELAY_RECORD, Unit)] - RTBL_DELAY_UNIT_US;
  if (Unit >= RTBL_DELAY_UNITS) {
    return TRUE;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "RTBL: Delay %d %a\n", Count, RTBL_DELAY_UNIT_WORDS[Unit]);
  for (uint32_t Repeat = 0; Repeat < RTBL_DELAY_REPEATS[Unit]; Repeat++) {
    DelayMicroseconds(Count);
  }
  return TRUE;
}
