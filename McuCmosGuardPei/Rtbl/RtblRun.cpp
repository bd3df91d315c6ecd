// The dispatcher and the two runners.
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

namespace {

// Record size by kind >> 2 (memory, IO, MSR, SMBus, PCI, delay); IO and memory records in the
// direct form, the index/data form is 8 bytes longer.
constexpr uint8_t RTBL_RECORD_SIZES[6] = {
    sizeof(RTBL_MEM_RECORD),   sizeof(RTBL_IO_RECORD),  sizeof(RTBL_MSR_RECORD),
    sizeof(RTBL_SMBUS_RECORD), sizeof(RTBL_PCI_RECORD), sizeof(RTBL_DELAY_RECORD),
};
static_assert(RTBL_KIND_MEM >> 2 == 0 && RTBL_KIND_IO >> 2 == 1 && RTBL_KIND_MSR >> 2 == 2 &&
              RTBL_KIND_SMBUS >> 2 == 3 && RTBL_KIND_PCI >> 2 == 4 && RTBL_KIND_DELAY >> 2 == 5);

// The kind switch of every dispatch.
BOOLEAN RtblRoute(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                  const uint64_t *ParamTable) {
  uint8_t Kind = Record[0] & RTBL_FLAGS_KIND_MASK;
  if (Kind == RTBL_KIND_DELAY) {
    return RtblExecuteDelay(Record, Offset, OpSet);
  }
  if (Kind > RTBL_KIND_PCI) {
    return FALSE;
  }
  return RtblExecuteOp(Kind, Record, Offset, OpSet, Result, ParamTable);
}

// Both runners stop where the record format gives no way on: a record reaching past the end of
// the table is not run (its fields would be read from whatever follows the table), and a
// record that leaves the offset where it was would be run again forever. A record of size 0 (no
// kind, bad addressing) is handed over: the dispatcher and the handlers read nothing but its
// Flags before they reject it, and it always fails, so the checked runner stops there anyway.
// The module's runners pass no ParamTable and go through RtblExecuteRecord, so the image holds
// one dispatcher, without the Param path's table pointer.
BOOLEAN RtblRun(uint8_t *Table, uint32_t TableSize, uint8_t OpSet, RTBL_RESULT *Result,
                const uint64_t *ParamTable) {
  uint32_t Offset = 0;
  if (TableSize == 0) {
    return FALSE;
  }
  while (Offset < TableSize) {
    if (RtblRecordSize(Table[Offset]) > TableSize - Offset) {
      return FALSE;
    }
    uint32_t Start = Offset;
    uint8_t *Record = Table + Offset;
    BOOLEAN Succeeded = ParamTable == nullptr
                            ? RtblExecuteRecord(Record, &Offset, OpSet, Result)
                            : RtblDispatch(Record, &Offset, OpSet, Result, ParamTable);
    if (Offset == Start || (OpSet == 0 && !Succeeded)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The runner loop of both module runners.
BOOLEAN RtblRunModule(uint8_t *Table, uint32_t TableSize, uint8_t OpSet, RTBL_RESULT *Result) {
  return RtblRun(Table, TableSize, OpSet, Result, nullptr);
}

}  // namespace

uint32_t RtblRecordSize(uint8_t Flags) {
  uint8_t Kind = Flags & RTBL_FLAGS_KIND_MASK;
  if (Kind > RTBL_KIND_DELAY) {
    return 0;
  }
  uint32_t Size = RTBL_RECORD_SIZES[Kind >> 2];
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

// Out of line: 200 bytes less in the image than folded into the runner's loop (measured).
[[gnu::noinline]] BOOLEAN RtblExecuteRecord(uint8_t *Record, uint32_t *Offset, uint8_t OpSet,
                                            RTBL_RESULT *Result) {
  return RtblRoute(Record, Offset, OpSet, Result, nullptr);
}

BOOLEAN RtblDispatch(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                     const uint64_t *ParamTable) {
  return RtblRoute(Record, Offset, OpSet, Result, ParamTable);
}

BOOLEAN RtblRunRecords(uint8_t *Table, uint32_t TableSize, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  return RtblRun(Table, TableSize, OpSet, Result, ParamTable);
}

void RtblRunTable(uint8_t *Table, uint32_t TableSize) {
  RtblRunModule(Table, TableSize, 1, nullptr);
}

BOOLEAN RtblRunTableChecked(uint8_t *Table, uint32_t TableSize, RTBL_RESULT *Result) {
  return RtblRunModule(Table, TableSize, 0, Result);
}
