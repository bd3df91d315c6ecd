// What a module did with the SMBus controller, as the stand-in sees it while the module runs:
// the processor's I/O breakpoints (debug registers DR0-DR3, CR4.DE) trap every access to the
// controller's host status and host control registers and to the fixed base McuSetupPei writes
// (0xEFA0, 0xEFA2) when the controller lies elsewhere. From them the stand-in counts the
// transactions started at the controller (the start bit written to its host control), start
// bits written where no controller answers, and the longest run of status reads that saw no
// end, for one console line per module:
//   module <name>: smbus: the module <n> starts at the controller[, <m> at 0xEFA0 where it is
//   not: no bus transaction][, a status poll of <port> ran to its bound (<reads> reads, ...)]
//   [; Execute ...]
// The modules run as they are; a trap costs the emulator a few microseconds.
#pragma once

#include <stdint.h>

namespace flashboot {

// Arms the watch for the controller at Base (its I/O base as it decodes it) from now on:
// Begin and End bracket each module's run; the stand-in's own SMBus PPI (Execute) is told from
// the module by the address of the access, inside [ImageStart, ImageEnd) or not.
void BusWatchBegin(uint16_t Base, uint32_t ImageStart, uint32_t ImageEnd);
void BusWatchEnd();
// The line of the run that ended, after "module <name>: ".
void PutBusWatch();

}  // namespace flashboot

// The #DB handler of BusWatch.S: the registers as pushal saved them, and the processor's frame
// on the interrupted stack.
struct BUS_WATCH_REGISTERS {
  uint32_t Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
};
struct BUS_WATCH_TRAP_FRAME {
  uint32_t Eip, Cs, Eflags;
};
extern "C" void BusWatchTrap(const BUS_WATCH_REGISTERS *Registers,
                             const BUS_WATCH_TRAP_FRAME *Frame);
