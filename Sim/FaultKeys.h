// The board-file keys that make a board misbehave (faults.*, the MCU's register faults, the
// PEI switches): laid over any board by name, held off until a later boot, and each named in a
// report with what the run did about it. The rows are in Sim/BoardKeys.cpp, beside every
// other key of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sim/Board.h"
#include "Sim/Smbus.h"

namespace sim {

// What a run showed that a fault's report line counts. The tool that ran the boot answers it
// from what it observed.
class FaultEvidence {
 public:
  virtual ~FaultEvidence() = default;
  // The devices at the end of the run: the SMBus controller's counts and host status, why it
  // decoded no port (nothing while it decodes), the MCU's writes to registers that keep their
  // value, the accesses nobody claimed.
  virtual SmbusHostCounts HostCounts() const = 0;
  virtual uint8_t HostStatus() const = 0;
  virtual std::optional<std::string> NotDecoding() const = 0;
  virtual uint64_t KeptWrites() const = 0;
  virtual uint64_t UnclaimedAccesses() const = 0;
  // SMBus transactions as the bus logged them with this outcome ("ok", "no_ack", "bus_error";
  // "" for all), in all or to one 7-bit address.
  virtual uint64_t SmbusOutcomes(std::string_view Outcome) const = 0;
  virtual uint64_t SmbusTo(uint8_t Address7, std::string_view Outcome) const = 0;
  // Unclaimed I/O accesses to ports First..Last.
  virtual uint64_t UnclaimedIo(uint16_t First, uint16_t Last) const = 0;
  // Calls of a PEI service; LocatePpi calls for the SMBus or the variable PPI.
  virtual uint64_t ServiceCalls(std::string_view Service) const = 0;
  virtual uint64_t SmbusPpiLookups() const = 0;
  virtual uint64_t VariablePpiLookups() const = 0;
  // The modules' waits on the ACPI timer: runs of timer reads with no other port access
  // between them. Stalls are those that ended by the stall rule after StallPolls unchanged
  // readings.
  struct TimerWaits {
    uint64_t Count = 0;
    uint64_t MinTicks = 0, MaxTicks = 0;  // the count's advance from first to last reading
    uint64_t MinNs = 0, MaxNs = 0;        // the virtual time from first to last reading
  };
  virtual TimerWaits Waits() const = 0;
  virtual uint64_t TimerStalls() const = 0;
  virtual uint64_t StallPolls() const = 0;
  // Texts as the tool writes them: "EFI_DEVICE_ERROR", "500 us".
  virtual std::string StatusName(uint32_t Status) const = 0;
  virtual std::string Duration(uint64_t Ns) const = 0;
};

// One active fault of a run: its name, the key that sets it, what the run did about it, and
// whether it fails a boot by itself (a timer that does not count leaves every delay
// unmeasured).
struct FaultLine {
  std::string Name;    // "ACPI timer stopped", "controller busy until 500 us", ...
  std::string Field;   // "faults.acpi_timer"
  std::string Effect;  // "6 waits ended by the stall rule (1024 unchanged readings)"
  bool Fails = false;
};

// The faults the run's board has, in the order of the keys (faults, mcu, pei).
std::vector<FaultLine> ReportBoardFaults(const BoardConfig &Board, const FaultEvidence &Run);

// Every key laid over a board by its path: the fault keys ("faults.bus_error",
// "mcu.no_ack_registers", "pei.smbus_ppi") and the board state a fault row sets beside them,
// which faults.from_boot does not hold off ("acpi_timer_start", "mcu.registers").
std::vector<std::string> FaultKeyNames();

// Sets one fault key of the board to Value, a board-file value, checked as a board file's;
// the board is then checked as a whole. An unknown key is a BoardError with the fault keys
// as KnownKeys.
void LayFault(BoardConfig &Board, const std::string &Key, const nlohmann::json &Value);
// The same from a command line's KEY=VALUE: VALUE is JSON ("true", "500000", "[\"0x10\"]"),
// or else a word taken as a string ("stopped", "0x9E"); for a key that takes a list, words
// separated by commas ("0x36,0x37"). A text without "=" or with an empty key is an error.
void LayFaultText(BoardConfig &Board, std::string_view Assignment);
// Sets every such key a board file gives (its "name" aside): a fault-matrix board laid over
// a captured one. Any other key is an error.
void LayFaults(BoardConfig &Board, const nlohmann::json &File);

// The board as boot Boot (1, 2, ...) of a row of boots sees it: before faults.from_boot every
// fault key holds the default board's value (from_boot itself is kept, so the report says
// the faults are held); from that boot on the faults hold and from_boot reads 1.
BoardConfig BoardForBoot(const BoardConfig &Board, unsigned Boot);

}  // namespace sim
