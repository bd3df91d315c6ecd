// IO-port and memory-mapped records: one algorithm, two address spaces, each in a direct and
// an index/data form.
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

// The IO and memory layouts are the same byte for byte; the IO structures give the offsets.
static_assert(offsetof(RTBL_MEM_RECORD, OrValue) == offsetof(RTBL_IO_RECORD, OrValue));
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, OrValue) == offsetof(RTBL_IO_INDEX_RECORD, OrValue));
static_assert(sizeof(RTBL_MEM_RECORD) == sizeof(RTBL_IO_RECORD));
static_assert(sizeof(RTBL_MEM_INDEX_RECORD) == sizeof(RTBL_IO_INDEX_RECORD));
static_assert(offsetof(RTBL_IO_RECORD, OrValue) == offsetof(RTBL_IO_RECORD, AndMask) + 4);
static_assert(offsetof(RTBL_IO_RECORD, Expected) == offsetof(RTBL_IO_RECORD, AndMask) + 8);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, OrValue) ==
              offsetof(RTBL_IO_INDEX_RECORD, AndMask) + 4);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, Expected) ==
              offsetof(RTBL_IO_INDEX_RECORD, AndMask) + 8);

// Only the direct IO form's Write And Or line lacks the " : ", and the index/data forms say
// "Read Or" where the direct forms say "Or".
static constexpr RTBL_OP_LINES RTBL_IO_DIRECT_LINES = {{
    "RTBL: Io Write Or Data : ",
    "RTBL: Io Write And Data : ",
    "RTBL: Io Write And Or Data",
    "RTBL: Io Write And Or Param Data : ",
    "RTBL: Io Read Data : ",
    "RTBL: Io Or Data : ",
    "RTBL: Io Read And Data : ",
    "RTBL: Io Read And Or Data : ",
}};
static constexpr RTBL_OP_LINES RTBL_IO_INDEX_LINES = {{
    "RTBL: Io Write Or Data : ",
    "RTBL: Io Write And Data : ",
    "RTBL: Io Write And Or Data : ",
    "RTBL: Io Write And Or Param Data : ",
    "RTBL: Io Read Data : ",
    "RTBL: Io Read Or Data : ",
    "RTBL: Io Read And Data : ",
    "RTBL: Io Read And Or Data : ",
}};
static constexpr RTBL_OP_LINES RTBL_MEM_DIRECT_LINES = {{
    "RTBL: Mem Write Or Data : ",
    "RTBL: Mem Write And Data : ",
    "RTBL: Mem Write And Or Data : ",
    "RTBL: Mem Write And Or Param Data : ",
    "RTBL: Mem Read Data : ",
    "RTBL: Mem Or Data : ",
    "RTBL: Mem Read And Data : ",
    "RTBL: Mem Read And Or Data : ",
}};
static constexpr RTBL_OP_LINES RTBL_MEM_INDEX_LINES = {{
    "RTBL: Mem Write Or Data : ",
    "RTBL: Mem Write And Data : ",
    "RTBL: Mem Write And Or Data : ",
    "RTBL: Mem Write And Or Param Data : ",
    "RTBL: Mem Read Data : ",
    "RTBL: Mem Read Or Data : ",
    "RTBL: Mem Read And Data : ",
    "RTBL: Mem Read And Or Data : ",
}};

static uint32_t RtblSpaceRead(bool Io, uint32_t Target, uint8_t Width) {
  return Io ? IoReadWidth(Target, Width) : MemReadWidth(Target, Width);
}

static void RtblSpaceWrite(bool Io, uint32_t Target, uint32_t Value, uint8_t Width) {
  if (Io) {
    IoWriteWidth(Target, Value, Width);
  } else {
    MemWriteWidth(Target, Value, Width);
  }
}

static BOOLEAN RtblExecuteIoMem(bool Io, uint8_t *Record, uint32_t *Offset, uint8_t OpSet,
                                RTBL_RESULT *Result, const uint64_t *ParamTable) {
  uint8_t Width = Record[0] & RTBL_FLAGS_WIDTH_MASK;
  uint8_t Addressing = Record[0] & RTBL_FLAGS_ADDR_MASK;
  // Nothing but Flags is read here: the runners hand such a record over even when the table
  // ends right after its first byte.
  if (Addressing != RTBL_ADDR_DIRECT && Addressing != RTBL_ADDR_INDEX_DATA) {
    RtblTraceEnd();
    return FALSE;
  }
  bool Indexed = Addressing == RTBL_ADDR_INDEX_DATA;
  *Offset += Indexed ? sizeof(RTBL_IO_INDEX_RECORD) : sizeof(RTBL_IO_RECORD);

  const RTBL_OP_LINES &Lines = Io ? (Indexed ? RTBL_IO_INDEX_LINES : RTBL_IO_DIRECT_LINES)
                                  : (Indexed ? RTBL_MEM_INDEX_LINES : RTBL_MEM_DIRECT_LINES);
  RTBL_PARAM_FIELD Param =
      Indexed ? RTBL_PARAM_FIELD{offsetof(RTBL_IO_INDEX_RECORD, OrValue), 4,
                                 sizeof(RTBL_IO_INDEX_RECORD)}
              : RTBL_PARAM_FIELD{offsetof(RTBL_IO_RECORD, OrValue), 4, sizeof(RTBL_IO_RECORD)};
  BOOLEAN Outcome;
  RTBL_OPERATION Operation = RtblBeginOp(Record, OpSet, Lines, ParamTable, Param, &Outcome);
  if (Operation == RtblOpNone) {
    return Outcome;
  }

  // The index/data form carries two more u32 fields (DataPort, IndexValue) ahead of the
  // operands; everything after them sits 8 bytes further on.
  const uint8_t *Operands = Record + (Indexed ? offsetof(RTBL_IO_INDEX_RECORD, AndMask)
                                              : offsetof(RTBL_IO_RECORD, AndMask));
  uint32_t Target = RtblLoad32(Record + (Indexed ? offsetof(RTBL_IO_INDEX_RECORD, DataPort)
                                                 : offsetof(RTBL_IO_RECORD, Port)));
  if (Indexed) {
    // The index write selects the data register; it precedes every op, reads included.
    RtblSpaceWrite(Io, RtblLoad32(Record + offsetof(RTBL_IO_INDEX_RECORD, IndexPort)),
                   RtblLoad32(Record + offsetof(RTBL_IO_INDEX_RECORD, IndexValue)), Width);
  }
  uint32_t AndMask = RtblLoad32(Operands);
  uint32_t OrValue = RtblLoad32(Operands + 4);
  uint32_t Expected = RtblLoad32(Operands + 8);

  uint32_t Value = RtblCombine(Operation, RtblSpaceRead(Io, Target, Width), AndMask, OrValue);
  if (RtblIsWrite(Operation)) {
    RtblSpaceWrite(Io, Target, Value, Width);
    RtblTraceEnd();
    return TRUE;
  }
  // The direct forms end a matching read without closing the trace line.
  return RtblEndRead32(Value, Expected, Result, !Indexed);
}

BOOLEAN RtblExecuteIo(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                      const uint64_t *ParamTable) {
  return RtblExecuteIoMem(true, Record, Offset, OpSet, Result, ParamTable);
}

BOOLEAN RtblExecuteMem(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  return RtblExecuteIoMem(false, Record, Offset, OpSet, Result, ParamTable);
}
