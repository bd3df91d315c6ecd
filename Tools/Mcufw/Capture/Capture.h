// mcufw capture: a board file from what a running Linux system shows of its board, read
// without writing anything (docs/capture.md).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sim/Board.h"
#include "Tools/Mcufw/Capture/CaptureTree.h"

namespace capture {

// The modules' fixed facts the capture compares the board with.
constexpr uint16_t kModulesTimerPort = 0x1808;        // where the modules read the PM timer
constexpr uint16_t kModulesDirectSmbusBase = 0xEFA0;  // McuSetupPei's direct write
constexpr uint8_t kMcuAddress = 0x5D;
// The MCU registers the modules read or write: the clear-CMOS control pair and the Setup
// option byte. Their values become the board's MCU power-on values.
constexpr uint8_t kMcuRegisters[] = {0x0F, 0x10, 0x20};
// The EE1004 page-select addresses and the DDR4 SPD EEPROM range.
constexpr uint8_t kSpdPageSelect0 = 0x36;
constexpr uint8_t kSpdPageSelect1 = 0x37;
constexpr uint8_t kSpdFirst = 0x50;
constexpr uint8_t kSpdLast = 0x57;

// The addresses probed when none are given: the MCU, the page selects and every SPD address.
std::vector<uint8_t> DefaultSmbusAddresses();

struct CaptureOptions {
  std::vector<uint8_t> SmbusAddresses = DefaultSmbusAddresses();
};

// A tree that holds nothing to capture (no PCI function can be read): one clear error.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CaptureResult {
  sim::BoardConfig Board;         // Board.Captured holds the record of what was and was not read
  std::vector<std::string> Read;  // one line per part read, for the report
};

CaptureResult CaptureBoard(const SystemTree &Tree, const CaptureOptions &Options);

// The report printed after a capture: what was read, then the notes, then every part left at
// the default board's value with the reason. Every text in it is escaped already
// (cli::EscapeText), as are the board file's name and captured record.
std::string CaptureReportText(const CaptureResult &Result);

}  // namespace capture
