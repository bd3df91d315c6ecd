// The machine core: virtual time and its cost model, the ACPI timer, MSRs, memory regions,
// unclaimed accesses, the log and the current machine.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Sim/CpuPort.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace {

// The clock starts at 0 and each step adds its own cost: 1000 ns for a port access, 100 for a
// memory access, 200 for an MSR and 10 for a pause. Advance adds just the time it is given. Other
// tests in this file rely on these costs, above all on the 1000 ns of a port read.
TEST(Machine, EveryAccessCostsItsTime) {
  sim::Machine M(sim::DefaultBoard());
  M.In(0x1808, 32);
  EXPECT_EQ(M.NowNs(), 1000u);
  M.Load(0xFEE00030, 32);
  EXPECT_EQ(M.NowNs(), 1100u);
  M.ReadMsr(0x1B);
  EXPECT_EQ(M.NowNs(), 1300u);
  M.Pause();
  EXPECT_EQ(M.NowNs(), 1310u);
  M.Advance(90);
  EXPECT_EQ(M.NowNs(), 1400u);
}

// A machine that powers on later on the same clock (the next boot of a board) starts there,
// and whatever the board times from power-on counts from then: the ACPI timer's count and
// another agent's SMBus transaction. The clock never saturates: a step past its end throws.
TEST(Machine, PowersOnAtItsTimeAndTheClockNeverSaturates) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.AcpiTimerStart = 0x100;
  Board.Faults.SmbusBusyUntilNs = 500'000;
  // Far from 0, so that a count taken from the clock's zero instead of from power-on would give
  // clearly different results below.
  constexpr uint64_t kPowerOn = 7'000'000'000'123;
  sim::Machine M(Board, kPowerOn);
  EXPECT_EQ(M.NowNs(), kPowerOn);
  EXPECT_EQ(M.PowerOnNs(), kPowerOn);
  // The read ends 1000 ns after power-on, which is 3 whole ticks on top of the start value 0x100.
  EXPECT_EQ(M.In(0x1808, 32), 0x103u);
  // Only 1000 of the 500,000 ns have passed since power-on. Measured from the clock's zero, the
  // busy period would have ended long ago.
  EXPECT_TRUE(M.SmbusHost().Busy());
  M.Advance(500'000);
  EXPECT_FALSE(M.SmbusHost().Busy());

  // Leaves room for one port access of 1000 ns but not for two: after the first, 500 ns remain.
  sim::Machine End(Board, UINT64_MAX - 1500);
  End.In(0x80, 8);
  EXPECT_THROW(End.In(0x80, 8), sim::ClockOverflow);
  // The access that threw must leave the clock where it was and not move it part of the way.
  EXPECT_EQ(End.NowNs(), UINT64_MAX - 500);
  // One more than the 500 ns that are left throws, while exactly 500 is accepted and lands on the
  // last value.
  EXPECT_THROW(End.Advance(501), sim::ClockOverflow);
  End.Advance(500);
  EXPECT_EQ(End.NowNs(), UINT64_MAX);
}

