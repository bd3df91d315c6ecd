// McuSetupPei started as its own image on the simulated board, the way the host foundation
// starts it: its port sequence, what reaches the MCU, and each case where a PPI or "Setup"
// fails it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "McuSetupPei/McuSetupPei.h"
#include "Sim/IoLog.h"
#include "Tests/HostPei/ModuleBoot.h"

namespace {

using hostpei::test::BootedBoard;
using hostpei::test::MakeBoard;
using hostpei::test::PeiCalls;
using hostpei::test::StartModule;

constexpr uint16_t kBase = 0xEFA0;
constexpr uint16_t kStatus = kBase + 0x00;
constexpr uint16_t kAux = kBase + 0x0D;

// The option byte as the default board's "Setup" holds it.
uint8_t DefaultOption() {
  sim::BoardConfig Board = sim::DefaultBoard();
  return Board.FindVariable("Setup", sim::kSetupVariableGuid)->Data[SETUP_MCU_OPTION_OFFSET];
}

BootedBoard Boot(sim::BoardConfig Board) {
  BootedBoard Booted = MakeBoard(std::move(Board));
  StartModule(Booted, "McuSetupPei");
  return Booted;
}

sim::BoardConfig BoardWithSetup(std::optional<std::vector<uint8_t>> Setup) {
  sim::BoardConfig Board = sim::DefaultBoard();
  std::erase_if(Board.Variables, [](const sim::UefiVariable &Variable) {
    return Variable.Name == "Setup" && Variable.VendorGuid == sim::kSetupVariableGuid;
  });
  if (Setup) {
    Board.Variables.push_back({"Setup", sim::kSetupVariableGuid, 0x7, *Setup});
  }
  return Board;
}

// The module's own port accesses: not those the SMBus PPI's driver makes for Execute.
bool ModuleAccess(const sim::IoLogEntry &Entry) {
  return Entry.Space == "io" && !Entry.Details.contains("service");
}

// The module's port accesses to the controller at 0xEFA0, as "w EFA3=0F" / "r EFA0", in
// order; a run of status reads is folded into one "r EFA0 xN".
std::vector<std::string> ControllerAccesses(const sim::Machine &Machine) {
  std::vector<std::string> Out;
  unsigned StatusReads = 0;
  auto Flush = [&] {
    if (StatusReads != 0) {
      Out.push_back("r EFA0 x" + std::to_string(StatusReads));
      StatusReads = 0;
    }
  };
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (!ModuleAccess(Entry) || Entry.Address < kBase || Entry.Address >= kBase + 0x20) {
      continue;
    }
    if (Entry.Op == "r" && Entry.Address == kStatus) {
      StatusReads++;
      continue;
    }
    Flush();
    char Text[32];
    if (Entry.Op == "w") {
      std::snprintf(Text, sizeof(Text), "w %04X=%02X", static_cast<unsigned>(Entry.Address),
                    static_cast<unsigned>(Entry.Value));
    } else {
      std::snprintf(Text, sizeof(Text), "r %04X", static_cast<unsigned>(Entry.Address));
    }
    Out.push_back(Text);
  }
  Flush();
  return Out;
}

unsigned StatusReads(const sim::Machine &Machine) {
  unsigned Count = 0;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    Count += ModuleAccess(Entry) && Entry.Op == "r" && Entry.Address == kStatus;
  }
  return Count;
}

// Index in the log of the first entry matching, or the log's size.
template <typename Match>
size_t FirstIndex(const sim::Machine &Machine, Match Matches) {
  const auto &Log = Machine.IoLog();
  for (size_t Index = 0; Index < Log.size(); Index++) {
    if (Matches(Log[Index])) {
      return Index;
    }
  }
  return Log.size();
}

