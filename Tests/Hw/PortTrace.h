// Views of a simulated machine's I/O log for the hardware-access and module tests: the port
// accesses as short texts, with polling runs folded, and the expected texts of the SMBus
// host's discovery and transactions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Machine.h"

namespace hwtest {

// One text per port access, in order: "w32 0CF8=8000FB08" or "r16 0CFE" (reads carry no value,
// so that the polls of one register look alike).
std::vector<std::string> PortAccesses(const sim::Machine &Machine);

// Folds each run of equal consecutive reads into one text: "r8 EFA0*" (any count), or with
// Counts "r8 EFA0 x24576" for a run longer than one read.
std::vector<std::string> FoldPolls(const std::vector<std::string> &Accesses, bool Counts = false);

// How many accesses of Accesses equal Text.
size_t CountOf(const std::vector<std::string> &Accesses, const std::string &Text);

// The configuration address (0xCF8 value) of a 16-bit read at bus 0, Device, Function, Register.
uint32_t ConfigAddress(uint8_t Device, uint8_t Function, uint8_t Register);

// The folded accesses of one discovery that probes Probes (device, function) in order and, when
// Found is set, reads register 0x20 of the last of them.
struct PciFunctionId {
  uint8_t Device;
  uint8_t Function;
};
void AppendDiscovery(std::vector<std::string> &Expected, const std::vector<PciFunctionId> &Probes,
                     bool Found);

// The folded accesses of one good byte-data or word-data transaction at Base, from the claim to
// the 10 us delay. Protocol is the host-control protocol code (0x08 or 0x0C); Control is what the
// host control register reads back at the end.
struct Transaction {
  uint16_t Base = 0xEFA0;
  uint8_t SlaveAddress = 0xBA;
  uint8_t Command = 0;
  bool Read = false;
  uint16_t Value = 0;  // written value (writes only)
  uint8_t Protocol = 0x08;
};
void AppendTransaction(std::vector<std::string> &Expected, const Transaction &T);

// Discovery on the default board: functions 0 to 3 of device 31, then register 0x20.
void AppendDefaultDiscovery(std::vector<std::string> &Expected);

// The trace of one discovery probe or base read: the PCI Read And record's three pieces, with
// Word the word read.
void AppendProbeTrace(std::vector<std::string> &Expected, uint16_t Word);

// The "smbus" entries of the log, one text each: direction, 7-bit address and command
// ("w 36 0x00", "r 5D 0x0F").
std::vector<std::string> SmbusTransfers(const sim::Machine &Machine);

}  // namespace hwtest
