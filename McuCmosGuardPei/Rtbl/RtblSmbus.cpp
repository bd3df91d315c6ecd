// SMBus device-register records, carried out by the SMBus host controller. Every call to the
// host re-enters the engine (its discovery runs a PCI table), so nothing here may live outside
// this frame.
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

static constexpr RTBL_OP_LINES RTBL_SMBUS_LINES = {{
    "RTBL: Smbus Write Or Data : ",
    "RTBL: Smbus Write And Data : ",
    "RTBL: Smbus Write And Or Data",
    "RTBL: Smbus Write And Or Param Data : ",
    "RTBL: Smbus Read Data : ",
    "RTBL: Smbus Or Data : ",
    "RTBL: Smbus Read And Data : ",
    "RTBL: Smbus Read And Or Data : ",
}};

// Values are 16 bits whatever the width: a byte read gives 0x00..0xFF, and WIDTH_32 (or 0xC0)
// starts no transaction, so its read gives 0 and its write moves nothing.
BOOLEAN RtblExecuteSmbus(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                         const uint64_t *ParamTable) {
  uint8_t Width = Record[0] & RTBL_FLAGS_WIDTH_MASK;
  *Offset += sizeof(RTBL_SMBUS_RECORD);

  BOOLEAN Outcome;
  RTBL_OPERATION Operation =
      RtblBeginOp(Record, OpSet, RTBL_SMBUS_LINES, ParamTable,
                  {offsetof(RTBL_SMBUS_RECORD, OrValue), 2, sizeof(RTBL_SMBUS_RECORD)}, &Outcome);
  if (Operation == RtblOpNone) {
    return Outcome;
  }

  uint8_t SlaveAddress = Record[offsetof(RTBL_SMBUS_RECORD, SlaveAddress)];
  uint16_t Command = RtblLoad16(Record + offsetof(RTBL_SMBUS_RECORD, Command));
  uint16_t Value = (uint16_t)RtblCombine(Operation, SmbusReadData(SlaveAddress, Command, Width),
                                         RtblLoad16(Record + offsetof(RTBL_SMBUS_RECORD, AndMask)),
                                         RtblLoad16(Record + offsetof(RTBL_SMBUS_RECORD, OrValue)));
  if (RtblIsWrite(Operation)) {
    SmbusWriteData(SlaveAddress, Command, Value, Width);
    RtblTraceEnd();
    return TRUE;
  }
  return RtblEndRead32(Value, RtblLoad16(Record + offsetof(RTBL_SMBUS_RECORD, Expected)), Result,
                       false);
}
