// The ACPI timer delays: tick conversion, chunking and the counter's wrap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;

TEST(DelayMicroseconds, TicksAreTheRoundedDownProductOverOneMillion) {
  struct Case {
    uint32_t Microseconds;
    uint32_t Ticks;
  };
  constexpr Case kCases[] = {
      {0, 0},
      {1, 3},
      {10, 35},
      {1000, 3579},
      {65535, 234585},
      {1199864031, 0xFFFFFFFC},  // the last count whose quotient fits 32 bits
      {1199864032, 0},           // exactly 2^32: only the low 32 bits are kept
      {0xFFFFFFFF, static_cast<uint32_t>(0xFFFFFFFFull * 3579545 / 1000000)},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Microseconds);
    EXPECT_EQ(MicrosecondsToAcpiTicks(C.Microseconds), C.Ticks);
  }
  // Every count against 64-bit arithmetic, at steps that hit each digit of the long division.
  for (uint64_t Us = 0; Us <= 0xFFFFFFFF; Us += 65521) {
    ASSERT_EQ(MicrosecondsToAcpiTicks(static_cast<uint32_t>(Us)),
              static_cast<uint32_t>(Us * 3579545 / 1000000))
        << Us;
  }
}

// The timer readings a delay made, in order.
std::vector<uint32_t> TimerReadings(const sim::Machine &Machine) {
  std::vector<uint32_t> Readings;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space == "io" && Entry.Address == ACPI_TIMER_PORT) {
      EXPECT_EQ(Entry.Width, 32u);
      Readings.push_back(static_cast<uint32_t>(Entry.Value));
    }
  }
  return Readings;
}

// Splits the readings into chunks as the timer's contract defines them: a chunk of L ticks
// starts at a reading S and ends at the first later reading at least L + 1 ticks (modulo 2^24)
// past S. Returns the number of readings each chunk took, start included; fails when a chunk
// ends late or readings are left over.
std::vector<size_t> ChunkReadings(const std::vector<uint32_t> &Readings,
                                  const std::vector<uint32_t> &Lengths) {
  std::vector<size_t> Taken;
  size_t Next = 0;
  for (uint32_t Length : Lengths) {
    if (Next >= Readings.size()) {
      ADD_FAILURE() << "readings ran out before a chunk of " << Length;
      return Taken;
    }
    uint32_t Start = Readings[Next];
    size_t End = Next + 1;
    while (End < Readings.size() && ((Readings[End] - Start) & 0xFFFFFF) <= Length) {
      End++;
    }
    EXPECT_LT(End, Readings.size()) << "chunk of " << Length << " never ended";
    Taken.push_back(End + 1 - Next);
    Next = End + 1;
  }
  EXPECT_EQ(Next, Readings.size()) << "readings after the last chunk";
  return Taken;
}

TEST(AcpiTimerDelay, ShortDelayIsOneChunkEndingAtTheFirstPollPastTheTarget) {
  for (uint32_t Ticks : {0u, 1u, 5u, 100u}) {
    SCOPED_TRACE(Ticks);
    sim::Machine Machine(sim::DefaultBoard());
    sim::ScopedMachine Use(Machine);
    AcpiTimerDelay(Ticks);
    EXPECT_EQ(ChunkReadings(TimerReadings(Machine), {Ticks}).size(), 1u);
  }
}

// Long delays run with the log off (a second of polls is a million log entries): each chunk
// ends within a poll or two of its target, so the whole wait lies just past Ticks. A single
// chunk of 2^23 ticks or more would end at its first poll.
TEST(AcpiTimerDelay, LongDelayWaitsTheWholeCountAcrossChunks) {
  struct Case {
    uint32_t Ticks;
    uint32_t Chunks;
  };
  constexpr Case kCases[] = {{0x3FFFFF, 1}, {0x400000, 2}, {0xC00005, 4}};
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Ticks);
    sim::Machine Machine(sim::DefaultBoard());
    Machine.SetIoLogEnabled(false);
    sim::ScopedMachine Use(Machine);
    uint32_t Before = Machine.AcpiTimerTicks();
    AcpiTimerDelay(C.Ticks);
    uint32_t Elapsed = (Machine.AcpiTimerTicks() - Before) & ACPI_TIMER_COUNT_MASK;
    EXPECT_GT(Elapsed, C.Ticks);
    // Per chunk: its start reading and at most one poll past the target, 4 ticks each.
    EXPECT_LE(Elapsed, C.Ticks + C.Chunks * 8);
  }
}

