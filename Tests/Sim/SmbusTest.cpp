// The SMBus host controller and the bus behind it: status bits, timed transactions, the MCU,
// SPD page select and the fault switches.
#include <gtest/gtest.h>

#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace {

constexpr uint16_t kBase = 0xEFA0;
// The 8-bit form of bus address 0x5D: 0x5D << 1 = 0xBA. Bit 0 is the direction, so kMcu8 writes
// and kMcu8 | 1 reads.
constexpr uint8_t kMcu8 = 0xBA;
// Protocol and start are bits of the host control register at kBase + 2, and a transaction begins
// when the start bit is written with them.
constexpr uint8_t kByteData = 0x08;
constexpr uint8_t kWordData = 0x0C;
constexpr uint8_t kStart = 0x40;

// Result of one polled transaction. The status is captured before RunTransaction clears the event
// bits, so a test can still see how it ended.
struct Outcome {
  uint8_t Status;  // first status that shows an event (bits 1-4, 7) or the last one polled
  uint16_t Data;   // host data 1:0 after the transaction
};

// Loads the registers and starts a transaction, without polling.
void StartTransaction(sim::Machine &M, uint8_t Address8, uint8_t Command, uint16_t Value,
                      uint8_t Protocol) {
  // Reading the status claims the controller: the read that finds in-use clear sets it. This is
  // why statuses in later checks carry 0x40.
  M.In(kBase, 8);
  // 0xBE is every bit except busy (0) and in-use (6), so old events go while the claim just taken
  // stays.
  M.Out(kBase, 0xBE, 8);
  M.Out(kBase + 3, Command, 8);
  M.Out(kBase + 4, Address8, 8);
  M.Out(kBase + 5, Value & 0xFF, 8);
  M.Out(kBase + 6, Value >> 8, 8);
  M.Out(kBase + 2, Protocol, 8);
  // The start comes last, once address, command and data are in place. It is the eighth port
  // access, so on an idle controller the transaction begins 8 us after the call; the
  // kept-transaction test computes its start times from that.
  M.Out(kBase + 2, Protocol | kStart, 8);
}

// A whole transaction as the firmware runs it: start, poll (bounded), read the data, clear.
Outcome RunTransaction(sim::Machine &M, uint8_t Address8, uint8_t Command, uint16_t Value,
                       uint8_t Protocol) {
  StartTransaction(M, Address8, Command, Value, Protocol);
  uint8_t Status = 0;
  // At 1 us a poll the bound is about 24.6 ms of virtual time, far above the 480 us of the longest
  // transaction here. It ends the loop when a controller never completes.
  for (int Poll = 0; Poll < 0x6000; Poll++) {
    Status = static_cast<uint8_t>(M.In(kBase, 8));
    // 0x9E covers bits 1 to 4 and bit 7. Busy and in-use are left out, as they say nothing about
    // how the transaction ended.
    if ((Status & 0x9E) != 0) {
      break;
    }
  }
  const uint16_t Data = static_cast<uint16_t>(M.In(kBase + 5, 8) | M.In(kBase + 6, 8) << 8);
  // Order of the clean-up: clear the events, clear bit 0 of the control register, then write 0x40
  // to give up the claim. The next StartTransaction claims it again with its first read.
  M.Out(kBase, 0xBE, 8);
  M.Out(kBase + 2, M.In(kBase + 2, 8) & ~1u, 8);
  M.Out(kBase, 0x40, 8);
  return {Status, Data};
}

TEST(SmbusHostStatus, InUseIsClaimedByAReadAndReleasedByWritingOne) {
  sim::Machine M(sim::DefaultBoard());
  EXPECT_EQ(M.In(kBase, 8), 0x00u) << "the read that finds in-use clear returns it clear";
  EXPECT_EQ(M.In(kBase, 8), 0x40u);
  M.Out(kBase, 0xBE, 8);  // the event bits do not include in-use
  EXPECT_EQ(M.In(kBase, 8), 0x40u);
  M.Out(kBase, 0x40, 8);
  EXPECT_EQ(M.In(kBase, 8), 0x00u);
  EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
}

