// The RTBL register-table engine: record format, runners, dispatcher and handlers.
//
// An RTBL table is a byte array of packed little-endian records placed back to back, with no
// header, count or terminator; the caller passes its size. Every record starts with Flags (u8)
// and Op (u16) and ends with ParamIndex (u32) and five Reserved bytes. Records are interpreted
// in place and the Param op writes into them, so a table lives in writable memory.
//
// Fields lie unaligned at the offsets below. The structures document the layouts and give the
// offsets (offsetof); the engine reads and writes the fields byte by byte through those
// offsets, never through a cast pointer, so it is correct on any host and in the image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Pi/Types.h"

// Flags, byte 0 of every record.
//   7..6  access width: WIDTH_8 (0x00), WIDTH_16 (0x40), WIDTH_32 (0x80) of Hw/HwAccess.h;
//         0xC0 is no width (accesses then move no data and reads give 0). IO, memory, PCI and
//         SMBus records pass it unchanged to their accesses; MSR and delay records ignore it.
//   5..2  record kind (RTBL_KIND_*).
//   1..0  addressing, IO and memory records only (RTBL_ADDR_*); other kinds ignore it.
constexpr uint8_t RTBL_FLAGS_WIDTH_MASK = 0xC0;
constexpr uint8_t RTBL_FLAGS_KIND_MASK = 0x3C;
constexpr uint8_t RTBL_FLAGS_ADDR_MASK = 0x03;

// Record kinds, as Flags & RTBL_FLAGS_KIND_MASK. 0x18..0x3C name no kind: the dispatcher
// rejects such a record.
constexpr uint8_t RTBL_KIND_MEM = 0x00;
constexpr uint8_t RTBL_KIND_IO = 0x04;
constexpr uint8_t RTBL_KIND_MSR = 0x08;
constexpr uint8_t RTBL_KIND_SMBUS = 0x0C;
constexpr uint8_t RTBL_KIND_PCI = 0x10;
constexpr uint8_t RTBL_KIND_DELAY = 0x14;

// Addressing of IO and memory records, as Flags & RTBL_FLAGS_ADDR_MASK; 0 and 3 are rejected.
constexpr uint8_t RTBL_ADDR_DIRECT = 0x01;      // one port or address
constexpr uint8_t RTBL_ADDR_INDEX_DATA = 0x02;  // index written first, then the data register

// The op word holds one op code for each op-code set; a runner picks the set (RTBL_OP_SET) and
// sees Op & RtblOpMask(OpSet): RtblRunTable the low set (RTBL_OP_MASK_LOW), RtblRunTableChecked
// the high set (RTBL_OP_MASK_HIGH). Both masks keep bit 8 (RTBL_OP_BOTH_SETS). A code that is
// not one of the operations below makes the record do nothing and succeed, so one table can
// hold records that act under one set and are skipped under the other.
constexpr uint16_t RTBL_OP_MASK_LOW = 0x10F;
constexpr uint16_t RTBL_OP_MASK_HIGH = 0x1F0;
constexpr uint16_t RTBL_OP_BOTH_SETS = 0x100;
static_assert((RTBL_OP_MASK_LOW & RTBL_OP_MASK_HIGH) == RTBL_OP_BOTH_SETS);

// The op-code set a runner passes down to every record, one byte: RTBL_OP_SET_HIGH (0) selects
// the high set, any other value the low set (RtblRunTable passes RTBL_OP_SET_LOW, 1).
enum RTBL_OP_SET : uint8_t {
  RTBL_OP_SET_HIGH = 0,
  RTBL_OP_SET_LOW = 1,
};

constexpr bool RtblIsLowSet(RTBL_OP_SET OpSet) {
  return OpSet != RTBL_OP_SET_HIGH;
}

// The mask through which a record of the run sees its op word.
constexpr uint16_t RtblOpMask(RTBL_OP_SET OpSet) {
  return RtblIsLowSet(OpSet) ? RTBL_OP_MASK_LOW : RTBL_OP_MASK_HIGH;
}

// Operations by their code in the low set. The high set uses the same nibble shifted into
// bits 7..4 (RtblOpHigh); it also accepts 0x180 for Read and 0x1A0 for Read And, and has no
// Param op.
constexpr uint16_t RTBL_OP_WRITE_OR = 0x005;            // write back read | OrValue
constexpr uint16_t RTBL_OP_WRITE_AND = 0x006;           // write back read & AndMask
constexpr uint16_t RTBL_OP_WRITE_AND_OR = 0x007;        // write back (read & AndMask) | OrValue
constexpr uint16_t RTBL_OP_WRITE_AND_OR_PARAM = 0x107;  // OrValue := ParamTable[ParamIndex], then
                                                        // as RTBL_OP_WRITE_AND_OR