TEST(McuSetupPei, DefaultBoardWritesControlDirectlyThenOptionThroughExecute) {
  BootedBoard Booted = Boot(sim::DefaultBoard());
  const sim::Machine &M = *Booted.Machine;

  EXPECT_EQ(Booted.Status, EFI_SUCCESS);
  std::vector<std::string> Accesses = ControllerAccesses(M);
  ASSERT_EQ(Accesses.size(), 9u);
  char Data0[16];
  std::snprintf(Data0, sizeof(Data0), "w EFA5=%02X", MCU_CONTROL_VALUE);
  EXPECT_EQ(Accesses[0], "w EFA3=0F");
  EXPECT_EQ(Accesses[1], "w EFA4=BA");
  EXPECT_EQ(Accesses[2], Data0);
  EXPECT_EQ(Accesses[3], "w EFA2=48");
  EXPECT_EQ(Accesses[4].rfind("r EFA0 x", 0), 0u);
  EXPECT_EQ(Accesses[5], "w EFA0=BF");
  EXPECT_EQ(Accesses[6], "r EFAD");
  EXPECT_EQ(Accesses[7], "w EFAD=00");
  EXPECT_EQ(Accesses[8], "w EFA0=40");

  // Execute comes after the last controller access, and is the only SMBus PPI call.
  size_t LastPort = FirstIndex(M, [](const sim::IoLogEntry &E) {
    return E.Space == "io" && E.Op == "w" && E.Address == kStatus && E.Value == 0x40;
  });
  size_t Execute = FirstIndex(M, [](const sim::IoLogEntry &E) {
    return E.Space == "pei" && E.Details.value("service", "") == "Execute";
  });
  EXPECT_LT(LastPort, Execute);
  ASSERT_LT(Execute, M.IoLog().size());
  const nlohmann::json &Call = M.IoLog()[Execute].Details;
  EXPECT_EQ(Call["address"], "0x5D");
  EXPECT_EQ(Call["command"], "0x20");
  EXPECT_EQ(Call["operation"], "WriteByte");
  EXPECT_EQ(Call["pec"], false);
  EXPECT_EQ(Call["length"], 1);

  EXPECT_EQ(M.GetMcu().Registers()[0x0F], MCU_CONTROL_VALUE);
  EXPECT_EQ(M.GetMcu().Registers()[0x20], DefaultOption());
  EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
  EXPECT_TRUE(M.Faults().empty());

  // The services it used, in the order the module calls them.
  std::vector<std::string> Services;
  for (const sim::IoLogEntry &Entry : M.IoLog()) {
    if (Entry.Space == "pei") {
      Services.push_back(Entry.Details.value("service", ""));
    }
  }
  EXPECT_EQ(Services, (std::vector<std::string>{"_ModuleEntryPoint", "LocatePpi", "LocatePpi",
                                                "GetVariable", "Execute", "_ModuleEntryPoint"}));
}

TEST(McuSetupPei, OptionByteReachesRegister20Unchanged) {
  for (uint8_t Option : {0x00, 0x7F, 0xFF}) {
    SCOPED_TRACE(Option);
    std::vector<uint8_t> Setup(SETUP_VARIABLE_SIZE, 0x5A);
    Setup[SETUP_MCU_OPTION_OFFSET] = Option;
    sim::BoardConfig Board = BoardWithSetup(Setup);
    Board.Mcu.PowerOn[0x20] = static_cast<uint8_t>(~Option);
    BootedBoard Booted = Boot(Board);
    const sim::Machine &M = *Booted.Machine;

    EXPECT_EQ(Booted.Status, EFI_SUCCESS);
    EXPECT_EQ(M.GetMcu().Registers()[0x20], Option);
    // One write-byte transaction on the bus carried it.
    std::vector<sim::IoLogEntry> ToOption;
    for (const sim::IoLogEntry &Entry : M.IoLog()) {
      if (Entry.Space == "smbus" && Entry.Details.value("command", nlohmann::json()) == "0x20") {
        ToOption.push_back(Entry);
      }
    }
    ASSERT_EQ(ToOption.size(), 1u);
    EXPECT_EQ(ToOption[0].Address, 0x5Du);
    EXPECT_EQ(ToOption[0].Op, "w");
    EXPECT_EQ(ToOption[0].Details["protocol"], "byte_data");
    EXPECT_EQ(ToOption[0].Value, Option);
  }
}

// Leaves the controller's completion bit set from an earlier transfer that nobody cleared.
void LeaveCompletionSet(sim::Machine &Machine) {
  sim::ScopedMachine Use(Machine);
  Machine.Out(kBase + 0x03, 0x0F, 8);
  Machine.Out(kBase + 0x04, 0xBA, 8);
  Machine.Out(kBase + 0x05, 0x00, 8);
  Machine.Out(kBase + 0x02, 0x48, 8);
  Machine.Advance(1'000'000);
}