TEST(AcpiTimerDelay, ChunkEndsAcrossTheCountersWrap) {
  // Start the delay 16 ticks before the wrap: the target 0xFFFFF0 + 0x20 lies beyond 2^24, and
  // the chunk must end once the wrapped counter reads 0x000011 or more.
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.AcpiTimerStart = 0xFFFFF0;
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);
  AcpiTimerDelay(0x20);
  std::vector<uint32_t> Readings = TimerReadings(Machine);
  ASSERT_GE(Readings.size(), 3u);
  EXPECT_GE(Readings.front(), 0xFFFFF0u);
  EXPECT_GE(Readings.back(), 0x000011u);
  EXPECT_LT(Readings.back(), 0x800000u);
  EXPECT_THAT(ChunkReadings(Readings, {0x20}), ElementsAreArray({Readings.size()}));
  // Every poll before the last still found the counter short of the target.
  EXPECT_LT((Readings[Readings.size() - 2] - Readings.front()) & 0xFFFFFF, 0x21u);
}

// A timer that does not count: the wait, however long and in however many chunks, ends at
// the ACPI_TIMER_STOPPED_POLLS-th poll that reads what the read before it did.
TEST(AcpiTimerDelay, EndsWhenTheCounterStandsStill) {
  struct Case {
    const char *Name;
    sim::AcpiTimerState State;
    uint32_t Start;
    uint32_t Ticks;
  };
  constexpr Case kCases[] = {
      {"stopped, no ticks", sim::AcpiTimerState::Stopped, 0, 0},
      {"stopped, 10 us", sim::AcpiTimerState::Stopped, 0x123456, 35},
      {"stopped just before the wrap", sim::AcpiTimerState::Stopped, 0xFFFFFF, 35},
      {"stopped, four chunks", sim::AcpiTimerState::Stopped, 0x800000, 0xC00005},
      {"not decoded, 10 us", sim::AcpiTimerState::NotDecoded, 0, 35},
      {"not decoded, whole chunks", sim::AcpiTimerState::NotDecoded, 0, 0x800000},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.AcpiTimerStart = C.Start;
    Board.Faults.AcpiTimer = C.State;
    sim::Machine Machine(Board);
    sim::ScopedMachine Use(Machine);
    AcpiTimerDelay(C.Ticks);
    const uint64_t Reads = Machine.Count().PortAccesses;
    EXPECT_EQ(Reads, 1u + ACPI_TIMER_STOPPED_POLLS);
    EXPECT_EQ(Machine.NowNs(), Reads * sim::cost::kPortAccessNs +
                                   (ACPI_TIMER_STOPPED_POLLS - 1) * sim::cost::kPauseNs);
    const uint32_t Expected = C.State == sim::AcpiTimerState::Stopped ? C.Start : 0xFFFFFFFFu;
    EXPECT_THAT(TimerReadings(Machine), Each(Expected)) << "only the port was read";
  }
}

TEST(AcpiTimerDelay, PausesBetweenPolls) {
  sim::Machine Machine(sim::DefaultBoard());
  sim::ScopedMachine Use(Machine);
  uint64_t Before = Machine.NowNs();
  EXPECT_EQ(DelayMicroseconds(100), 100u);
  EXPECT_GE(Machine.NowNs() - Before, 100000u);
  // One timer read per poll and a PAUSE between polls: the start reading and the last poll
  // carry none.
  size_t Reads = TimerReadings(Machine).size();
  uint64_t Pauses =
      (Machine.NowNs() - Before - Reads * sim::cost::kPortAccessNs) / sim::cost::kPauseNs;
  EXPECT_EQ(Pauses, Reads - 2);
}

}  // namespace