TEST(AcpiTimer, CountsAt3579545HzFromTheBoardStartAndWrapsAt24Bits) {
  struct Case {
    const char *Name;
    uint32_t Start;
    uint64_t AdvanceNs;  // before the read, which itself costs 1 us
    uint32_t Expected;
  };
  // Partial ticks are dropped, so 3.58 reads as 3. In the wrap case 0xFFFFFE plus 3 is 0x1000001,
  // of which the low 24 bits are 1.
  constexpr Case kCases[] = {
      {"first read", 0, 0, 3},                    // 1 us = 3.58 ticks
      {"one second", 0, 999'999'000, 3'579'545},  // the read lands at exactly 1 s
      {"start value", 0x100, 0, 0x103},
      {"wraps from 0xFFFFFF to 0", 0xFFFFFE, 0, 0x000001},
      {"five seconds: 17,897,725 ticks less 2^24", 0, 4'999'999'000, 1'120'509},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.AcpiTimerStart = C.Start;
    sim::Machine M(Board);
    M.Advance(C.AdvanceNs);
    EXPECT_EQ(M.In(0x1808, 32), C.Expected);
  }
}

// A board whose timer runs at another rate: its crystal, and parts per million off it.
TEST(AcpiTimer, CountsAtTheBoardsRate) {
  struct Case {
    uint32_t Hz;
    int32_t Ppm;
    uint32_t AfterOneSecond;
  };
  // Half of 3,579,545 is 1,789,772.5 and 100 ppm more is 3,579,902.95; both are cut down, not
  // rounded. 14,318,180 is still below 2^24, so the mask changes nothing, and 1,000,000 ppm
  // doubles the rate.
  constexpr Case kCases[] = {
      {sim::kAcpiTimerHz, -500'000, 1'789'772},
      {sim::kAcpiTimerHz, 100, 3'579'902},
      {14'318'180, 0, 14'318'180 & 0xFFFFFF},
      {1'000'000, 1'000'000, 2'000'000},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(std::to_string(C.Hz) + " Hz, " + std::to_string(C.Ppm) + " ppm");
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Faults.AcpiTimerHz = C.Hz;
    Board.Faults.AcpiTimerPpm = C.Ppm;
    sim::Machine M(Board);
    // The read below adds the missing 1000 ns, so the count is taken at exactly one second.
    M.Advance(999'999'000);
    EXPECT_EQ(M.In(0x1808, 32), C.AfterOneSecond);
  }
}

TEST(AcpiTimer, StoppedHoldsItsStartAndUndecodedFloatsUnclaimed) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.AcpiTimerStart = 0x123456;
  Board.Faults.AcpiTimer = sim::AcpiTimerState::Stopped;
  sim::Machine Stopped(Board);
  Stopped.Advance(5'000'000'000);
  EXPECT_EQ(Stopped.In(0x1808, 32), 0x123456u);
  // The first read moved the clock on by 1000 ns, enough for 3 ticks on a running timer, yet the
  // value stays.
  EXPECT_EQ(Stopped.In(0x1808, 32), 0x123456u);
  // A byte read one port higher gets bits 8 to 15 of the register, 0x34 out of 0x123456.
  EXPECT_EQ(Stopped.In(0x1809, 8), 0x34u);
  EXPECT_EQ(Stopped.Count().UnclaimedAccesses, 0u);

  Board.Faults.AcpiTimer = sim::AcpiTimerState::NotDecoded;
  sim::Machine Undecoded(Board);
  EXPECT_EQ(Undecoded.In(0x1808, 32), 0xFFFFFFFFu);
  Undecoded.Out(0x1808, 0, 32);
  EXPECT_EQ(Undecoded.In(0x180B, 8), 0xFFu);
  // Two reads and one write: a write that nothing claims is counted as well.
  EXPECT_EQ(Undecoded.Count().UnclaimedAccesses, 3u);
  EXPECT_EQ(Undecoded.IoLog().front().Device, "none");
}

TEST(Msrs, MissingMsrIsAFaultThatReadsZeroAndDropsWrites) {
  sim::Machine M(sim::DefaultBoard());
  EXPECT_EQ(M.ReadMsr(0x1B), 0xFEE00900u);
  M.WriteMsr(0x1B, 0xFEE00800);
  EXPECT_EQ(M.ReadMsr(0x1B), 0xFEE00800u);
  EXPECT_TRUE(M.Faults().empty());
  EXPECT_EQ(M.ReadMsr(0xC0000080), 0u);
  M.WriteMsr(0xC0000080, 1);
  // The lookup uses count, so it cannot create the entry itself; the dropped write must not have
  // added the MSR.
  EXPECT_EQ(M.Msrs().count(0xC0000080), 0u);
  // One fault from the read and one from the write. The ASSERT protects the index on the next
  // line.
  ASSERT_EQ(M.Faults().size(), 2u);
  EXPECT_NE(M.Faults()[0].find("0xC0000080"), std::string::npos);
}

TEST(Memory, RegionsAreLittleEndianAndOutsideAccessesAreUnclaimed) {
  sim::BoardConfig Board = sim::DefaultBoard();
  // The region ends exactly at 4 GiB, which the load at 0xFFFFFFFE below makes use of. Only its
  // first four bytes are given.
  Board.Memory.push_back({.Name = "rom",
                          .Base = 0xFFFF0000,
                          .Size = 0x10000,
                          .ReadOnly = true,
                          .Bytes = {0x11, 0x22, 0x33, 0x44}});
  sim::Machine M(Board);
  EXPECT_EQ(M.Load(0xFEE00030, 32), 0x00050014u);
  EXPECT_EQ(M.Load(0xFEE00032, 16), 0x0005u);
  M.Store(0xFEE00080, 0xAABBCCDD, 32);
  // The lowest byte is stored first, so memory holds DD CC BB AA and offset 1 reads CC.
  EXPECT_EQ(M.Load(0xFEE00081, 8), 0xCCu);
  EXPECT_EQ(M.Load(0xFFFF0000, 32), 0x44332211u);
  M.Store(0xFFFF0000, 0, 8);
  EXPECT_EQ(M.Load(0xFFFF0000, 8), 0x11u);
  EXPECT_EQ(M.Faults().size(), 1u) << "a store to a read-only region";
  // Two of the four bytes would lie inside the region, but the access is refused as a whole and
  // reads all ones, not a mixture.
  EXPECT_EQ(M.Load(0xFFFFFFFE, 32), 0xFFFFFFFFu) << "runs past the end of the region";
  EXPECT_EQ(M.Load(0x1000, 16), 0xFFFFu);
  // The store to the read-only region is not among these: the region claimed it, so it is a fault
  // and not an unclaimed access.
  EXPECT_EQ(M.Count().UnclaimedAccesses, 2u);
  EXPECT_EQ(M.Unclaimed(), (std::vector<std::string>{"mem r32 0xFFFFFFFE", "mem r16 0x00001000"}));
}

TEST(Machine, UnclaimedPortsReadAllOnesAndAreCounted) {
  sim::Machine M(sim::DefaultBoard());
  EXPECT_EQ(M.In(0x80, 8), 0xFFu);
  EXPECT_EQ(M.In(0x60, 16), 0xFFFFu);
  M.Out(0xEFC0, 1, 8);  // just past the 32-byte SMBus range
  EXPECT_EQ(M.Count().UnclaimedAccesses, 3u);
  EXPECT_EQ(M.Count().PortAccesses, 3u);
  EXPECT_EQ(M.IoLog().back().Device, "none");
}

TEST(Machine, IoLogLinesAndPeiEntries) {
  sim::Machine M(sim::DefaultBoard());
  M.Out(0xCF8, 0x8000FB08, 32);
  // A PEI entry takes the next sequence number but costs no time, so its t_ns below is still 1000.
  M.LogPei("LocatePpi", {{"status", "0x00000000"}});
  M.ReadMsr(0x1B);
  std::ostringstream Log;
  M.WriteIoLog(Log);
  // Comparing the whole text fixes the order of the keys and the number of digits: four for a port
  // address, eight for an MSR, and values as wide as the access.
  EXPECT_EQ(Log.str(),
            "{\"seq\":1,\"t_ns\":1000,\"space\":\"io\",\"op\":\"w\",\"width\":32,\"addr\":"
            "\"0x0CF8\",\"value\":\"0x8000FB08\",\"dev\":\"pci\"}\n"
            "{\"seq\":2,\"t_ns\":1000,\"space\":\"pei\",\"service\":\"LocatePpi\",\"status\":"
            "\"0x00000000\"}\n"
            "{\"seq\":3,\"t_ns\":1200,\"space\":\"msr\",\"op\":\"r\",\"width\":64,\"addr\":"
            "\"0x0000001B\",\"value\":\"0x00000000FEE00900\",\"dev\":\"msr\"}\n");
}

TEST(ScopedMachine, CpuPortReachesTheCurrentMachineAndNestingRestores) {
  sim::Machine Outer(sim::DefaultBoard());
  sim::Machine Inner(sim::DefaultBoard());
  {
    sim::ScopedMachine UseOuter(Outer);
    sim::CpuDebugText("outer", 5);
    {
      sim::ScopedMachine UseInner(Inner);
      // Goes to Inner, the innermost scope; the count at the end confirms it.
      sim::CpuOut(0x80, 1, 8);
    }
    // With the inner scope closed, Outer is current again, so this text joins its trace.
    sim::CpuDebugText("again", 5);
  }
  // Leaving the outermost scope restores what was there before it, which is no machine at all.
  EXPECT_EQ(sim::CurrentMachine(), nullptr);
  EXPECT_EQ(Outer.Trace(), (std::vector<std::string>{"outer", "again"}));
  EXPECT_EQ(Inner.Count().PortAccesses, 1u);
  // The message, then abort(): a CPU access that went on would dereference no machine.
  EXPECT_EXIT(sim::CpuIn(0x80, 8), testing::KilledBySignal(SIGABRT), "no current machine");
}

}  // namespace
