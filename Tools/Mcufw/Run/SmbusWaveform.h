// The SMBus traffic of a run as SCL and SDA waveforms in a value change dump (VCD), for a
// logic-analyzer viewer (PulseView) or a protocol decoder (sigrok-cli).
#pragma once

#include <ostream>
#include <vector>

#include "Sim/Smbus.h"

namespace mcufw {

// One SMBus bit time at 100 kHz, as the bus model counts it.
constexpr uint64_t kSmbusBitNs = 10'000;

// Writes the transactions, in order, on the virtual clock (timescale 1 ns). Each takes the bit
// times of the bus model from its start: start, address and direction, acknowledge, command,
// repeated start and address again for a read, data, stop; a byte the far side did not
// acknowledge is followed by the stop. Within a bit SCL is low for the first half and high
// for the second, SDA changes a quarter bit in, and start, repeated start and stop change SDA
// while SCL is high. A transaction that would begin before the one before it ended is drawn
// right after it.
void WriteSmbusVcd(std::ostream &Out, const std::vector<sim::SmbusTransaction> &Transactions);

}  // namespace mcufw
