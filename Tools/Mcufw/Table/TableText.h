// RTBL tables as text (docs/table-text-format.md): one record per line, assembled to the packed
// bytes of McuCmosGuardPei/Rtbl/Rtbl.h and disassembled back, and the checks of the limits that
// a caller of the runners must keep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"

namespace mcufw {

// A line of table text that cannot be assembled. The message names the line and, where one is
// at fault, the field: "line 3: field 'cmd': 0x10000 does not fit 16 bits".
class TableTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AssembledRecord {
  unsigned Line;    // 1-based line of the text
  uint32_t Offset;  // of the record in the table
  uint32_t Size;
};

struct AssembledTable {
  std::vector<uint8_t> Bytes;
  std::vector<AssembledRecord> Records;
};

// A number as the text format writes it: decimal, or hexadecimal after 0x.
std::optional<uint64_t> ParseTableNumber(std::string_view Text);

// Assembles a whole text; throws TableTextError at the first line that is wrong.
AssembledTable AssembleTable(std::string_view Text);

// Why the record at Offset cannot be read whole, or empty when it can: a Flags byte that names
// no kind, IO/memory addressing 0 or 3 (no size), or a record that passes the end of Bytes.
std::string RecordProblem(std::span<const uint8_t> Bytes, uint32_t Offset);

struct Disassembly {
  std::string Text;     // one line per record decoded, in order
  std::string Error;    // empty, or the record that stopped the decoding: "offset 21: ..."
  uint32_t Offset = 0;  // where decoding stopped (the table size when it ran to the end)
};

// Decodes records from the start; stops at the first record that RecordProblem rejects
// rather than guess at its fields.
Disassembly DisassembleTable(std::span<const uint8_t> Bytes);

// The text line of one whole record (RecordProblem of it is empty).
std::string DisassembleRecord(std::span<const uint8_t> Record);

struct TableFinding {
  bool Error;  // a limit broken; otherwise a warning
  uint32_t Offset;
  std::string Text;
};

// The limits of a table: at least one record, whole records whose sizes add up to the table
// size, known kinds, IO/memory addressing 1 or 2 (errors), the Param op, which needs a
// parameter table that neither runner passes (error), and, as warnings: widths that move no
// data, records that do nothing under either op-code set, and SMBus addresses that do not look
// like the 8-bit form (one that fits 7 bits, or the read bit on a write). Checking stops at a
// record whose size is not known, since nothing after it can be placed.
std::vector<TableFinding> CheckTable(std::span<const uint8_t> Bytes);

// What a run with the op-code set OpSet would do wrong, for the records that can be placed:
// records that do nothing under that set (errors: `table run` refuses such a table) and SMBus
// addresses that do not look like the 8-bit form for the operation of that set (warnings).
std::vector<TableFinding> CheckRun(std::span<const uint8_t> Bytes, RTBL_OP_SET OpSet);

}  // namespace mcufw
