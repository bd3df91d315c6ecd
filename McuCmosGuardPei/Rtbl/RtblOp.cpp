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
// table, so no relocations): the kind words in kind order, the verbs, the rests of the op
// words and the op line's closing " : ". An op line is traced as one message "RTBL: %a %a%a%a"
// of kind word, verb, rest and closing. The rests share their tails: "Or Data" and "Data" are
// the ends of "And Or Data" and "And Data", and an empty verb or closing is the final
// terminator, so 43 literals take 77 bytes of words.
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
// and of the value line of a read op (one format serves both, see RtblFinish):
//   "Data = %08X, GetValue = %08X"          "Data = %016llX, GetValue = %016llX"
constexpr char RTBL_WORDS[] =
    "Mem\0Io\0Msr\0Smbus\0Pci\0"
    "Write \0Read \0"
    "And Or Param Data\0And Or Data\0And Data\0"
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

constexpr uint8_t RTBL_WRITE = RtblWordAt(5);  // after the five kind words
constexpr uint8_t RTBL_READ = RtblWordAt(6);
constexpr uint8_t RTBL_AND_OR_PARAM_DATA = RtblWordAt(7);
constexpr uint8_t RTBL_AND_OR_DATA = RtblWordAt(8);
constexpr uint8_t RTBL_AND_DATA = RtblWordAt(9);
constexpr uint8_t RTBL_CLOSING = RtblWordAt(10);
constexpr uint8_t RTBL_NOTHING = sizeof(RTBL_WORDS) - 1;  // the final terminator
// "Or Data" and "Data": the tails of "And Or Data" and "And Data".
constexpr uint8_t RTBL_AND_PREFIX = 4;
constexpr uint8_t RTBL_OR_DATA = RTBL_AND_OR_DATA + RTBL_AND_PREFIX;
constexpr uint8_t RTBL_DATA = RTBL_AND_DATA + RTBL_AND_PREFIX;

// The kind word of each op kind, indexed by RtblKindIndex.
constexpr uint8_t RTBL_KIND_WORD[RTBL_KIND_COUNT - 1] = {
    RtblWordAt(0), RtblWordAt(1), RtblWordAt(2), RtblWordAt(3), RtblWordAt(4),
};

// The layout rows, checked against the record structures.
template <typename Record>
constexpr bool RtblOperandsFollow(uint8_t Kind) {
  const RTBL_KIND_LAYOUT &Layout = RTBL_KIND_LAYOUTS[RtblKindIndex(Kind)];
  return offsetof(Record, AndMask) == Layout.AndMask + sizeof(Record) - Layout.RecordSize &&
         offsetof(Record, OrValue) == offsetof(Record, AndMask) + Layout.OperandSize &&
         offsetof(Record, Expected) == offsetof(Record, AndMask) + 2 * Layout.OperandSize &&
         sizeof(Record::AndMask) == Layout.OperandSize;
}
static_assert(RtblOperandsFollow<RTBL_MEM_RECORD>(RTBL_KIND_MEM) &&
              RtblOperandsFollow<RTBL_IO_RECORD>(RTBL_KIND_IO) &&
              RtblOperandsFollow<RTBL_MEM_INDEX_RECORD>(RTBL_KIND_MEM) &&
              RtblOperandsFollow<RTBL_IO_INDEX_RECORD>(RTBL_KIND_IO) &&
              RtblOperandsFollow<RTBL_MSR_RECORD>(RTBL_KIND_MSR) &&
              RtblOperandsFollow<RTBL_SMBUS_RECORD>(RTBL_KIND_SMBUS) &&
              RtblOperandsFollow<RTBL_PCI_RECORD>(RTBL_KIND_PCI));
static_assert(offsetof(RTBL_SMBUS_RECORD, Command) == RTBL_ADDRESS_OFFSET + 1 &&
              offsetof(RTBL_PCI_RECORD, Device) == RTBL_ADDRESS_OFFSET + 1 &&
              offsetof(RTBL_PCI_RECORD, Function) == RTBL_ADDRESS_OFFSET + 2);

// The rest of the op word of each operation after its verb, indexed by Operation - 1.
constexpr uint8_t RTBL_OP_REST[RtblOpReadAndOr] = {
    RTBL_OR_DATA, RTBL_AND_DATA, RTBL_AND_OR_DATA, RTBL_AND_OR_PARAM_DATA,
    RTBL_DATA,    RTBL_OR_DATA,  RTBL_AND_DATA,    RTBL_AND_OR_DATA,
};
static_assert(sizeof(RTBL_WORDS) == 77, "the words' size, as noted above");
static_assert(RTBL_WORDS[RTBL_OR_DATA] == 'O' && RTBL_WORDS[RTBL_DATA] == 'D' &&
              RTBL_WORDS[RTBL_CLOSING] == ' ' && RTBL_WORDS[RTBL_NOTHING] == 0);