constexpr uint16_t RTBL_OP_READ = 0x008;                // value = read
constexpr uint16_t RTBL_OP_READ_OR = 0x009;             // value = read | OrValue
constexpr uint16_t RTBL_OP_READ_AND = 0x00A;            // value = read & AndMask
constexpr uint16_t RTBL_OP_READ_AND_OR = 0x00B;         // value = (read & AndMask) | OrValue

// Bits 3..0 of a low-set code, the nibble that the high set holds in bits 7..4.
constexpr uint16_t RTBL_OP_CODE_NIBBLE = 0x0F;
constexpr uint32_t RTBL_OP_HIGH_SHIFT = 4;

// The code of a low-set operation in the high set (RTBL_OP_READ_AND -> 0x0A0).
constexpr uint16_t RtblOpHigh(uint16_t LowCode) {
  return static_cast<uint16_t>((LowCode & RTBL_OP_CODE_NIBBLE) << RTBL_OP_HIGH_SHIFT);
}

// The only high-set codes with bit 8 set: Read (0x180) and Read And (0x1A0). Every other
// high-set code with bit 8 does nothing, so a word that holds the Param op (bit 8 set) acts in
// the high set only as one of these two.
constexpr uint16_t RTBL_OP_HIGH_READ_BOTH_SETS = RTBL_OP_BOTH_SETS | RtblOpHigh(RTBL_OP_READ);
constexpr uint16_t RTBL_OP_HIGH_READ_AND_BOTH_SETS =
    RTBL_OP_BOTH_SETS | RtblOpHigh(RTBL_OP_READ_AND);

// The common header, the first 3 bytes of every record: Flags (u8), then Op (u16).
constexpr uint32_t RTBL_FLAGS_OFFSET = 0;
constexpr uint32_t RTBL_OP_OFFSET = 1;

// The common tail, the last 9 bytes of every record: ParamIndex (u32), then five Reserved bytes
// that no handler reads. A record that does not use the Param op holds these fills there.
constexpr uint32_t RTBL_RESERVED_BYTES = 5;
constexpr uint32_t RTBL_PARAM_INDEX_FROM_END = 4 + RTBL_RESERVED_BYTES;  // 9
constexpr uint32_t RTBL_RESERVED_FROM_END = RTBL_RESERVED_BYTES;         // 5
constexpr uint32_t RTBL_PARAM_INDEX_NONE = 0xFFFFFFFF;
constexpr uint8_t RTBL_RESERVED_FILL = 0xFF;

// Where the tail of a record of RecordSize bytes begins.
constexpr uint32_t RtblParamIndexOffset(uint32_t RecordSize) {
  return RecordSize - RTBL_PARAM_INDEX_FROM_END;
}
constexpr uint32_t RtblReservedOffset(uint32_t RecordSize) {
  return RecordSize - RTBL_RESERVED_FROM_END;
}

// The address field of every op record is the u32 at offset 3: the port, memory address or
// MSR index; for SMBus records the slave address and command in its low bytes, for PCI records
// bus, device and function. An index/data form carries its data port or address in the u32
// after it, and is RTBL_INDEX_FORM_EXTRA bytes longer than the direct form, with every field
// from AndMask on that much further.
constexpr uint32_t RTBL_ADDRESS_OFFSET = 3;
constexpr uint32_t RTBL_INDEX_FORM_EXTRA = 8;

// An MSR record stores each 64-bit operand as its low half followed by its high half.
constexpr uint32_t RTBL_MSR_HIGH_HALF = 4;

#pragma pack(push, 1)

// IO record, direct addressing (Flags 0x04 | 0x01 | width).
struct RTBL_IO_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint32_t Port;  // low 16 bits are the port; the write trace shows all 32
  uint32_t AndMask;
  uint32_t OrValue;  // the Param op stores its parameter here
  uint32_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// IO record, index/data addressing (Flags 0x04 | 0x02 | width). IndexValue goes to IndexPort
// at the record's width before the op works on DataPort.
struct RTBL_IO_INDEX_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint32_t IndexPort;
  uint32_t DataPort;
  uint32_t IndexValue;
  uint32_t AndMask;
  uint32_t OrValue;
  uint32_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// Memory record, direct addressing (Flags 0x00 | 0x01 | width): as the IO record, with a
// full 32-bit physical address.
struct RTBL_MEM_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint32_t Address;
  uint32_t AndMask;
  uint32_t OrValue;
  uint32_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// Memory record, index/data addressing (Flags 0x00 | 0x02 | width).
