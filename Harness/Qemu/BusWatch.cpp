#include "Harness/Qemu/BusWatch.h"

#include "Chipset/SmbusHostRegisters.h"
#include "Harness/Qemu/Console.h"
#include "Harness/Qemu/Exceptions.h"
#include "McuSetupPei/McuSetupPei.h"

extern "C" const uint8_t BusWatchStub[];

// BusWatch.S's stack and the interrupted stack pointer, in RAM (.bss).
extern "C" {
alignas(16) constinit uint32_t BusWatchStack[256]{};
constinit uint32_t BusWatchModuleEsp = 0;
}

namespace flashboot {

namespace {

constexpr uint32_t kDebugVector = 1;
constexpr uint32_t kCr4DebugExtensions = 1u << 3;  // DE: RW 10b in DR7 is an I/O breakpoint
constexpr uint32_t kDr7IoReadWrite = 2;            // RW field: I/O reads and writes, LEN 1 byte
constexpr uint32_t kDr6Hits = 0xF;                 // B0-B3
constexpr uint8_t kInDx = 0xEC;                    // in al, dx
constexpr uint8_t kOutDx = 0xEE;                   // out dx, al

// One agent's view: the module itself, or the stand-in's SMBus PPI acting for it.
struct AgentCounts {
  uint32_t Accesses;    // to the ports watched
  uint32_t Starts;      // start bit written to the controller's host control
  uint32_t LostStarts;  // start bit written to the fixed base where the controller is not
  uint32_t Run;         // status reads in a row that saw no end
  uint32_t LongestRun;
  uint16_t LongestPort;  // the port of the longest run
};

struct BusWatchState {
  uint16_t Base;
  uint32_t ImageStart, ImageEnd;
  uint16_t Ports[4];      // status, control, fixed status, fixed control
  uint16_t LastPort;      // of the run in progress
  AgentCounts Agents[2];  // 0 the module, 1 Execute
};
constinit BusWatchState gWatch{};
constinit bool gDebugVectorRouted = false;

void SetDebugRegister(unsigned Index, uint32_t Value) {
  switch (Index) {
    case 0:
      __asm__ __volatile__("mov %0, %%dr0" : : "r"(Value));
      break;
    case 1:
      __asm__ __volatile__("mov %0, %%dr1" : : "r"(Value));
      break;
    case 2:
      __asm__ __volatile__("mov %0, %%dr2" : : "r"(Value));
      break;
    default:
      __asm__ __volatile__("mov %0, %%dr3" : : "r"(Value));
      break;
  }
}

void SetDr7(uint32_t Value) {
  __asm__ __volatile__("mov %0, %%dr7" : : "r"(Value));
}

// Vector 1 of the stand-in's table goes to BusWatchStub, which returns: a #DB is a counted
// access now, not a fault.
void RouteDebugVector() {
  RouteExceptionVector(kDebugVector, BusWatchStub);
  uint32_t Cr4;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Cr4));
  __asm__ __volatile__("mov %0, %%cr4" : : "r"(Cr4 | kCr4DebugExtensions));
}

// "6 starts at the controller", then what went half right: starts where no controller answers,
// a status poll that read as often as McuSetupPei's may without seeing an end.
void PutAgent(const AgentCounts &Counts) {
  PutDecimal(Counts.Starts);
  Put(Counts.Starts == 1 ? " start at the controller" : " starts at the controller");
  if (Counts.LostStarts != 0) {
    Put(", ");
    PutDecimal(Counts.LostStarts);
    Put(" at ");
    PutHex(SETUP_SMBUS_BASE, 4);
    Put(" where it is not: no bus transaction");
  }
  if (Counts.LongestRun >= SETUP_SMBUS_POLL_LIMIT) {
    Put(", a status poll of ");
    PutHex(Counts.LongestPort, 4);
    Put(" ran to its bound (");
    PutDecimal(Counts.LongestRun);
    Put(" reads, no end seen)");
  }
}

}  // namespace