TEST(McuSetupPei, PollEndsAtTheFirstDoneBitOrAfterItsLimit) {
  {
    SCOPED_TRACE("status 0x02 already set: one read");
    BootedBoard Booted = MakeBoard(sim::DefaultBoard());
    LeaveCompletionSet(*Booted.Machine);
    unsigned Before = StatusReads(*Booted.Machine);
    StartModule(Booted, "McuSetupPei");
    EXPECT_EQ(StatusReads(*Booted.Machine) - Before, 1u);
    EXPECT_EQ(Booted.Status, EFI_SUCCESS);
  }
  {
    SCOPED_TRACE("controller never completes: 16,383 reads, the rest runs all the same");
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Faults.ControllerNeverCompletes = true;
    BootedBoard Booted = Boot(Board);
    EXPECT_EQ(StatusReads(*Booted.Machine), 16383u);
    std::vector<std::string> Accesses = ControllerAccesses(*Booted.Machine);
    ASSERT_GE(Accesses.size(), 4u);
    EXPECT_EQ(Accesses[Accesses.size() - 4], "w EFA0=BF");
    EXPECT_EQ(Accesses.back(), "w EFA0=40");
    EXPECT_EQ(PeiCalls(*Booted.Machine, "Execute").size(), 1u);
    EXPECT_EQ(Booted.Status, EFI_SUCCESS);
  }
}