TEST(SmbusHostStatus, EventBitsClearOnlyWhenWrittenWithOneAndBusyIsReadOnly) {
  sim::Machine M(sim::DefaultBoard());
  StartTransaction(M, kMcu8, 0x0F, 0xA5, kByteData);
  // Ones in every bit: in-use is released and busy ignores the write. The read that follows then
  // claims in-use again, which accounts for the 0x40 in the later values.
  M.Out(kBase, 0xFF, 8);
  EXPECT_EQ(M.In(kBase, 8), 0x01u) << "busy survives a write of ones, which released in-use";
  // 1 ms is well past the 290 us of a byte write, so the interrupt bit (0x02) has replaced busy.
  M.Advance(1'000'000);
  EXPECT_EQ(M.In(kBase, 8), 0x42u);
  M.Out(kBase, 0x80, 8);
  EXPECT_EQ(M.In(kBase, 8), 0x42u) << "writing 1 to another bit leaves the interrupt bit";
  M.Out(kBase, 0x02, 8);
  EXPECT_EQ(M.In(kBase, 8), 0x40u);
}

TEST(SmbusHost, TransactionsHoldBusyForTheirBusTime) {
  struct Case {
    const char *Name;
    uint8_t Address8;
    uint8_t Protocol;
    uint64_t BusTimeNs;  // 10 us a bit at 100 kHz
    uint8_t Status;      // after completion, in-use set by the poll
    uint16_t Data;
  };
  // MCU power-on values: register 0x00 0x4D, 0x01 0x43, 0x0F 0x01.
  constexpr Case kCases[] = {
      // start, address+A, command+A, data+A, stop = 29 bits
      {"byte-data write", kMcu8, kByteData, 290'000, 0x42, 0x1177},
      // + repeated start, address+A again = 39 bits
      {"byte-data read", kMcu8 | 1, kByteData, 390'000, 0x42, 0x1101},
      {"word-data write", kMcu8, kWordData, 380'000, 0x42, 0x1177},
      {"word-data read", kMcu8 | 1, kWordData, 480'000, 0x42, 0x0101},
      // start, address+not acknowledged, stop = 11 bits; no interrupt bit
      {"no acknowledge", 0x5E << 1, kByteData, 110'000, 0x44, 0x1177},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::Machine M(sim::DefaultBoard());
    // Host data starts as 0x1177, which makes the read results telling: a byte read replaces only
    // the low byte (0x1101), a word read both (0x0101), and a write or a refused address neither.
    StartTransaction(M, C.Address8, 0x0F, 0x1177, C.Protocol);
    // Bus time counts from the end of the start write, so this stops one nanosecond before
    // completion.
    M.Advance(C.BusTimeNs - 1);
    EXPECT_TRUE(M.SmbusHost().Busy());
    // Peek is used because a port read would cost 1 us and so run past the end of the transaction.
    EXPECT_EQ(M.SmbusHost().Peek(0) & 0x03, 0x01);
    M.Advance(1);
    EXPECT_FALSE(M.SmbusHost().Busy());
    EXPECT_EQ(M.In(kBase, 8), C.Status);
    EXPECT_EQ(M.In(kBase + 5, 8) | M.In(kBase + 6, 8) << 8, C.Data);
    // A transaction that nobody acknowledged went out on the bus all the same and is counted.
    EXPECT_EQ(M.Count().SmbusTransactions, 1u);
  }
}

TEST(SmbusHost, WritesReachTheMcuRegisterFileInOrder) {
  sim::Machine M(sim::DefaultBoard());
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData).Status, 0x42);
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x10, 0xA5, kByteData).Status, 0x42);
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x20, 0xBEEF, kWordData).Status, 0x42);
  // A word goes low byte first into consecutive registers: 0xEF to 0x20 and 0xBE to 0x21. The read
  // back joins them in the same order.
  EXPECT_EQ(RunTransaction(M, kMcu8 | 1, 0x20, 0, kWordData).Data, 0xBEEF);
  using W = sim::Mcu::RegisterWrite;
  std::vector<std::pair<uint8_t, uint8_t>> Writes;
  // The record holds writes only, in bus order, so the read above adds no entry.
  for (const W &Write : M.GetMcu().Writes()) {
    Writes.emplace_back(Write.Register, Write.Value);
  }
  EXPECT_EQ(Writes, (std::vector<std::pair<uint8_t, uint8_t>>{
                        {0x0F, 0xA5}, {0x10, 0xA5}, {0x20, 0xEF}, {0x21, 0xBE}}));
  // The power-on image is kept apart from the live registers, so a test can still tell what a
  // write changed.
  EXPECT_EQ(M.GetMcu().PowerOn()[0x0F], 0x01);
  EXPECT_EQ(M.GetMcu().Registers()[0x0F], 0xA5);
  EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
}