void BusWatchBegin(uint16_t Base, uint32_t ImageStart, uint32_t ImageEnd) {
  if (!gDebugVectorRouted) {
    RouteDebugVector();
    gDebugVectorRouted = true;
  }
  gWatch = {};
  gWatch.Base = Base;
  gWatch.ImageStart = ImageStart;
  gWatch.ImageEnd = ImageEnd;
  gWatch.Ports[0] = static_cast<uint16_t>(Base + SMBUS_HOST_STATUS);
  gWatch.Ports[1] = static_cast<uint16_t>(Base + SMBUS_HOST_CONTROL);
  const bool Elsewhere = Base != SETUP_SMBUS_BASE;
  gWatch.Ports[2] = Elsewhere ? SETUP_SMBUS_BASE + SMBUS_HOST_STATUS : 0;
  gWatch.Ports[3] = Elsewhere ? SETUP_SMBUS_BASE + SMBUS_HOST_CONTROL : 0;
  uint32_t Dr7 = 0;
  for (unsigned Index = 0; Index < 4; Index++) {
    if (gWatch.Ports[Index] != 0) {
      SetDebugRegister(Index, gWatch.Ports[Index]);
      Dr7 |= (1u << (2 * Index)) | (kDr7IoReadWrite << (16 + 4 * Index));
    }
  }
  SetDr7(Dr7);
}

void BusWatchEnd() {
  SetDr7(0);
}

void PutBusWatch() {
  Put("smbus: the module ");
  PutAgent(gWatch.Agents[0]);
  if (gWatch.Agents[1].Accesses != 0) {
    Put("; Execute ");
    PutAgent(gWatch.Agents[1]);
  }
  Put("\n");
}

}  // namespace flashboot

extern "C" void BusWatchTrap(const BUS_WATCH_REGISTERS *Registers,
                             const BUS_WATCH_TRAP_FRAME *Frame) {
  using namespace flashboot;
  uint32_t Dr6;
  __asm__ __volatile__("mov %%dr6, %0" : "=r"(Dr6));
  __asm__ __volatile__("mov %0, %%dr6" : : "r"(0u));
  if ((Dr6 & kDr6Hits) == 0) {
    // Not a breakpoint of the watch (a single step, say): the fault it would have been.
    const EXCEPTION_FRAME Fault = {kDebugVector, 0, Frame->Eip, Frame->Cs, Frame->Eflags};
    StandInException(&Fault);
  }
  const uint16_t Port = static_cast<uint16_t>(Registers->Edx);
  const uint8_t Opcode = *reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Frame->Eip - 1));
  const uint8_t Value = static_cast<uint8_t>(Registers->Eax);
  const bool Module = Frame->Eip > gWatch.ImageStart && Frame->Eip <= gWatch.ImageEnd;
  AgentCounts &Counts = gWatch.Agents[Module ? 0 : 1];
  Counts.Accesses++;
  const bool Status = Port == gWatch.Ports[0] || (Port != 0 && Port == gWatch.Ports[2]);
  if (Opcode == kInDx && Status) {
    // A read that shows no end of a transaction continues the poll; one that does ends it.
    const bool Ended = (Value & SMBUS_HOST_STATUS_ENDED) != 0;
    Counts.Run = Ended ? 0 : (Port == gWatch.LastPort ? Counts.Run + 1 : 1);
    gWatch.LastPort = Port;
    if (Counts.Run > Counts.LongestRun) {
      Counts.LongestRun = Counts.Run;
      Counts.LongestPort = Port;
    }
    return;
  }
  Counts.Run = 0;
  if (Opcode == kOutDx && (Value & SMBUS_HOST_CONTROL_START) != 0) {
    if (Port == gWatch.Ports[1]) {
      Counts.Starts++;
    } else if (Port != 0 && Port == gWatch.Ports[3]) {
      Counts.LostStarts++;
    }
  }
}
