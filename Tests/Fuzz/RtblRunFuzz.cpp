// libFuzzer target for the register-table runners with the real hardware layer, on a fresh
// simulated board per input. The input is
//
//   byte 0       the runner: bit 0 clear RtblRunTable (low op-code set), set RtblRunTableChecked
//                (high set), with no RTBL_RESULT when bit 1 is also set
//   bytes 1..5   the board and its faults (FaultBoard.h)
//   the rest     the table, in a heap block of exactly its size (ASan sees any read past it)
//
// Delays are capped so that an input runs in bounded time: before the run, the table is walked
// as the runners walk it and every delay record is rewritten so that all delays of the table
// together cost at most kDelayBudgetUs of virtual time (CapDelays). Every other record runs as
// given; SMBus waits end on their poll limits and the timer wait on its own bound.
//
// Checked besides the sanitizers: the runners leave the table as it was (no parameter table is
// passed, so no record may write into it); the checked runner returns TRUE only for a table of
// whole records of known kinds; the port accesses stay within a bound worked out from the poll
// limits and each kind's access sequence (PortAccessBound); every trace text is at most 254
// characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Hw/SmbusHost.h"
#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Sim/Machine.h"
#include "Tests/Fuzz/FaultBoard.h"

namespace {

constexpr size_t kHeaderBytes = 6;

// What the delays of one table may cost together, in microseconds of virtual time.
constexpr uint32_t kDelayBudgetUs = 5000;
// A delay record waits Repeats x DelayMicroseconds(Count); a wait of any length also reads the
// timer about twice (1 us each), so it is charged Count + 2 us. On a timer that does not count
// every wait runs until the delay gives the timer up: ACPI_TIMER_STOPPED_POLLS reads of 1 us.
constexpr uint32_t kWaitOverheadUs = 2;

uint16_t Load16(const uint8_t *At) {
  return static_cast<uint16_t>(At[0] | At[1] << 8);
}
void Store16(uint8_t *At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
}

// Rewrites the delay records of Table so that together they cost at most kDelayBudgetUs:
// a seconds record becomes a milliseconds record; each record's Count is lowered to what is
// left of the budget; a milliseconds record that no longer fits becomes a microseconds one,
// and a microseconds record that does not fit gets unit 0 (which waits nothing).
// Whether a record waits at all (its op bits) is left alone; every delay record is charged.
// The walk is the runners' own: it stops where they stop.
void CapDelays(std::vector<uint8_t> &Table, bool TimerCounts) {
  // A wait on a dead timer costs the same whatever its Count, so charge it as a longer overhead.
  const uint32_t Overhead =
      TimerCounts ? kWaitOverheadUs : ACPI_TIMER_STOPPED_POLLS + kWaitOverheadUs;
  uint32_t Left = kDelayBudgetUs;
  uint32_t Offset = 0;
  while (Offset < Table.size()) {
    const uint32_t Size = RtblRecordSize(Table[Offset]);
    if (Size == 0 || Size > Table.size() - Offset) {
      return;
    }
    if ((Table[Offset] & RTBL_FLAGS_KIND_MASK) == RTBL_KIND_DELAY) {
      uint8_t *Record = Table.data() + Offset;
      uint8_t &Unit = Record[offsetof(RTBL_DELAY_RECORD, Unit)];
      uint8_t *CountField = Record + offsetof(RTBL_DELAY_RECORD, Count);
      uint32_t Count = Load16(CountField);
      if (Unit == RTBL_DELAY_UNIT_S) {
        Unit = RTBL_DELAY_UNIT_MS;
      }
      if (Unit == RTBL_DELAY_UNIT_MS && Left < 1000 * Overhead) {
        Unit = RTBL_DELAY_UNIT_US;
      }
      if (Unit == RTBL_DELAY_UNIT_MS) {
        Count = TimerCounts ? std::min(Count, Left / 1000 - Overhead) : Count;
        Left -= 1000 * ((TimerCounts ? Count : 0) + Overhead);
      } else if (Unit == RTBL_DELAY_UNIT_US) {
        if (Left < Overhead) {
          Unit = 0;  // nothing left: the record keeps its place but waits nothing
        } else {
          Count = TimerCounts ? std::min(Count, Left - Overhead) : Count;
          Left -= (TimerCounts ? Count : 0) + Overhead;
        }
      }
      Store16(CountField, static_cast<uint16_t>(Count));
    }
    Offset += Size;
  }
}

// An upper bound on the port accesses of a run of Table, from the poll limits and the access
// sequence of each kind, generous where the sequence has choices: a wait costs at most its
// timer reads (about one per microsecond, or the dead-timer bound); an SMBus record at most
// three host discoveries (every function of bus 0 probed, then the base read) and three
// transactions (a read's page select and read, the write), each with full completion and
// settle waits and the gap after it; a PCI record an address and a data access for its read
// and for its write; an IO record an index write, a read and a write. A run beyond it has a
// wait that does not end where its limits say.
uint64_t PortAccessBound(const std::vector<uint8_t> &Table, bool TimerCounts) {
  const auto Wait = [&](uint64_t Microseconds) {
    return TimerCounts ? 2 * Microseconds + 4 : ACPI_TIMER_STOPPED_POLLS + 4;
  };
  constexpr uint64_t kDiscovery = 32 * 8 * 2 + 2;
  const uint64_t Transaction = 16 + SMBUS_COMPLETION_POLLS + SMBUS_SETTLE_POLLS + Wait(10);
  uint64_t Bound = 0;
  for (uint32_t Offset = 0; Offset < Table.size();) {
    const uint32_t Size = RtblRecordSize(Table[Offset]);
    if (Size == 0 || Size > Table.size() - Offset) {
      break;
    }
    const uint8_t *Record = Table.data() + Offset;
    switch (Record[0] & RTBL_FLAGS_KIND_MASK) {
      case RTBL_KIND_SMBUS:
        Bound += 3 * (kDiscovery + Transaction);
        break;
      case RTBL_KIND_PCI:
        Bound += 4;
        break;
      case RTBL_KIND_IO:
        Bound += 3;
        break;
      case RTBL_KIND_DELAY: {
        static constexpr uint64_t kRepeats[4] = {0, 1, 1000, 1000000};
        const uint8_t Unit = Record[offsetof(RTBL_DELAY_RECORD, Unit)];
        if (Unit >= 1 && Unit <= 3) {
          Bound += kRepeats[Unit] * Wait(Load16(Record + offsetof(RTBL_DELAY_RECORD, Count)));
        }
        break;
      }
      default:
        break;
    }
    Offset += Size;
  }
  return Bound;
}

// Whether the runners can walk the table to its end: whole records of known kinds.
bool WalksToEnd(const std::vector<uint8_t> &Table) {
  uint32_t Offset = 0;
  while (Offset < Table.size()) {
    const uint32_t Size = RtblRecordSize(Table[Offset]);
    if (Size == 0 || Size > Table.size() - Offset) {
      return false;
    }
    Offset += Size;
  }
  return !Table.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) {
    return 0;
  }
  const uint8_t Mode = Data[0];
  sim::BoardConfig Board = fuzzboard::BoardForInput(Data + 1);
  std::vector<uint8_t> Table(Data + kHeaderBytes, Data + Size);
  const bool TimerCounts = Board.Faults.AcpiTimer == sim::AcpiTimerState::Running;
  CapDelays(Table, TimerCounts);
  Table.shrink_to_fit();
  const std::vector<uint8_t> Before = Table;

  sim::Machine Machine(std::move(Board));
  Machine.SetIoLogEnabled(false);
  sim::ScopedMachine Use(Machine);

  if ((Mode & 1) == 0) {
    RtblRunTable(Table.data(), static_cast<uint32_t>(Table.size()));
  } else {
    RTBL_RESULT Result = {0x5A5A5A5A, 0xA5A5A5A5};
    const BOOLEAN Whole = RtblRunTableChecked(Table.data(), static_cast<uint32_t>(Table.size()),
                                              (Mode & 2) != 0 ? nullptr : &Result);
    if (Whole && !WalksToEnd(Table)) {
      std::abort();
    }
  }
  if (Table != Before || Machine.Count().PortAccesses > PortAccessBound(Table, TimerCounts)) {
    std::abort();
  }
  for (const std::string &Text : Machine.Trace()) {
    if (Text.size() > 254) {
      std::abort();
    }
  }
  return 0;
}
