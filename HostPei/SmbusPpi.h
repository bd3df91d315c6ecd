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

void InitSmbusPpi(SmbusPpi &Out, sim::Machine &Machine);

}  // namespace hostpei