TEST(SmbusHost, PageSelectSwitchesEverySpdEepromAndIsNotReadable) {
  sim::Machine M(sim::DefaultBoard());
  // Byte 0x149 of each EEPROM is the first character of the part number on page 1.
  const auto ReadSpd = [&](uint8_t Address7, uint8_t Offset) {
    // Forms the 8-bit read address: 0x50 << 1 | 1 = 0xA1.
    const Outcome Result =
        RunTransaction(M, static_cast<uint8_t>(Address7 << 1 | 1), Offset, 0, kByteData);
    EXPECT_EQ(Result.Status, 0x42);
    return Result.Data & 0xFF;
  };
  EXPECT_EQ(ReadSpd(0x50, 0x02), 0x0C) << "page 0 at power-on: DDR4 key byte";
  // In 8-bit form, writing to 0x6E selects page 1 and to 0x6C page 0. The address alone makes the
  // choice; command and data are dummies.
  EXPECT_EQ(RunTransaction(M, 0x6E, 0, 0, kByteData).Status, 0x42);
  EXPECT_EQ(M.Smbus().SpdPage(), 1);
  // With page 1 selected, offset 0x49 is byte 0x100 + 0x49 = 0x149. The next line reads another
  // EEPROM with no second select, as the page is shared by the whole bus.
  EXPECT_EQ(ReadSpd(0x50, 0x49), 'S');
  EXPECT_EQ(ReadSpd(0x52, 0x49), 'S');
  EXPECT_EQ(RunTransaction(M, 0x6C, 0, 0, kByteData).Status, 0x42);
  EXPECT_EQ(ReadSpd(0x52, 0x02), 0x0C);
  // 0x6D is 0x6C with the read bit set, so the page can be set but not asked for.
  EXPECT_EQ(RunTransaction(M, 0x6D, 0, 0, kByteData).Status, 0x44)
      << "reads of the page-select address are not acknowledged";
}

TEST(SmbusHost, FaultSwitches) {
  struct Case {
    const char *Name;
    void (*Apply)(sim::BoardConfig &);
    uint8_t Status;  // last status the bounded poll saw
  };
  const Case kCases[] = {
      {"MCU does not acknowledge", [](sim::BoardConfig &B) { B.Faults.NoAcknowledge = {0x5D}; },
       0x44},
      {"bus error", [](sim::BoardConfig &B) { B.Faults.BusError = true; }, 0x48},
      {"never completes", [](sim::BoardConfig &B) { B.Faults.ControllerNeverCompletes = true; },
       0x41},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    C.Apply(Board);
    sim::Machine M(Board);
    // Each status includes the claim, 0x40. 0x04 is a missing acknowledge and 0x08 a bus error;
    // with neither, 0x41 shows the controller still busy after all 0x6000 polls.
    EXPECT_EQ(RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData).Status, C.Status);
    // In each of the three cases the byte must not have reached the MCU, even when the host saw no
    // error bit.
    EXPECT_TRUE(M.GetMcu().Writes().empty());
    EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
  }
}