struct RTBL_MEM_INDEX_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint32_t IndexAddress;
  uint32_t DataAddress;
  uint32_t IndexValue;
  uint32_t AndMask;
  uint32_t OrValue;
  uint32_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// MSR record (kind 0x08). The handler never reads Flags; values are 64 bits, each stored as a
// low half followed by a high half.
struct RTBL_MSR_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint32_t MsrIndex;
  uint64_t AndMask;
  uint64_t OrValue;
  uint64_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// SMBus record (kind 0x0C): one register of an SMBus device, byte-data (WIDTH_8) or word-data
// (WIDTH_16); other widths start no transaction. Values are 16 bits.
struct RTBL_SMBUS_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint8_t SlaveAddress;  // 8-bit form, bit 0 clear
  uint16_t Command;      // low byte to the host command register; all 16 bits pick the SPD page
  uint16_t AndMask;
  uint16_t OrValue;  // the Param op stores its parameter here
  uint16_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// PCI configuration record (kind 0x10). Bus, Device, Function and Register are combined by
// PciPackedAddress without validation.
struct RTBL_PCI_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint8_t Bus;
  uint8_t Device;
  uint8_t Function;
  uint16_t Register;
  uint32_t AndMask;
  uint32_t OrValue;  // the Param op stores its parameter here
  uint32_t Expected;
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

// Delay record (kind 0x14). It waits only when Op & mask is nonzero; ParamIndex is not read.
struct RTBL_DELAY_RECORD {
  uint8_t Flags;
  uint16_t Op;
  uint8_t Unit;    // RTBL_DELAY_UNIT_*; any other value waits nothing
  uint16_t Count;  // number of units
  uint32_t ParamIndex;
  uint8_t Reserved[5];
};

#pragma pack(pop)

constexpr uint8_t RTBL_DELAY_UNIT_US = 1;
constexpr uint8_t RTBL_DELAY_UNIT_MS = 2;
constexpr uint8_t RTBL_DELAY_UNIT_S = 3;
constexpr uint32_t RTBL_DELAY_UNITS = 3;  // RTBL_DELAY_UNIT_US .. RTBL_DELAY_UNIT_S
static_assert(RTBL_DELAY_UNIT_MS == RTBL_DELAY_UNIT_US + 1 &&
              RTBL_DELAY_UNIT_S == RTBL_DELAY_UNIT_US + RTBL_DELAY_UNITS - 1);

static_assert(sizeof(RTBL_IO_RECORD) == 28);
static_assert(offsetof(RTBL_IO_RECORD, Op) == 1);
static_assert(offsetof(RTBL_IO_RECORD, Port) == 3);
static_assert(offsetof(RTBL_IO_RECORD, AndMask) == 7);
static_assert(offsetof(RTBL_IO_RECORD, OrValue) == 11);
static_assert(offsetof(RTBL_IO_RECORD, Expected) == 15);
static_assert(offsetof(RTBL_IO_RECORD, ParamIndex) == 19);
static_assert(offsetof(RTBL_IO_RECORD, Reserved) == 23);

static_assert(sizeof(RTBL_IO_INDEX_RECORD) == 36);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, IndexPort) == 3);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, DataPort) == 7);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, IndexValue) == 11);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, AndMask) == 15);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, OrValue) == 19);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, Expected) == 23);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, ParamIndex) == 27);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, Reserved) == 31);

static_assert(sizeof(RTBL_MEM_RECORD) == 28);
static_assert(offsetof(RTBL_MEM_RECORD, Address) == 3);
static_assert(offsetof(RTBL_MEM_RECORD, AndMask) == 7);
static_assert(offsetof(RTBL_MEM_RECORD, OrValue) == 11);
static_assert(offsetof(RTBL_MEM_RECORD, Expected) == 15);
static_assert(offsetof(RTBL_MEM_RECORD, ParamIndex) == 19);
static_assert(offsetof(RTBL_MEM_RECORD, Reserved) == 23);

static_assert(sizeof(RTBL_MEM_INDEX_RECORD) == 36);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, IndexAddress) == 3);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, DataAddress) == 7);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, IndexValue) == 11);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, AndMask) == 15);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, OrValue) == 19);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, Expected) == 23);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, ParamIndex) == 27);
static_assert(offsetof(RTBL_MEM_INDEX_RECORD, Reserved) == 31);

