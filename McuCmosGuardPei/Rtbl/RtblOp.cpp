// The op records: IO port, memory-mapped (each in a direct and an index/data form), MSR, SMBus
// device register and PCI configuration register. One algorithm serves all five kinds; a
// layout row per kind says where the operands lie and how wide they are, and only the access
// itself differs by kind.
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

namespace {

// The words of the op lines, as one block of texts addressed by byte offsets (no pointer
// table, so no relocations): the kind words in kind order, the op words in operation order,
// and the op line's closing " : ". An op line is traced as one message "RTBL: %a %a%a" of kind
// word, op word and closing; composed, the words make 43 literals in 150 bytes.
//
// Trace texts of the op lines, every one the handlers compose (RtblTraceText.OpLinesAreTheTable
// composes every kind, form and op and holds the result to this table, both ways):
//   "RTBL: Mem Write Or Data : "            "RTBL: Io Write Or Data : "
//   "RTBL: Mem Write And Data : "           "RTBL: Io Write And Data : "
//   "RTBL: Mem Write And Or Data : "        "RTBL: Io Write And Or Data"
//   "RTBL: Mem Write And Or Param Data : "  "RTBL: Io Write And Or Data : "
//   "RTBL: Mem Read Data : "                "RTBL: Io Write And Or Param Data : "
//   "RTBL: Mem Or Data : "                  "RTBL: Io Read Data : "
//   "RTBL: Mem Read Or Data : "             "RTBL: Io Or Data : "
//   "RTBL: Mem Read And Data : "            "RTBL: Io Read Or Data : "
//   "RTBL: Mem Read And Or Data : "         "RTBL: Io Read And Data : "
//                                           "RTBL: Io Read And Or Data : "
//   "RTBL: Msr Write Or Data : "            "RTBL: Smbus Write Or Data : "
//   "RTBL: Msr Write And Data : "           "RTBL: Smbus Write And Data : "
//   "RTBL: Msr Write And Or Data"           "RTBL: Smbus Write And Or Data"
//   "RTBL: Msr Write And Or Param Data : "  "RTBL: Smbus Write And Or Param Data : "
//   "RTBL: Msr Read Data : "                "RTBL: Smbus Read Data : "
//   "RTBL: Msr Or Data : "                  "RTBL: Smbus Or Data : "
//   "RTBL: Msr Read And Data : "            "RTBL: Smbus Read And Data : "
//   "RTBL: Msr Read And Or Data : "         "RTBL: Smbus Read And Or Data : "
//   "RTBL: Pci Write Or Data : "            "RTBL: Pci Read Data : "
//   "RTBL: Pci Write And Data : "           "RTBL: Pci Or Data : "
//   "RTBL: Pci Write And Or Data"           "RTBL: Pci Read And Data : "
//   "RTBL: Pci Write And Or Param Data : "  "RTBL: Pci Read And Or Data : "
// and of the value line of a read op (one format serves both, see RtblExecuteOp):
//   "Data = %08X, GetValue = %08X"          "Data = %016llX, GetValue = %016llX"
constexpr char RTBL_WORDS[] =
    "Mem\0Io\0Msr\0Smbus\0Pci\0"
    "Write Or Data\0Write And Data\0Write And Or Data\0Write And Or Param Data\0"
    "Read Data\0Read Or Data\0Read And Data\0Read And Or Data\0"
    " : ";

// The offset of the Word-th text of RTBL_WORDS.
constexpr uint8_t RtblWordAt(uint32_t Word) {
  uint32_t At = 0;
  for (; Word > 0; At++) {
    if (RTBL_WORDS[At] == 0) {
      Word--;
    }
  }
  return static_cast<uint8_t>(At);
}

constexpr uint8_t RTBL_FIRST_OP_WORD = 5;  // after the five kind words
constexpr uint8_t RTBL_CLOSING = RtblWordAt(RTBL_FIRST_OP_WORD + 8);
constexpr uint8_t RTBL_NO_CLOSING = sizeof(RTBL_WORDS) - 1;  // the final terminator
// The direct forms and the other kinds say "Or Data" where the index/data forms say
// "Read Or Data": the same text without its first five characters.
constexpr uint8_t RTBL_READ_PREFIX = 5;

// Where the operands of a kind lie: AndMask, OrValue and Expected follow one another, each
// OperandSize bytes, from AndMask on; the index/data forms of IO and memory records have them
// RTBL_INDEX_FORM_EXTRA bytes further on.
struct RTBL_OP_LAYOUT {
  uint8_t RecordSize;
  uint8_t AndMask;
  uint8_t OperandSize;  // 2 (SMBus), 4 or 8 (MSR, a low half followed by a high half)
  uint8_t Word;         // offset of the kind word in RTBL_WORDS
};

// Indexed by kind >> 2.
constexpr RTBL_OP_LAYOUT RTBL_OP_LAYOUTS[5] = {
    {sizeof(RTBL_MEM_RECORD), offsetof(RTBL_MEM_RECORD, AndMask), 4, RtblWordAt(0)},
    {sizeof(RTBL_IO_RECORD), offsetof(RTBL_IO_RECORD, AndMask), 4, RtblWordAt(1)},
    {sizeof(RTBL_MSR_RECORD), offsetof(RTBL_MSR_RECORD, AndMask), 8, RtblWordAt(2)},
    {sizeof(RTBL_SMBUS_RECORD), offsetof(RTBL_SMBUS_RECORD, AndMask), 2, RtblWordAt(3)},
    {sizeof(RTBL_PCI_RECORD), offsetof(RTBL_PCI_RECORD, AndMask), 4, RtblWordAt(4)},
};
static_assert(RTBL_KIND_MEM >> 2 == 0 && RTBL_KIND_IO >> 2 == 1 && RTBL_KIND_MSR >> 2 == 2 &&
              RTBL_KIND_SMBUS >> 2 == 3 && RTBL_KIND_PCI >> 2 == 4);

// The layouts above, checked against the record structures.
template <typename Record, size_t OperandSize>
constexpr bool RtblOperandsFollow() {
  return offsetof(Record, OrValue) == offsetof(Record, AndMask) + OperandSize &&
         offsetof(Record, Expected) == offsetof(Record, AndMask) + 2 * OperandSize &&
         sizeof(Record::AndMask) == OperandSize;
}
static_assert(RtblOperandsFollow<RTBL_MEM_RECORD, 4>() && RtblOperandsFollow<RTBL_IO_RECORD, 4>());
static_assert(RtblOperandsFollow<RTBL_MEM_INDEX_RECORD, 4>() &&
              RtblOperandsFollow<RTBL_IO_INDEX_RECORD, 4>());
static_assert(RtblOperandsFollow<RTBL_MSR_RECORD, 8>() &&
              RtblOperandsFollow<RTBL_SMBUS_RECORD, 2>() &&
              RtblOperandsFollow<RTBL_PCI_RECORD, 4>());
static_assert(offsetof(RTBL_SMBUS_RECORD, Command) == RTBL_ADDRESS_OFFSET + 1 &&
              offsetof(RTBL_PCI_RECORD, Device) == RTBL_ADDRESS_OFFSET + 1 &&
              offsetof(RTBL_PCI_RECORD, Function) == RTBL_ADDRESS_OFFSET + 2);

// The op word of each operation, indexed by Operation - 1.
constexpr uint8_t RTBL_OP_WORD[8] = {
    RtblWordAt(RTBL_FIRST_OP_WORD),     RtblWordAt(RTBL_FIRST_OP_WORD + 1),
    RtblWordAt(RTBL_FIRST_OP_WORD + 2), RtblWordAt(RTBL_FIRST_OP_WORD + 3),
    RtblWordAt(RTBL_FIRST_OP_WORD + 4), RtblWordAt(RTBL_FIRST_OP_WORD + 5),
    RtblWordAt(RTBL_FIRST_OP_WORD + 6), RtblWordAt(RTBL_FIRST_OP_WORD + 7),
};
static_assert(RTBL_WORDS[RTBL_OP_WORD[RtblOpReadOr - 1] + RTBL_READ_PREFIX] == 'O' &&
              RTBL_WORDS[RTBL_CLOSING] == ' ' && RTBL_WORDS[RTBL_NO_CLOSING] == 0);

// The op line of Operation. Only the index/data forms say "Read Or Data"; the Write And Or
// line has no closing " : " in the IO direct form and in MSR, SMBus and PCI records.
void RtblTraceOpLine(uint8_t Kind, bool Indexed, RTBL_OPERATION Operation) {
  uint8_t OpWord = RTBL_OP_WORD[Operation - 1];
  if (Operation == RtblOpReadOr && !Indexed) {
    OpWord += RTBL_READ_PREFIX;
  }
  uint8_t Closing = RTBL_CLOSING;
  if (Operation == RtblOpWriteAndOr && !Indexed && Kind != RTBL_KIND_MEM) {
    Closing = RTBL_NO_CLOSING;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "RTBL: %a %a%a", RTBL_WORDS + RTBL_OP_LAYOUTS[Kind >> 2].Word,
               RTBL_WORDS + OpWord, RTBL_WORDS + Closing);
}

uint32_t RtblLoadOperand(const uint8_t *Field, uint8_t OperandSize) {
  return OperandSize == 2 ? RtblLoad16(Field) : RtblLoad32(Field);
}

// One read of the record's register (Target: for PCI the packed address); *High gets bits
// 63..32 of an MSR and 0 otherwise.
uint32_t RtblRead(uint8_t Kind, uint32_t Target, uint8_t Width, uint32_t *High) {
  *High = 0;
  switch (Kind) {
    case RTBL_KIND_MEM:
      return MemReadWidth(Target, Width);
    case RTBL_KIND_IO:
      return IoReadWidth(Target, Width);
    case RTBL_KIND_MSR: {
      uint64_t Value = CpuReadMsr(Target);
      *High = static_cast<uint32_t>(Value >> 32);
      return static_cast<uint32_t>(Value);
    }
    case RTBL_KIND_SMBUS:
      return SmbusReadData(static_cast<uint8_t>(Target), static_cast<uint16_t>(Target >> 8), Width);
    default:
      // Each PCI primitive selects the register through 0xCF8 itself, so a write op selects
      // it twice.
      return PciReadWidth(Target, Width);
  }
}

// One write of the record's register (Target as for RtblRead, High only for an MSR).
void RtblWrite(uint8_t Kind, uint32_t Target, uint32_t Low, uint32_t High, uint8_t Width) {
  switch (Kind) {
    case RTBL_KIND_MEM:
      MemWriteWidth(Target, Low, Width);
      break;
    case RTBL_KIND_IO:
      IoWriteWidth(Target, Low, Width);
      break;
    case RTBL_KIND_MSR:
      MsrWrite64(Target, Low, High);
      break;
    case RTBL_KIND_SMBUS:
      SmbusWriteData(static_cast<uint8_t>(Target), static_cast<uint16_t>(Target >> 8), Low, Width);
      break;
    default:
      PciWriteWidth(Target, Low, Width);
      break;
  }
}

}  // namespace