TEST(SmbusHost, PageSelectIsAcknowledgedOnlyWithAnSpdEepromOnTheBus) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Spd.clear();
  sim::Machine M(Board);
  EXPECT_EQ(RunTransaction(M, 0x6C, 0, 0, kByteData).Status, 0x44);
  EXPECT_EQ(RunTransaction(M, 0x6E, 0, 0, kByteData).Status, 0x44);
  // The refused 0x6E must not have switched the page.
  EXPECT_EQ(M.Smbus().SpdPage(), 0);
  // This check has to come before the MCU transaction below, which would add a bus entry with a
  // device of its own.
  for (const sim::IoLogEntry &Entry : M.IoLog()) {
    if (Entry.Space == "smbus") {
      EXPECT_EQ(Entry.Device, "none");
    }
  }
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData).Status, 0x42) << "the MCU still is";
}

// A controller whose end of transaction is misreported: byte done alone still moves the
// bytes; failed alone refuses the start and nothing goes out.
TEST(SmbusHost, CompletionFaults) {
  struct Case {
    const char *Name;
    sim::SmbusCompletion Completion;
    uint8_t Status;
    // Whether the byte reached the MCU, which the status alone does not tell: with byte done only
    // it did, with failed only it did not.
    bool Written;
    uint64_t Transactions;
  };
  const Case kCases[] = {
      {"byte done only", sim::SmbusCompletion::ByteDoneOnly, 0xC0, true, 1},
      {"failed only", sim::SmbusCompletion::FailedOnly, 0x50, false, 0},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Faults.Completion = C.Completion;
    sim::Machine M(Board);
    // 0xC0 is byte done (0x80) with the claim, 0x50 is failed (0x10) with the claim. The helper's
    // mask includes bit 7, so its poll ends in both cases.
    EXPECT_EQ(RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData).Status, C.Status);
    EXPECT_EQ(M.GetMcu().Writes().size(), C.Written ? 1u : 0u);
    EXPECT_EQ(M.Count().SmbusTransactions, C.Transactions);
    // Polling only for the completion and error bits (0x1E) never ends on byte done alone.
    EXPECT_EQ((RunTransaction(M, kMcu8 | 1, 0x0F, 0, kByteData).Status & 0x1E) != 0,
              C.Completion == sim::SmbusCompletion::FailedOnly);
  }
}

// The state another agent left: stale event bits and its claim show at the first read.
TEST(SmbusHost, StaleStatusAndHeldInUseShowAtTheFirstRead) {
  sim::BoardConfig Board = sim::DefaultBoard();
  // The stale 0x9E and the held claim 0x40 combine to the 0xDE read below.
  Board.Faults.SmbusStaleStatus = 0x9E;
  Board.Faults.SmbusInUse = true;
  sim::Machine M(Board);
  EXPECT_EQ(M.In(kBase, 8), 0xDEu) << "in use already set: the read claims nothing";
  M.Out(kBase, 0xBE, 8);
  EXPECT_EQ(M.In(kBase, 8), 0x40u);
  // Writing a one to in-use releases it whoever set it, so the next read finds it clear and claims
  // it.
  M.Out(kBase, 0x40, 8);
  EXPECT_EQ(M.In(kBase, 8), 0x00u);
}

