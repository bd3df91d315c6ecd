// The dispatch of PEIMs by their dependency expressions, as a PEI foundation does it: pass
// after pass over the PEIMs not started yet, starting each whose expression the PPIs installed
// so far satisfy (a started PEIM may install PPIs that a later one waits for), until a pass
// starts none. What is left then is never dispatched.
#pragma once

#include <stdint.h>

#include "Harness/Qemu/PpiDatabase.h"

namespace flashboot {

struct Peim {
  const void *File;      // the FFS file header, the handle the module receives
  const uint8_t *Depex;  // the PEI_DEPEX section's body, or null: no expression, always ready
  uint32_t DepexSize;
  uint32_t Entry;  // address of _ModuleEntryPoint, where it lies
  uint32_t Index;  // position among the volume's PEIMs
  uint32_t Pass;   // the pass that started it, 0 while it has not run
};

// Starts one PEIM; it may install PPIs into the database the dispatcher reads.
typedef void (*StartPeimFunction)(Peim &Module, void *Context);

// Runs the passes; returns how many PEIMs were started. Each PEIM is started at most once.
uint32_t DispatchPeims(Peim *Modules, uint32_t Count, const PpiDatabase &Ppis,
                       StartPeimFunction Start, void *Context);

}  // namespace flashboot
