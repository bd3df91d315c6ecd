// mcufw capture: a board file from what a running Linux system shows of its board, read
// without writing anything (docs/capture.md).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board/BoardMcu.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"
#include "McuSetupPei/McuSetupPei.h"
#include "Sim/Board.h"
#include "Tools/Mcufw/Capture/CaptureTree.h"

namespace capture {

// The modules' fixed facts the capture compares the board with, from the modules' own headers.
constexpr uint16_t kModulesTimerPort = ACPI_TIMER_PORT;  // where the modules read the PM timer
constexpr uint16_t kModulesDirectSmbusBase = SETUP_SMBUS_BASE;  // McuSetupPei's direct write
constexpr uint8_t kMcuAddress = MCU_SMBUS_ADDRESS_7BIT;
// The MCU registers the modules read or write: the clear-CMOS control pair and the Setup
// option byte. Their values become the board's MCU power-on values.
constexpr uint8_t kMcuRegisters[] = {MCU_REGISTER_CLEAR_CMOS_GUARD_0,
                                     MCU_REGISTER_CLEAR_CMOS_GUARD_1, MCU_REGISTER_SETUP_OPTION};
// The EE1004 page-select addresses (7-bit; the modules' constants are the 8-bit write
// addresses) and the DDR4 SPD EEPROM range.
constexpr uint8_t kSpdPageSelect0 = SMBUS_SPD_SET_PAGE0 >> 1;
constexpr uint8_t kSpdPageSelect1 = SMBUS_SPD_SET_PAGE1 >> 1;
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