static_assert(sizeof(RTBL_MSR_RECORD) == 40);
static_assert(offsetof(RTBL_MSR_RECORD, Op) == 1);
static_assert(offsetof(RTBL_MSR_RECORD, MsrIndex) == 3);
static_assert(offsetof(RTBL_MSR_RECORD, AndMask) == 7);
static_assert(offsetof(RTBL_MSR_RECORD, OrValue) == 15);
static_assert(offsetof(RTBL_MSR_RECORD, Expected) == 23);
static_assert(offsetof(RTBL_MSR_RECORD, ParamIndex) == 31);
static_assert(offsetof(RTBL_MSR_RECORD, Reserved) == 35);

static_assert(sizeof(RTBL_SMBUS_RECORD) == 21);
static_assert(offsetof(RTBL_SMBUS_RECORD, Op) == 1);
static_assert(offsetof(RTBL_SMBUS_RECORD, SlaveAddress) == 3);
static_assert(offsetof(RTBL_SMBUS_RECORD, Command) == 4);
static_assert(offsetof(RTBL_SMBUS_RECORD, AndMask) == 6);
static_assert(offsetof(RTBL_SMBUS_RECORD, OrValue) == 8);
static_assert(offsetof(RTBL_SMBUS_RECORD, Expected) == 10);
static_assert(offsetof(RTBL_SMBUS_RECORD, ParamIndex) == 12);
static_assert(offsetof(RTBL_SMBUS_RECORD, Reserved) == 16);

static_assert(sizeof(RTBL_PCI_RECORD) == 29);
static_assert(offsetof(RTBL_PCI_RECORD, Op) == 1);
static_assert(offsetof(RTBL_PCI_RECORD, Bus) == 3);
static_assert(offsetof(RTBL_PCI_RECORD, Device) == 4);
static_assert(offsetof(RTBL_PCI_RECORD, Function) == 5);
static_assert(offsetof(RTBL_PCI_RECORD, Register) == 6);
static_assert(offsetof(RTBL_PCI_RECORD, AndMask) == 8);
static_assert(offsetof(RTBL_PCI_RECORD, OrValue) == 12);
static_assert(offsetof(RTBL_PCI_RECORD, Expected) == 16);
static_assert(offsetof(RTBL_PCI_RECORD, ParamIndex) == 20);
static_assert(offsetof(RTBL_PCI_RECORD, Reserved) == 24);

static_assert(sizeof(RTBL_DELAY_RECORD) == 15);
static_assert(offsetof(RTBL_DELAY_RECORD, Op) == 1);
static_assert(offsetof(RTBL_DELAY_RECORD, Unit) == 3);
static_assert(offsetof(RTBL_DELAY_RECORD, Count) == 4);
static_assert(offsetof(RTBL_DELAY_RECORD, ParamIndex) == 6);
static_assert(offsetof(RTBL_DELAY_RECORD, Reserved) == 10);

// The layout facts above, held against the structures.
template <typename Record>
constexpr bool RtblTailAtEnd() {
  return offsetof(Record, Flags) == RTBL_FLAGS_OFFSET && offsetof(Record, Op) == RTBL_OP_OFFSET &&
         offsetof(Record, ParamIndex) == RtblParamIndexOffset(sizeof(Record)) &&
         offsetof(Record, Reserved) == RtblReservedOffset(sizeof(Record)) &&
         sizeof(Record::Reserved) == RTBL_RESERVED_BYTES;
}
static_assert(RtblTailAtEnd<RTBL_IO_RECORD>() && RtblTailAtEnd<RTBL_IO_INDEX_RECORD>() &&
              RtblTailAtEnd<RTBL_MEM_RECORD>() && RtblTailAtEnd<RTBL_MEM_INDEX_RECORD>() &&
              RtblTailAtEnd<RTBL_MSR_RECORD>() && RtblTailAtEnd<RTBL_SMBUS_RECORD>() &&
              RtblTailAtEnd<RTBL_PCI_RECORD>() && RtblTailAtEnd<RTBL_DELAY_RECORD>());
static_assert(offsetof(RTBL_IO_RECORD, Port) == RTBL_ADDRESS_OFFSET &&
              offsetof(RTBL_MEM_RECORD, Address) == RTBL_ADDRESS_OFFSET &&
              offsetof(RTBL_MSR_RECORD, MsrIndex) == RTBL_ADDRESS_OFFSET &&
              offsetof(RTBL_SMBUS_RECORD, SlaveAddress) == RTBL_ADDRESS_OFFSET &&
              offsetof(RTBL_PCI_RECORD, Bus) == RTBL_ADDRESS_OFFSET &&
              offsetof(RTBL_IO_INDEX_RECORD, IndexPort) == RTBL_ADDRESS_OFFSET &&
              offsetof(RTBL_MEM_INDEX_RECORD, IndexAddress) == RTBL_ADDRESS_OFFSET);