// Another agent's transaction runs until the given time: a start in between is ignored (and
// recorded), and its end raises the interrupt bit as if the ignored start had completed.
TEST(SmbusHost, AnotherAgentsTransactionHoldsTheControllerUntilItEnds) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.SmbusBusyUntilNs = 500'000;
  sim::Machine M(Board);
  EXPECT_TRUE(M.SmbusHost().Busy());
  // The start is written about 8 us after power-on, well inside the other agent's 500 us. The
  // helper then polls until that transaction ends.
  const Outcome Collided = RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData);
  // The same status as a successful write. Only the empty MCU record, the zero transaction count
  // and the fault show that the byte never went out.
  EXPECT_EQ(Collided.Status, 0x42);
  EXPECT_GE(M.NowNs(), 500'000u);
  EXPECT_TRUE(M.GetMcu().Writes().empty());
  EXPECT_EQ(M.Count().SmbusTransactions, 0u);
  ASSERT_EQ(M.Faults().size(), 1u);
  EXPECT_EQ(M.Faults()[0], "smbus host: start written while a transaction is running (ignored)");
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData).Status, 0x42);
  EXPECT_EQ(M.GetMcu().Writes().size(), 1u) << "the controller is free once it has ended";
}

TEST(SmbusHost, MissingControllerLeavesItsPortsUnclaimed) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.ControllerMissing = true;
  sim::Machine M(Board);
  // The fault removes the controller's PCI function as well as its I/O ports, so a scan of the bus
  // doesn't find it either.
  EXPECT_FALSE(M.Pci().Present(0, 31, 3));
  EXPECT_EQ(M.In(kBase, 8), 0xFFu);
  // 0x48 is byte data with the start bit. It goes to no device, so nothing is counted as a
  // transaction.
  M.Out(kBase + 2, 0x48, 8);
  EXPECT_EQ(M.Count().UnclaimedAccesses, 2u);
  EXPECT_EQ(M.Count().SmbusTransactions, 0u);
}

// The Setup option module's direct write: registers loaded and started with no status read
// first, then the poll, 0xBF, the auxiliary control register and 0x40.
TEST(SmbusHost, DirectWriteWithoutClaimAndAuxiliaryControl) {
  sim::Machine M(sim::DefaultBoard());
  M.Out(kBase + 0x0D, 0x03, 8);
  M.Out(kBase + 3, 0x0F, 8);
  M.Out(kBase + 4, kMcu8, 8);
  M.Out(kBase + 5, 0xA5, 8);
  // Start bit and protocol in one write, without the separate protocol write that StartTransaction
  // makes first.
  M.Out(kBase + 2, 0x48, 8);
  int Polls = 0;
  // The first poll also takes the claim that was never made before the start; the mask 0x1E
  // ignores that bit. Poll n reads at n us, so the 290th sees completion and 289 have been
  // counted.
  while ((M.In(kBase, 8) & 0x1E) == 0 && Polls < 0x3FFF) {
    Polls++;
  }
  EXPECT_EQ(Polls, 289) << "one poll a microsecond over 290 us of bus time";
  // 0xBF is 0xBE plus the busy bit, which ignores writes. In-use stays set until the 0x40 below.
  M.Out(kBase, 0xBF, 8);
  // Clears bit 0 and keeps the others: 0x03 becomes 0x02.
  M.Out(kBase + 0x0D, M.In(kBase + 0x0D, 8) & ~1u, 8);
  EXPECT_EQ(M.SmbusHost().Peek(0x0D), 0x02);
  M.Out(kBase, 0x40, 8);
  // A read through the port would set in-use again, so the released state can only be seen with
  // Peek.
  EXPECT_EQ(M.SmbusHost().Peek(0), 0x00);
  EXPECT_EQ(M.GetMcu().Registers()[0x0F], 0xA5);
  EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
}

