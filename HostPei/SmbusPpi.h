// The SMBus PPI: Execute runs the operation on the board's SMBus host controller through its
// I/O registers, as the platform's SMBus driver does, on the controller and bus the modules
// use.
#pragma once

#include "Pi/Smbus2.h"
#include "Sim/Machine.h"

namespace hostpei {

// The PPI structure first, so that Execute can cast This back to its board.
struct SmbusPpi {
  EFI_PEI_SMBUS2_PPI Ppi;
  sim::Machine *Machine;
};

// Each of Execute's two waits (for the controller to be free, for the transaction to end) is
// at most this many host status reads with nothing in between: about 10 ms at 1 us a read.
constexpr unsigned kSmbusDriverPolls = 10'000;

void InitSmbusPpi(SmbusPpi &Out, sim::Machine &Machine);

}  // namespace hostpei