// What the steps of one op record share: the record, where it lies and what its accesses use.
struct RTBL_OP_RECORD {
  uint8_t *Record;
  uint8_t *Operands;  // AndMask; OrValue and Expected follow, OperandSize bytes apart
  uint32_t Size;
  uint8_t Kind;
  uint8_t Width;
  uint8_t OperandSize;
  bool Indexed;  // the index/data form of an IO or memory record
};

// The op line of Operation, "RTBL: " with the kind word and the op words, traced before the
// record touches hardware. Its irregularities are this trace's established form, which the
// exactness tests and every trace compared against a board's own hold byte for byte, so they
// stay: only the index/data forms say "Read Or Data" (the others "Or Data"), and the Write And
// Or line has no closing " : " in the IO direct form and in MSR, SMBus and PCI records, so the
// write's "Reg = " text follows the op words directly there.
void RtblTraceOpLine(const RTBL_OP_RECORD &Op, RTBL_OPERATION Operation) {
  uint8_t Verb = Operation <= RtblOpWriteAndOrParam ? RTBL_WRITE : RTBL_READ;
  if (Operation == RtblOpReadOr && !Op.Indexed) {
    Verb = RTBL_NOTHING;
  }
  uint8_t Closing = RTBL_CLOSING;
  if (Operation == RtblOpWriteAndOr && !Op.Indexed && Op.Kind != RTBL_KIND_MEM) {
    Closing = RTBL_NOTHING;
  }
  DebugMessage(DEBUG_LEVEL_ALL, "RTBL: %a %a%a%a",
               RTBL_WORDS + RTBL_KIND_WORD[RtblKindIndex(Op.Kind)], RTBL_WORDS + Verb,
               RTBL_WORDS + RTBL_OP_REST[Operation - 1], RTBL_WORDS + Closing);
}

