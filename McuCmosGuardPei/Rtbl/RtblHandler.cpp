// Op decoding and the combine step that every op record shares.
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

#include "McuCmosGuardPei/Debug/DebugMessage.h"

namespace {

// The operation of each op-code nibble (bits 3..0 in the low set, bits 7..4 in the high set)
// when bit 8 is clear.
constexpr RTBL_OPERATION RTBL_NIBBLE_OPERATION[RTBL_OP_CODE_NIBBLE + 1] = {
    RtblOpNone,     RtblOpNone,       RtblOpNone, RtblOpNone,   RtblOpNone,    RtblOpWriteOr,
    RtblOpWriteAnd, RtblOpWriteAndOr, RtblOpRead, RtblOpReadOr, RtblOpReadAnd, RtblOpReadAndOr,
    RtblOpNone,     RtblOpNone,       RtblOpNone, RtblOpNone,
};

}  // namespace

// With bit 8 set only three codes exist: 0x107 (Param) in the low set, 0x180 (Read) and 0x1A0
// (Read And) in the high set.
// Out of line: 36 bytes less in the image than folded into the op handler (`make figures`).
[[gnu::noinline]] RTBL_OPERATION RtblDecodeOp(uint16_t Op, RTBL_OP_SET OpSet) {
  bool LowSet = RtblIsLowSet(OpSet);
  uint8_t Nibble =
      static_cast<uint8_t>((LowSet ? Op : Op >> RTBL_OP_HIGH_SHIFT) & RTBL_OP_CODE_NIBBLE);
  RTBL_OPERATION Operation = RTBL_NIBBLE_OPERATION[Nibble];
  if ((Op & RTBL_OP_BOTH_SETS) == 0) {
    return Operation;
  }
  if (LowSet) {
    return Operation == RtblOpWriteAndOr ? RtblOpWriteAndOrParam : RtblOpNone;
  }
  return Operation == RtblOpRead || Operation == RtblOpReadAnd ? Operation : RtblOpNone;
}

// Out of line: the MSR path combines twice (60 bytes less in the image, `make figures`).
[[gnu::noinline]] uint32_t RtblCombine(RTBL_OPERATION Operation, uint32_t Read, uint32_t AndMask,
                                       uint32_t OrValue) {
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

void RtblTraceEnd() {
  DebugMessage(DEBUG_LEVEL_ALL, "\n");
}
