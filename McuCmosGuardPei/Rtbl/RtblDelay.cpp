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
constexpr char RTBL_DELAY_UNIT_WORDS[3][3] = {"uS", "mS", "S"};
constexpr uint32_t RTBL_DELAY_REPEATS[3] = {1, 1000, 1000000};
static_assert(RTBL_DELAY_UNIT_US == 1 && RTBL_DELAY_UNIT_MS == 2 && RTBL_DELAY_UNIT_S == 3);

}  // namespace

// Any bit of Op that the op-set mask keeps starts the wait; the op table plays no part.
// Milliseconds and seconds repeat the microsecond wait of Count, so Count is never multiplied
// (no overflow, no 64-bit arithmetic). Each trace line carries its own line break.
BOOLEAN RtblExecuteDelay(uint8_t *Record, uint32_t *Offset, uint8_t OpSet) {
  *Offset += sizeof(RTBL_DELAY_RECORD);
  uint16_t Mask = OpSet != 0 ? RTBL_OP_MASK_LOW : RTBL_OP_MASK_HIGH;
  if ((RtblLoad16(Record + offsetof(RTBL_DELAY_RECORD, Op)) & Mask) == 0) {
    return TRUE;
  }

  uint32_t Count = RtblLoad16(Record + offsetof(RTBL_DELAY_RECORD, Count));
  uint32_t Unit = Record[offsetof(RTBL_DELAY_RECORD, Unit)] - 1u;
  if (Unit >= 3) {
    return TRUE;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "RTBL: Delay %d %a\n", Count, RTBL_DELAY_UNIT_WORDS[Unit]);
  for (uint32_t Repeat = 0; Repeat < RTBL_DELAY_REPEATS[Unit]; Repeat++) {
    DelayMicroseconds(Count);
  }
  return TRUE;
}