uint32_t RtblLoadOperand(const uint8_t *Field, uint8_t OperandSize) {
  return OperandSize == sizeof(uint16_t) ? RtblLoad16(Field) : RtblLoad32(Field);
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
      // Values are 16 bits whatever the width: a byte read gives 0x00..0xFF, and WIDTH_32 (or
      // no width) starts no transaction, so its read gives 0. Every call to the SMBus host
      // re-enters the engine (its discovery runs a PCI table); the record's state lives in
      // this frame and the caller's, never in the engine.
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

// Locate: the record's size, its form and where its operands lie. False for an IO or memory
// record of addressing 0 or 3, which has no size. Nothing but Flags is read here: the runners
// hand such a record over even when the table ends right after its first byte.
bool RtblLocate(uint8_t Kind, uint8_t *Record, RTBL_OP_RECORD *Op) {
  const RTBL_KIND_LAYOUT &Layout = RTBL_KIND_LAYOUTS[RtblKindIndex(Kind)];
  Op->Size = RtblRecordSize(Record[RTBL_FLAGS_OFFSET]);
  if (Op->Size == 0) {
    return false;
  }
  // An index/data form is longer by its two extra fields, and its operands lie that much further.
  Op->Indexed = Op->Size != Layout.RecordSize;
  Op->Record = Record;
  Op->Operands = Record + Layout.AndMask + (Op->Indexed ? RTBL_INDEX_FORM_EXTRA : 0);
  Op->Kind = Kind;
  Op->Width = Record[RTBL_FLAGS_OFFSET] & RTBL_FLAGS_WIDTH_MASK;
  Op->OperandSize = Layout.OperandSize;
  return true;
}

// Parameter: the Param op's OrValue := ParamTable[ParamIndex], as many of its low bytes as the
// operand holds; the copy stays in the record. False when there is no table to take it from:
// the record cannot be carried out as written, and a Write And Or with whatever OrValue the
// record holds would write a value nobody chose.
bool RtblTakeParameter(const RTBL_OP_RECORD &Op, const uint64_t *ParamTable) {
  if (ParamTable == nullptr) {
    return false;
  }
  uint64_t Parameter = ParamTable[RtblLoad32(Op.Record + RtblParamIndexOffset(Op.Size))];
  uint8_t *OrValue = Op.Operands + Op.OperandSize;
  for (uint8_t Byte = 0; Byte < Op.OperandSize; Byte++) {
    OrValue[Byte] = static_cast<uint8_t>(Parameter);
    Parameter >>= 8;
  }
  return true;
}

// Target: the register that the op reads and writes. The index/data forms first write the index
// value, which selects the data register; it precedes every op, reads included. PCI records
// name bus, device and function in the low three bytes of the address field and are packed
// with the register once, for the read and the write alike.
uint32_t RtblTarget(const RTBL_OP_RECORD &Op) {
  uint32_t Target = RtblLoad32(Op.Record + RTBL_ADDRESS_OFFSET);
  if (Op.Indexed) {
    uint32_t IndexValue = RtblLoad32(Op.Record + offsetof(RTBL_IO_INDEX_RECORD, IndexValue));
    RtblWrite(Op.Kind, Target, IndexValue, 0, Op.Width);
    Target = RtblLoad32(Op.Record + offsetof(RTBL_IO_INDEX_RECORD, DataPort));
  }
  if (Op.Kind == RTBL_KIND_PCI) {
    Target = PciPackedAddress(static_cast<uint8_t>(Target), static_cast<uint8_t>(Target >> 8),
                              static_cast<uint8_t>(Target >> 16),
                              RtblLoad16(Op.Record + offsetof(RTBL_PCI_RECORD, Register)));
  }
  return Target;
}

// Combine: reads the register and applies the operation, giving the value that a write op
// writes back or that a read op compares. An MSR value is combined half by half, which equals
// the 64-bit AND and OR; *High is 0 for the other kinds. Out of line: 52 bytes less in the
// image than folded into the op handler (`make figures`).
[[gnu::noinline]] uint32_t RtblReadAndCombine(const RTBL_OP_RECORD &Op, RTBL_OPERATION Operation,
                                              uint32_t Target, uint32_t *High) {
  uint32_t Low = RtblRead(Op.Kind, Target, Op.Width, High);
  const uint8_t *AndMask = Op.Operands;
  const uint8_t *OrValue = Op.Operands + Op.OperandSize;
  Low = RtblCombine(Operation, Low, RtblLoadOperand(AndMask, Op.OperandSize),
                    RtblLoadOperand(OrValue, Op.OperandSize));
  if (Op.OperandSize == sizeof(uint64_t)) {
    *High = RtblCombine(Operation, *High, RtblLoad32(AndMask + RTBL_MSR_HIGH_HALF),
                        RtblLoad32(OrValue + RTBL_MSR_HIGH_HALF));
  }
  return Low;
}

// Finish: a write op writes the value back and closes the line; a read op hands the value to
// Result, traces it beside Expected and compares.
BOOLEAN RtblFinish(const RTBL_OP_RECORD &Op, RTBL_OPERATION Operation, uint32_t Target,
                   uint32_t Low, uint32_t High, RTBL_RESULT *Result) {
  if (Operation <= RtblOpWriteAndOr) {
    RtblWrite(Op.Kind, Target, Low, High, Op.Width);
    RtblTraceEnd();
    return TRUE;
  }
  if (Result != nullptr) {
    Result->Low = Low;
    Result->High = High;
  }
  const uint8_t *Expected = Op.Operands + 2 * Op.OperandSize;
  uint32_t ExpectedLow = RtblLoadOperand(Expected, Op.OperandSize);
  uint32_t ExpectedHigh = 0;
  if (Op.OperandSize == sizeof(uint64_t)) {
    ExpectedHigh = RtblLoad32(Expected + RTBL_MSR_HIGH_HALF);
  }
  // One format for every kind: 16 digits for an MSR, 8 for the others, whose high halves are 0,
  // so the text is "Data = %08X, GetValue = %08X" of the low halves (a second literal and its
  // call would cost the image more).
  uint32_t Digits = Op.OperandSize == sizeof(uint64_t) ? 16 : 8;
  DebugMessage(DEBUG_LEVEL_ALL, "Data = %0*llX, GetValue = %0*llX", Digits,
               static_cast<unsigned long long>(High) << 32 | Low, Digits,
               static_cast<unsigned long long>(ExpectedHigh) << 32 | ExpectedLow);
  bool Match = Low == ExpectedLow && High == ExpectedHigh;
  // A matching read of the direct IO or memory form ends without the closing "\n", so the next
  // record's op line continues the value line. That is the trace's established form, held byte
  // for byte like the op lines above: keep it.
  if (Match && !Op.Indexed && (Op.Kind == RTBL_KIND_IO || Op.Kind == RTBL_KIND_MEM)) {
    return TRUE;
  }
  RtblTraceEnd();
  return Match ? TRUE : FALSE;
}

}  // namespace

// Locate, decode, (parameter,) target, combine, finish: the steps every op record takes.
BOOLEAN RtblExecuteOp(uint8_t Kind, uint8_t *Record, uint32_t *Offset, RTBL_OP_SET OpSet,
                      RTBL_RESULT *Result, const uint64_t *ParamTable) {
  RTBL_OP_RECORD Op;
  if (!RtblLocate(Kind, Record, &Op)) {
    RtblTraceEnd();
    return FALSE;
  }
  *Offset += Op.Size;

  RTBL_OPERATION Operation = RtblDecodeOp(RtblLoad16(Record + RTBL_OP_OFFSET), OpSet);
  if (Operation == RtblOpNone) {
    return TRUE;
  }
  RtblTraceOpLine(Op, Operation);
  if (Operation == RtblOpWriteAndOrParam) {
    if (!RtblTakeParameter(Op, ParamTable)) {
      RtblTraceEnd();
      return FALSE;
    }
    Operation = RtblOpWriteAndOr;
    RtblTraceOpLine(Op, Operation);
  }

  uint32_t Target = RtblTarget(Op);
  uint32_t High;
  uint32_t Low = RtblReadAndCombine(Op, Operation, Target, &High);
  return RtblFinish(Op, Operation, Target, Low, High, Result);
}