TEST(SmbusBus, DirectTransferIsLoggedAsTheBusSawIt) {
  sim::Machine M(sim::DefaultBoard());
  uint8_t Byte = 0x03;
  // Goes to the bus directly, past the host controller, so the address is the 7-bit form. No clock
  // time is charged, which is why both log entries below are at 0 ns.
  EXPECT_TRUE(M.Smbus().Transfer(0x5D, 0x20, sim::SmbusProtocol::ByteData, false, {&Byte, 1}).Ok());
  uint8_t Word[2] = {};
  const sim::SmbusResult Missing =
      M.Smbus().Transfer(0x51, 0x00, sim::SmbusProtocol::WordData, true, Word);
  EXPECT_EQ(Missing.Outcome, sim::SmbusOutcome::NoAcknowledge);
  // Only the start, nine address bits and the stop went out: 11 bits at 10 us. An unanswered read
  // fills the buffer with 0xFF, and the log shows 0xFFFF.
  EXPECT_EQ(Missing.BusTimeNs, 110'000u);
  EXPECT_EQ(Word[0], 0xFF);
  EXPECT_EQ(M.GetMcu().Registers()[0x20], 0x03);

  std::ostringstream Log;
  M.WriteIoLog(Log);
  EXPECT_EQ(Log.str(),
            "{\"seq\":1,\"t_ns\":0,\"space\":\"smbus\",\"op\":\"w\",\"width\":8,\"addr\":\"0x5D\","
            "\"value\":\"0x03\",\"dev\":\"mcu\",\"ack\":true,\"command\":\"0x20\","
            "\"outcome\":\"ok\",\"protocol\":\"byte_data\"}\n"
            "{\"seq\":2,\"t_ns\":0,\"space\":\"smbus\",\"op\":\"r\",\"width\":16,\"addr\":"
            "\"0x51\",\"value\":\"0xFFFF\",\"dev\":\"none\",\"ack\":false,\"command\":\"0x00\","
            "\"outcome\":\"no_ack\",\"protocol\":\"word_data\"}\n");
}

// Faults on single MCU registers: a register that keeps its value takes the write like any
// other (the status says nothing), one with a bus error ends after the command byte; the
// registers beside them answer as usual.
TEST(SmbusBus, McuRegisterFaultsTouchTheirRegistersOnly) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Mcu.ReadOnlyRegisters = {0x0F};
  Board.Mcu.BusErrorRegisters = {0x20};
  sim::Machine M(Board);
  M.Smbus().KeepTransactions(true);
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x0F, 0xA5, kByteData).Status, 0x42);
  EXPECT_EQ(RunTransaction(M, kMcu8 | 1, 0x0F, 0, kByteData).Data & 0xFF, 0x01)
      << "the register kept its power-on value";
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x0E, 0xA5A5, kWordData).Status, 0x42)
      << "a word write stores the byte beside the kept one";
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x20, 0x03, kByteData).Status, 0x48);
  EXPECT_EQ(RunTransaction(M, kMcu8 | 1, 0x20, 0, kByteData).Status, 0x48);
  EXPECT_EQ(RunTransaction(M, kMcu8, 0x10, 0xA5, kByteData).Status, 0x42);
  EXPECT_EQ(M.GetMcu().Registers()[0x0F], 0x01);
  EXPECT_EQ(M.GetMcu().Registers()[0x0E], 0xA5);
  EXPECT_EQ(M.GetMcu().Registers()[0x10], 0xA5);
  EXPECT_EQ(M.GetMcu().Registers()[0x20], 0x00);
  EXPECT_EQ(M.GetMcu().KeptWrites(), 2u);
  ASSERT_EQ(M.GetMcu().Writes().size(), 2u) << "0x0E and 0x10; the kept bytes are no writes";
  const auto &Kept = M.Smbus().Transactions();
  ASSERT_EQ(Kept.size(), 6u);
  EXPECT_EQ(Kept[3].Outcome, sim::SmbusOutcome::BusError);
  EXPECT_EQ(Kept[3].BusTimeNs, 200'000u) << "start, address, command, stop";
  EXPECT_EQ(Kept[3].Acknowledged, 1);
}