BOOLEAN RtblExecuteOp(uint8_t Kind, uint8_t *Record, uint32_t *Offset, uint8_t OpSet,
                      RTBL_RESULT *Result, const uint64_t *ParamTable) {
  uint8_t Width = Record[0] & RTBL_FLAGS_WIDTH_MASK;
  const RTBL_OP_LAYOUT &Layout = RTBL_OP_LAYOUTS[Kind >> 2];
  uint32_t Size = Layout.RecordSize;
  uint8_t *Operands = Record + Layout.AndMask;
  bool Indexed = false;
  bool IoMem = Kind == RTBL_KIND_IO || Kind == RTBL_KIND_MEM;
  if (IoMem) {
    uint8_t Addressing = Record[0] & RTBL_FLAGS_ADDR_MASK;
    // Nothing but Flags is read here: the runners hand such a record over even when the table
    // ends right after its first byte.
    if (Addressing != RTBL_ADDR_DIRECT && Addressing != RTBL_ADDR_INDEX_DATA) {
      RtblTraceEnd();
      return FALSE;
    }
    if (Addressing == RTBL_ADDR_INDEX_DATA) {
      Indexed = true;
      Size += RTBL_INDEX_FORM_EXTRA;
      Operands += RTBL_INDEX_FORM_EXTRA;
    }
  }
  *Offset += Size;

  RTBL_OPERATION Operation = RtblDecodeOp(RtblLoad16(Record + RTBL_OP_OFFSET), OpSet);
  if (Operation == RtblOpNone) {
    return TRUE;
  }
  RtblTraceOpLine(Kind, Indexed, Operation);
  uint8_t OperandSize = Layout.OperandSize;
  if (Operation == RtblOpWriteAndOrParam) {
    // No table to take the parameter from: the record cannot be carried out as written, and a
    // Write And Or with whatever OrValue the record holds would write a value nobody chose.
    if (ParamTable == nullptr) {
      RtblTraceEnd();
      return FALSE;
    }
    // The parameter replaces OrValue, as many of its low bytes as the operand holds.
    uint64_t Parameter = ParamTable[RtblLoad32(Record + RtblParamIndexOffset(Size))];
    for (uint8_t Byte = 0; Byte < OperandSize; Byte++) {
      Operands[OperandSize + Byte] = static_cast<uint8_t>(Parameter);
      Parameter >>= 8;
    }
    Operation = RtblOpWriteAndOr;
    RtblTraceOpLine(Kind, Indexed, Operation);
  }

  uint32_t Target = RtblLoad32(Record + RTBL_ADDRESS_OFFSET);
  if (Indexed) {
    // The index write selects the data register; it precedes every op, reads included.
    uint32_t IndexValue = RtblLoad32(Record + offsetof(RTBL_IO_INDEX_RECORD, IndexValue));
    RtblWrite(Kind, Target, IndexValue, 0, Width);
    Target = RtblLoad32(Record + offsetof(RTBL_IO_INDEX_RECORD, DataPort));
  }
  if (Kind == RTBL_KIND_PCI) {
    // Bus, device and function are the low three bytes of Target; read and write use the same
    // packed address.
    Target = PciPackedAddress(static_cast<uint8_t>(Target), static_cast<uint8_t>(Target >> 8),
                              static_cast<uint8_t>(Target >> 16),
                              RtblLoad16(Record + offsetof(RTBL_PCI_RECORD, Register)));
  }

  // An MSR value is combined half by half, which equals the 64-bit AND and OR.
  uint32_t High;
  uint32_t Low = RtblRead(Kind, Target, Width, &High);
  const uint8_t *Expected = Operands + 2 * OperandSize;
  Low = RtblCombine(Operation, Low, RtblLoadOperand(Operands, OperandSize),
                    RtblLoadOperand(Operands + OperandSize, OperandSize));
  uint32_t ExpectedLow = RtblLoadOperand(Expected, OperandSize);
  uint32_t ExpectedHigh = 0;
  if (OperandSize == 8) {
    High = RtblCombine(Operation, High, RtblLoad32(Operands + RTBL_MSR_HIGH_HALF),
                       RtblLoad32(Operands + sizeof(uint64_t) + RTBL_MSR_HIGH_HALF));
    ExpectedHigh = RtblLoad32(Expected + RTBL_MSR_HIGH_HALF);
  }
  if (Operation <= RtblOpWriteAndOr) {
    RtblWrite(Kind, Target, Low, High, Width);
    RtblTraceEnd();
    return TRUE;
  }

  // Read-type: fill Result, trace the value line, compare.
  if (Result != nullptr) {
    Result->Low = Low;
    Result->High = High;
  }
  // One format for every kind: 16 digits for an MSR, 8 for the others, whose high halves are 0,
  // so the text is "Data = %08X, GetValue = %08X" of the low halves (a second literal and its
  // call would cost the image more).
  uint32_t Digits = OperandSize == 8 ? 16 : 8;
  DebugMessage(DEBUG_LEVEL_ALL, "Data = %0*llX, GetValue = %0*llX", Digits,
               static_cast<unsigned long long>(High) << 32 | Low, Digits,
               static_cast<unsigned long long>(ExpectedHigh) << 32 | ExpectedLow);
  bool Match = Low == ExpectedLow && High == ExpectedHigh;
  // The direct forms of IO and memory records end a matching read without closing the line.
  if (Match && IoMem && !Indexed) {
    return TRUE;
  }
  RtblTraceEnd();
  return Match ? TRUE : FALSE;
}

BOOLEAN RtblExecuteMem(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  return RtblExecuteOp(RTBL_KIND_MEM, Record, Offset, OpSet, Result, ParamTable);
}

BOOLEAN RtblExecuteIo(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                      const uint64_t *ParamTable) {
  return RtblExecuteOp(RTBL_KIND_IO, Record, Offset, OpSet, Result, ParamTable);
}

BOOLEAN RtblExecuteMsr(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  return RtblExecuteOp(RTBL_KIND_MSR, Record, Offset, OpSet, Result, ParamTable);
}

// Values are 16 bits whatever the width: a byte read gives 0x00..0xFF, and WIDTH_32 (or 0xC0)
// starts no transaction, so its read gives 0 and its write moves nothing. Every call to the
// SMBus host re-enters the engine (its discovery runs a PCI table), so the handler keeps all it
// needs in its own frame.
BOOLEAN RtblExecuteSmbus(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                         const uint64_t *ParamTable) {
  return RtblExecuteOp(RTBL_KIND_SMBUS, Record, Offset, OpSet, Result, ParamTable);
}

BOOLEAN RtblExecutePci(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  return RtblExecuteOp(RTBL_KIND_PCI, Record, Offset, OpSet, Result, ParamTable);
}
