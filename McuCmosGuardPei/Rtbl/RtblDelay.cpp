// Delay records: fixed busy-waits on the ACPI power-management timer.
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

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
  uint32_t Repeats;
  switch (Record[offsetof(RTBL_DELAY_RECORD, Unit)]) {
    case RTBL_DELAY_UNIT_US:
      DebugMessage(DEBUG_LEVEL_ALL, "RTBL: Delay %d uS\n", Count);
      Repeats = 1;
      break;
    case RTBL_DELAY_UNIT_MS:
      DebugMessage(DEBUG_LEVEL_ALL, "RTBL: Delay %d mS\n", Count);
      Repeats = 1000;
      break;
    case RTBL_DELAY_UNIT_S:
      DebugMessage(DEBUG_LEVEL_ALL, "RTBL: Delay %d S\n", Count);
      Repeats = 1000000;
      break;
    default:
      return TRUE;
  }
  for (uint32_t Repeat = 0; Repeat < Repeats; Repeat++) {
    DelayMicroseconds(Count);
  }
  return TRUE;
}