// The direct write and Execute share the controller. A stale completion bit ends the direct
// write's poll at once, with its own write still on the bus: Execute's driver then finds the
// controller busy and waits for it, so both bytes arrive. Another agent's transaction still
// running swallows the direct write's start instead; the module cannot tell.
TEST(McuSetupPei, DirectWriteAndExecuteShareOneController) {
  struct Case {
    const char *Name;
    void (*Change)(sim::BoardConfig &);
    unsigned DirectStatusReads;
    bool ControlWritten;
    size_t Faults;
  };
  const Case kCases[] = {
      {"stale completion bit", [](sim::BoardConfig &B) { B.Faults.SmbusStaleStatus = 0x02; }, 1,
       true, 0},
      // The four register writes take 4 us; the other agent's transaction ends at 200 us.
      {"another agent's transaction",
       [](sim::BoardConfig &B) { B.Faults.SmbusBusyUntilNs = 200'000; }, 196, false, 1},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = sim::DefaultBoard();
    C.Change(Board);
    BootedBoard Booted = Boot(Board);
    const sim::Machine &M = *Booted.Machine;
    EXPECT_EQ(Booted.Status, EFI_SUCCESS);
    EXPECT_EQ(StatusReads(M), C.DirectStatusReads);
    std::vector<std::pair<int, int>> Writes;
    for (const sim::Mcu::RegisterWrite &Write : M.GetMcu().Writes()) {
      Writes.emplace_back(Write.Register, Write.Value);
    }
    std::vector<std::pair<int, int>> Expected;
    if (C.ControlWritten) {
      Expected.emplace_back(0x0F, MCU_CONTROL_VALUE);
    }
    Expected.emplace_back(0x20, DefaultOption());
    EXPECT_EQ(Writes, Expected);
    EXPECT_EQ(M.Faults().size(), C.Faults);
    ASSERT_EQ(PeiCalls(M, "Execute").size(), 1u);
    EXPECT_EQ(PeiCalls(M, "Execute")[0].Details["status"], "EFI_SUCCESS");
  }
  // With the stale bit, Execute's first status reads still see the direct write busy.
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Faults.SmbusStaleStatus = 0x02;
  BootedBoard Booted = Boot(Board);
  unsigned BusyReads = 0;
  for (const sim::IoLogEntry &Entry : Booted.Machine->IoLog()) {
    BusyReads += !ModuleAccess(Entry) && Entry.Space == "io" && Entry.Address == kStatus &&
                 Entry.Op == "r" && (Entry.Value & 0x01) != 0;
  }
  EXPECT_GT(BusyReads, 200u);
}

TEST(McuSetupPei, ClearsOnlyAutomaticPecInAuxiliaryControl) {
  BootedBoard Booted = MakeBoard(sim::DefaultBoard());
  {
    sim::ScopedMachine Use(*Booted.Machine);
    Booted.Machine->Out(kAux, 0x03, 8);
  }
  StartModule(Booted, "McuSetupPei");
  std::vector<std::string> Accesses = ControllerAccesses(*Booted.Machine);
  EXPECT_NE(std::find(Accesses.begin(), Accesses.end(), "w EFAD=02"), Accesses.end());
  EXPECT_EQ(Booted.Machine->SmbusHost().Peek(0x0D), 0x02);
}

TEST(McuSetupPei, ExecuteErrorsStillReturnSuccess) {
  for (EFI_STATUS Forced : {EFI_DEVICE_ERROR, EFI_TIMEOUT}) {
    SCOPED_TRACE(Forced);
    sim::BoardConfig Board = sim::DefaultBoard();
    Board.Pei.SmbusExecuteStatus = Forced;
    BootedBoard Booted = Boot(Board);
    EXPECT_EQ(Booted.Status, EFI_SUCCESS);
    ASSERT_EQ(PeiCalls(*Booted.Machine, "Execute").size(), 1u);
    EXPECT_EQ(Booted.Machine->GetMcu().Registers()[0x20], Board.Mcu.PowerOn[0x20]);
    EXPECT_EQ(Booted.Machine->GetMcu().Registers()[0x0F], MCU_CONTROL_VALUE);
  }
}

// The cases the module must survive without a byte it was not given: what is called, what
// is sent, and the status that says why.
TEST(McuSetupPei, MissingPpiOrUnreadableSetupSendsNoOptionByte) {
  struct Case {
    const char *Name;
    bool SmbusPpi;
    bool VariablePpi;
    std::optional<size_t> SetupSize;  // none: no "Setup" variable at all
    EFI_STATUS Expected;
    size_t GetVariableCalls;
    bool OptionSent;
  };
  const Case kCases[] = {
      {"no SMBus PPI", false, true, SETUP_VARIABLE_SIZE, EFI_NOT_FOUND, 1, false},
      {"no variable PPI", true, false, SETUP_VARIABLE_SIZE, EFI_NOT_FOUND, 0, false},
      {"neither PPI", false, false, SETUP_VARIABLE_SIZE, EFI_NOT_FOUND, 0, false},
      {"no Setup variable", true, true, std::nullopt, EFI_NOT_FOUND, 1, false},
      {"Setup larger than the buffer", true, true, SETUP_VARIABLE_SIZE + 1, EFI_BUFFER_TOO_SMALL, 1,
       false},
      {"Setup ends before the option", true, true, SETUP_MCU_OPTION_OFFSET, EFI_BAD_BUFFER_SIZE, 1,
       false},
      {"Setup ends just after the option", true, true, SETUP_MCU_OPTION_OFFSET + 1, EFI_SUCCESS, 1,
       true},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    std::optional<std::vector<uint8_t>> Setup;
    if (C.SetupSize) {
      Setup = std::vector<uint8_t>(*C.SetupSize, 0x11);
      if (*C.SetupSize > SETUP_MCU_OPTION_OFFSET) {
        (*Setup)[SETUP_MCU_OPTION_OFFSET] = 0x42;
      }
    }
    sim::BoardConfig Board = BoardWithSetup(Setup);
    Board.Pei.SmbusPpiPresent = C.SmbusPpi;
    Board.Pei.VariablePpiPresent = C.VariablePpi;
    Board.Mcu.PowerOn[0x20] = 0x99;
    BootedBoard Booted = Boot(Board);
    const sim::Machine &M = *Booted.Machine;

    EXPECT_EQ(Booted.Status, C.Expected);
    EXPECT_EQ(PeiCalls(M, "GetVariable").size(), C.GetVariableCalls);
    EXPECT_EQ(PeiCalls(M, "Execute").size(), C.OptionSent ? 1u : 0u);
    EXPECT_EQ(M.GetMcu().Registers()[0x20], C.OptionSent ? 0x42 : 0x99);
    // The direct write needs neither PPI nor the variable.
    EXPECT_EQ(M.GetMcu().Registers()[0x0F], MCU_CONTROL_VALUE);
    EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
  }
}

}  // namespace
