// The read-only variable PPI over the board's UEFI variables.
#pragma once

#include "Pi/ReadOnlyVariable2.h"
#include "Sim/Machine.h"

namespace hostpei {

// The PPI structure first, so that GetVariable can cast This back to its board.
struct VariablePpi {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI Ppi;
  sim::Machine *Machine;
};

void InitVariablePpi(VariablePpi &Out, sim::Machine &Machine);

// Names longer than this, or not terminated within it, are refused as invalid.
constexpr size_t kMaxVariableNameChars = 512;

}  // namespace hostpei