// The kept record is what a waveform is drawn from: when the start condition went out, the
// bytes on the wire and how far the far side acknowledged.
TEST(SmbusBus, KeptTransactionsCarryStartTimeBytesAndAcknowledges) {
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.NoAcknowledge = {0x50};
  // Register 0x10 is refused as a command byte only. The word write to 0x0F runs on into 0x10 and
  // is still acknowledged in full.
  Board.Mcu.NoAckRegisters = {0x10};
  sim::Machine M(Board);
  // Has to be switched on before the first transaction, as nothing is kept by default.
  M.Smbus().KeepTransactions(true);
  RunTransaction(M, kMcu8, 0x0F, 0x1234, kWordData);  // the start bit is the 8th access
  // Eight accesses from here the start bit is written, so the expected start is 8 us after the
  // present time.
  const uint64_t SecondStart = M.NowNs() + 8000;
  RunTransaction(M, kMcu8 | 1, 0x0F, 0, kWordData);
  const uint64_t ThirdStart = M.NowNs() + 8000;
  RunTransaction(M, 0xA0 | 1, 0x00, 0, kByteData);
  const uint64_t FourthStart = M.NowNs() + 8000;
  RunTransaction(M, kMcu8, 0x10, 0xA5, kByteData);

  using sim::SmbusOutcome;
  const auto &Kept = M.Smbus().Transactions();
  ASSERT_EQ(Kept.size(), 4u);
  // Data holds the bytes in wire order, low byte first: 0x1234 is kept as 0x34, 0x12.
  EXPECT_EQ(Kept[0], (sim::SmbusTransaction{.StartNs = 8000,
                                            .BusTimeNs = 380'000,
                                            .Address7 = 0x5D,
                                            .Read = false,
                                            .Protocol = sim::SmbusProtocol::WordData,
                                            .Command = 0x0F,
                                            .Data = {0x34, 0x12},
                                            .DataBytes = 2,
                                            .Acknowledged = 4,
                                            .Outcome = SmbusOutcome::Ok}))
      << "address, command and both data bytes acknowledged by the MCU";
  EXPECT_EQ(Kept[1], (sim::SmbusTransaction{.StartNs = SecondStart,
                                            .BusTimeNs = 480'000,
                                            .Address7 = 0x5D,
                                            .Read = true,
                                            .Protocol = sim::SmbusProtocol::WordData,
                                            .Command = 0x0F,
                                            .Data = {0x34, 0x12},
                                            .DataBytes = 2,
                                            .Acknowledged = 3,
                                            .Outcome = SmbusOutcome::Ok}))
      << "address, command and the address again; the data bytes are the host's to acknowledge";
  // Nothing answered the address, so the acknowledge count is 0 and the data is the 0xFF of an
  // undriven bus. The second array element lies beyond DataBytes and stays zero.
  EXPECT_EQ(Kept[2], (sim::SmbusTransaction{.StartNs = ThirdStart,
                                            .BusTimeNs = 110'000,
                                            .Address7 = 0x50,
                                            .Read = true,
                                            .Protocol = sim::SmbusProtocol::ByteData,
                                            .Command = 0x00,
                                            .Data = {0xFF, 0x00},
                                            .DataBytes = 1,
                                            .Acknowledged = 0,
                                            .Outcome = SmbusOutcome::NoAcknowledge}));
  // Start, address with acknowledge, refused command and stop are 1 + 9 + 9 + 1 = 20 bits, or 200
  // us. Data still shows the byte the host meant to send, although it never went out.
  EXPECT_EQ(Kept[3], (sim::SmbusTransaction{.StartNs = FourthStart,
                                            .BusTimeNs = 200'000,
                                            .Address7 = 0x5D,
                                            .Read = false,
                                            .Protocol = sim::SmbusProtocol::ByteData,
                                            .Command = 0x10,
                                            .Data = {0xA5, 0x00},
                                            .DataBytes = 1,
                                            .Acknowledged = 1,
                                            .Outcome = SmbusOutcome::NoAcknowledge}))
      << "the MCU takes its address and refuses the command byte: the transaction ends there";

  sim::Machine Quiet(sim::DefaultBoard());
  RunTransaction(Quiet, kMcu8, 0x0F, 0xA5, kByteData);
  EXPECT_TRUE(Quiet.Smbus().Transactions().empty()) << "nothing kept unless asked";
}

}  // namespace