static_assert(offsetof(RTBL_IO_INDEX_RECORD, DataPort) == RTBL_ADDRESS_OFFSET + 4 &&
              offsetof(RTBL_MEM_INDEX_RECORD, DataAddress) == RTBL_ADDRESS_OFFSET + 4);
static_assert(sizeof(RTBL_IO_INDEX_RECORD) == sizeof(RTBL_IO_RECORD) + RTBL_INDEX_FORM_EXTRA &&
              sizeof(RTBL_MEM_INDEX_RECORD) == sizeof(RTBL_MEM_RECORD) + RTBL_INDEX_FORM_EXTRA &&
              offsetof(RTBL_IO_INDEX_RECORD, AndMask) ==
                  offsetof(RTBL_IO_RECORD, AndMask) + RTBL_INDEX_FORM_EXTRA &&
              offsetof(RTBL_MEM_INDEX_RECORD, AndMask) ==
                  offsetof(RTBL_MEM_RECORD, AndMask) + RTBL_INDEX_FORM_EXTRA);
static_assert(sizeof(uint64_t) == 2 * RTBL_MSR_HIGH_HALF);

// The value of the last read-type record that ran with a result given: Low/High halves of an
// MSR value, or the value in Low with High 0. Owned by the caller; the engine never clears it,
// and write ops and skipped codes leave it as it was.
struct RTBL_RESULT {
  uint32_t Low;
  uint32_t High;
};
static_assert(sizeof(RTBL_RESULT) == 8);
static_assert(offsetof(RTBL_RESULT, High) == 4);

// The size of the record whose first byte is Flags, or 0 when it has none: a kind the
// dispatcher rejects, or an IO or memory record with addressing 0 or 3. The one computation of
// a record's size: the runners' loop, the op handler and the tools all ask it.
uint32_t RtblRecordSize(uint8_t Flags);

// The path from a runner to a handler: RtblRunTable and RtblRunTableChecked are RtblRunRecords
// with their op set and no ParamTable; RtblRunRecords hands each record to RtblExecuteRecord,
// which calls the handler of its kind (RtblExecuteOp for the five op kinds, RtblExecuteDelay).

// Runs every record of Table with the low op-code set and no result; record outcomes are not
// looked at. The run also ends, early, at a record that would reach past Table + TableSize or
// that does not advance the running offset (a kind of none, IO/memory addressing 0 or 3): such
// a record is never read beyond its Flags byte, and no later record runs.
void RtblRunTable(uint8_t *Table, uint32_t TableSize);

// Runs the records of Table with the high op-code set, passing Result (may be null) to each.
// Returns FALSE at the first record that fails, TRUE when the whole table has run. A record
// that would reach past the end, and an empty table, also give FALSE; no field beyond the
// table is read. A read-type record fills Result before it compares, so Result holds the value
// read also when the runner returns FALSE.
BOOLEAN RtblRunTableChecked(uint8_t *Table, uint32_t TableSize, RTBL_RESULT *Result);

// The runners' loop, which the two runners above are, for callers that choose the op set and
// give a ParamTable (the tools and tests; the module passes none). RTBL_OP_SET_HIGH also stops
// at the first record that fails. Returns FALSE at a failed record (high set), at a record that
// reaches past the end or does not advance, and for an empty table; TRUE otherwise. Stopped
// (may be null) receives the offset of the record that ended the run, or TableSize when the run
// went to the end.
BOOLEAN RtblRunRecords(uint8_t *Table, uint32_t TableSize, RTBL_OP_SET OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable, uint32_t *Stopped);

// The dispatcher: hands the record at Record to the handler of its kind, which advances
// *Offset by the record's size, then performs, traces and checks the operation of its op code.
// Write ops return TRUE; read ops return whether the value equals Expected. A code outside the
// op table returns TRUE at once with nothing traced or accessed. A record of no known kind
// returns FALSE with the offset untouched and nothing traced. ParamTable (u64 elements, indexed
// by ParamIndex, may be null) serves only the Param op; without it the Param op traces its op
// line and "\n", touches no hardware, leaves the record as it was and returns FALSE. The caller
// guarantees that the whole record lies in readable, writable memory; only Flags is read
// before the kind is known.
BOOLEAN RtblExecuteRecord(uint8_t *Record, uint32_t *Offset, RTBL_OP_SET OpSet, RTBL_RESULT *Result,
                          const uint64_t *ParamTable = nullptr);
