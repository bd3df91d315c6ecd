// The dispatcher and the two runners.
#include "McuCmosGuardPei/Rtbl/Rtbl.h"

uint32_t RtblRecordSize(uint8_t Flags) {
  uint8_t Addressing = Flags & RTBL_FLAGS_ADDR_MASK;
  switch (Flags & RTBL_FLAGS_KIND_MASK) {
    case RTBL_KIND_MEM:
    case RTBL_KIND_IO:
      if (Addressing == RTBL_ADDR_DIRECT) {
        return sizeof(RTBL_IO_RECORD);
      }
      if (Addressing == RTBL_ADDR_INDEX_DATA) {
        return sizeof(RTBL_IO_INDEX_RECORD);
      }
      return 0;
    case RTBL_KIND_MSR:
      return sizeof(RTBL_MSR_RECORD);
    case RTBL_KIND_SMBUS:
      return sizeof(RTBL_SMBUS_RECORD);
    case RTBL_KIND_PCI:
      return sizeof(RTBL_PCI_RECORD);
    case RTBL_KIND_DELAY:
      return sizeof(RTBL_DELAY_RECORD);
    default:
      return 0;
  }
}

BOOLEAN RtblExecuteRecord(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result) {
  switch (Record[0] & RTBL_FLAGS_KIND_MASK) {
    case RTBL_KIND_MEM:
      return RtblExecuteMem(Record, Offset, OpSet, Result, nullptr);
    case RTBL_KIND_IO:
      return RtblExecuteIo(Record, Offset, OpSet, Result, nullptr);
    case RTBL_KIND_MSR:
      return RtblExecuteMsr(Record, Offset, OpSet, Result, nullptr);
    case RTBL_KIND_SMBUS:
      return RtblExecuteSmbus(Record, Offset, OpSet, Result, nullptr);
    case RTBL_KIND_PCI:
      return RtblExecutePci(Record, Offset, OpSet, Result, nullptr);
    case RTBL_KIND_DELAY:
      return RtblExecuteDelay(Record, Offset, OpSet);
    default:
      return FALSE;
  }
}

// Whether the record at Offset may be handed to the dispatcher: it lies wholly inside the
// table, or it is one that the dispatcher or its handler rejects after reading Flags alone.
static bool RtblRecordFits(const uint8_t *Table, uint32_t TableSize, uint32_t Offset) {
  uint32_t Size = RtblRecordSize(Table[Offset]);
  return Size <= TableSize - Offset;
}

// Both runners stop where the record format gives no way on: a record reaching past the end of
// the table is not run (its fields would be read from whatever follows the table), and a
// record that leaves the offset where it was would be run again forever.
void RtblRunTable(uint8_t *Table, uint32_t TableSize) {
  uint32_t Offset = 0;
  while (Offset < TableSize && RtblRecordFits(Table, TableSize, Offset)) {
    uint32_t Start = Offset;
    RtblExecuteRecord(Table + Offset, &Offset, 1, nullptr);
    if (Offset == Start) {
      return;
    }
  }
}

BOOLEAN RtblRunTableChecked(uint8_t *Table, uint32_t TableSize, RTBL_RESULT *Result) {
  uint32_t Offset = 0;
  if (TableSize == 0) {
    return FALSE;
  }
  while (Offset < TableSize) {
    if (!RtblRecordFits(Table, TableSize, Offset)) {
      return FALSE;
    }
    // A record that does not advance the offset is one that fails, so this also ends there.
    if (!RtblExecuteRecord(Table + Offset, &Offset, 0, Result)) {
      return FALSE;
    }
  }
  return TRUE;
}
