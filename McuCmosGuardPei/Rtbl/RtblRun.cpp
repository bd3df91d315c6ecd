// Record sizes, the dispatcher and the runners' loop.
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

uint32_t RtblRecordSize(uint8_t Flags) {
  uint8_t Kind = Flags & RTBL_FLAGS_KIND_MASK;
  if (Kind > RTBL_KIND_DELAY) {
    return 0;
  }
  uint32_t Size = RTBL_KIND_LAYOUTS[RtblKindIndex(Kind)].RecordSize;
  if (Kind == RTBL_KIND_MEM || Kind == RTBL_KIND_IO) {
    switch (Flags & RTBL_FLAGS_ADDR_MASK) {
      case RTBL_ADDR_DIRECT:
        break;
      case RTBL_ADDR_INDEX_DATA:
        Size += RTBL_INDEX_FORM_EXTRA;
        break;
      default:
        return 0;
    }
  }
  return Size;
}

// Out of line: 28 bytes less in the image than folded into the runners' loop (`make figures`).
[[gnu::noinline]] BOOLEAN RtblExecuteRecord(uint8_t *Record, uint32_t *Offset, RTBL_OP_SET OpSet,
                                            RTBL_RESULT *Result, const uint64_t *ParamTable) {
  uint8_t Kind = Record[0] & RTBL_FLAGS_KIND_MASK;
  if (Kind == RTBL_KIND_DELAY) {
    return RtblExecuteDelay(Record, Offset, OpSet);
  }
  if (Kind > RTBL_KIND_PCI) {
    return FALSE;
  }
  return RtblExecuteOp(Kind, Record, Offset, OpSet, Result, ParamTable);
}

// The loop stops where the record format gives no way on: a record reaching past the end of
// the table is not run (its fields would be read from whatever follows the table), and a
// record that leaves the offset where it was would be run again forever. A record of size 0
// (no kind, bad addressing) is handed over: the dispatcher and the handlers read nothing but
// its Flags before they reject it, and it always fails, so the checked runner stops there
// anyway.
BOOLEAN RtblRunRecords(uint8_t *Table, uint32_t TableSize, RTBL_OP_SET OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable, uint32_t *Stopped) {
  uint32_t Offset = 0;
  BOOLEAN Completed = TableSize != 0 ? TRUE : FALSE;
  while (Offset < TableSize) {
    if (RtblRecordSize(Table[Offset]) > TableSize - Offset) {
      Completed = FALSE;
      break;
    }
    uint32_t Start = Offset;
    BOOLEAN Succeeded = RtblExecuteRecord(Table + Offset, &Offset, OpSet, Result, ParamTable);
    if (Offset == Start || (!RtblIsLowSet(OpSet) && !Succeeded)) {
      Offset = Start;
      Completed = FALSE;
      break;
    }
  }
  if (Stopped != nullptr) {
    *Stopped = Offset;
  }
  return Completed;
}

void RtblRunTable(uint8_t *Table, uint32_t TableSize) {
  RtblRunRecords(Table, TableSize, RTBL_OP_SET_LOW, nullptr, nullptr, nullptr);
}

BOOLEAN RtblRunTableChecked(uint8_t *Table, uint32_t TableSize, RTBL_RESULT *Result) {
  return RtblRunRecords(Table, TableSize, RTBL_OP_SET_HIGH, Result, nullptr, nullptr);
}
