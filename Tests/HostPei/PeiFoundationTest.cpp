// The host foundation's services and PPIs, called the way a module calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "HostPei/PeiFoundation.h"
#include "HostPei/StatusName.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Sim/IoLog.h"
#include "Tests/HostPei/ModuleBoot.h"

namespace {

using hostpei::test::BootedBoard;
using hostpei::test::MakeBoard;
using hostpei::test::PeiCalls;

// Matches neither of the two PPIs nor the vendor GUID of the "Small" variable below, so both the
// PPI and the variable lookups can use it for their not-found cases.
constexpr EFI_GUID kUnknownGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Looks a PPI up through the services table, as a module would, and casts the result to the type
// the caller names, which has to fit the GUID because nothing checks it. A failed lookup is
// recorded without ending the test. The lookup leaves its own "LocatePpi" entry in the machine's
// log, so tests that use this helper count entries by service name or space.
template <typename Ppi>
const Ppi *Locate(BootedBoard &Board, const EFI_GUID &Guid) {
  const EFI_PEI_SERVICES **Services = Board.Foundation->Services();
  VOID *Found = nullptr;
  EXPECT_EQ((*Services)->LocatePpi(Services, &Guid, 0, nullptr, &Found), EFI_SUCCESS);
  return static_cast<const Ppi *>(Found);
}

// Presence is part of the board's configuration, so each case builds its own board. That also
// starts the log empty, which the count of exactly one entry relies on.
TEST(PeiFoundation, LocatePpiFindsOnlyTheInstalledPpis) {
  struct Case {
    const char *Name;
    const EFI_GUID *Guid;
    UINTN Instance;
    bool SmbusPresent;
    bool VariablePresent;
    EFI_STATUS Expected;
  };
  // Instances count from 0 and one PPI is installed per GUID, so instance 1 of a PPI that is there
  // is still not found.
  const Case kCases[] = {
      {"SMBus", &EFI_PEI_SMBUS2_PPI_GUID, 0, true, true, EFI_SUCCESS},
      {"variable", &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, true, true, EFI_SUCCESS},
      {"second instance", &EFI_PEI_SMBUS2_PPI_GUID, 1, true, true, EFI_NOT_FOUND},
      {"SMBus switched off", &EFI_PEI_SMBUS2_PPI_GUID, 0, false, true, EFI_NOT_FOUND},
      {"variable switched off", &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, true, false,
       EFI_NOT_FOUND},
      {"other PPI", &kUnknownGuid, 0, true, true, EFI_NOT_FOUND},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Config = sim::DefaultBoard();
    Config.Pei.SmbusPpiPresent = C.SmbusPresent;
    Config.Pei.VariablePpiPresent = C.VariablePresent;
    BootedBoard Board = MakeBoard(Config);
    const EFI_PEI_SERVICES **Services = Board.Foundation->Services();
    EXPECT_EQ((*Services)->Hdr.Signature, PEI_SERVICES_SIGNATURE);

    // Both outputs start null, so the failure branch shows that a failed lookup leaves no pointer
    // behind for a caller to use by mistake.
    VOID *Ppi = nullptr;
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    EXPECT_EQ((*Services)->LocatePpi(Services, C.Guid, C.Instance, &Descriptor, &Ppi), C.Expected);
    if (C.Expected == EFI_SUCCESS) {
      // An ASSERT, because the next lines dereference the descriptor.
      ASSERT_NE(Descriptor, nullptr);
      EXPECT_TRUE(GuidEqual(*Descriptor->Guid, *C.Guid));
      EXPECT_EQ(Descriptor->Ppi, Ppi);
      EXPECT_NE(Ppi, nullptr);
    } else {
      EXPECT_EQ(Ppi, nullptr);
      EXPECT_EQ(Descriptor, nullptr);
    }
    // A failed lookup has to be logged just like a successful one, with its status by name.
    std::vector<sim::IoLogEntry> Calls = PeiCalls(*Board.Machine, "LocatePpi");
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Details["status"],
              C.Expected == EFI_SUCCESS ? "EFI_SUCCESS" : "EFI_NOT_FOUND");
  }
}

// The GUID and the output pointer are required. The descriptor pointer is optional: Locate passes
// null there and expects success.
TEST(PeiFoundation, LocatePpiRefusesMissingArguments) {
  BootedBoard Board = MakeBoard(sim::DefaultBoard());
  const EFI_PEI_SERVICES **Services = Board.Foundation->Services();
  VOID *Ppi = nullptr;
  EXPECT_EQ((*Services)->LocatePpi(Services, nullptr, 0, nullptr, &Ppi), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*Services)->LocatePpi(Services, &EFI_PEI_SMBUS2_PPI_GUID, 0, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST(PeiFoundation, OtherServicesAreRefusedAndLogged) {
  BootedBoard Board = MakeBoard(sim::DefaultBoard());
  const EFI_PEI_SERVICES **Services = Board.Foundation->Services();
  EXPECT_EQ((*Services)->InstallPpi(Services, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ((*Services)->AllocatePool(Services, 16, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ((*Services)->ReportStatusCode(Services, 0, 0, 0, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ((*Services)->FreePages(Services, 0, 0), EFI_UNSUPPORTED);
  // A data field rather than a function, so reading it adds nothing to the log compared below.
  EXPECT_EQ((*Services)->CpuIo, nullptr);
  std::vector<std::string> Logged;
  // No module has run on this board, so the log must hold just the four calls above, in call
  // order. An entry from any other space would mean that a refused service touched the hardware.
  for (const sim::IoLogEntry &Entry : Board.Machine->IoLog()) {
    ASSERT_EQ(Entry.Space, "pei");
    EXPECT_EQ(Entry.Details["status"], "EFI_UNSUPPORTED");
    Logged.push_back(Entry.Details["service"]);
  }
  EXPECT_EQ(Logged, (std::vector<std::string>{"InstallPpi", "AllocatePool", "ReportStatusCode",
                                              "FreePages"}));
}

TEST(PeiFoundation, GetVariableFollowsTheBufferSizeContract) {
  sim::BoardConfig Config = sim::DefaultBoard();
  // Attributes 0x3 and four data bytes. The first byte, the size and the attributes are what the
  // cases compare.
  Config.Variables.push_back({"Small", sim::kSetupVariableGuid, 0x3, {1, 2, 3, 4}});
  BootedBoard Board = MakeBoard(Config);
  const auto *Variable =
      Locate<EFI_PEI_READ_ONLY_VARIABLE2_PPI>(Board, EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID);
  // Ends the test here if the lookup failed, since every check below calls through this pointer.
  ASSERT_NE(Variable, nullptr);

  struct Case {
    const char *Name;
    const CHAR16 *VariableName;
    const EFI_GUID *Guid;
    UINTN SizeIn;
    EFI_STATUS Expected;
    UINTN SizeOut;
    bool Copied;
  };
  // Has to be the same GUID as sim::kSetupVariableGuid, under which "Small" was stored, or the
  // first four cases would end in EFI_NOT_FOUND.
  const EFI_GUID SetupGuid = {
      0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
  // A buffer that is too small gets the needed size back (3 in, 4 out) and no data, while a
  // variable that is not found leaves the caller's size at 16. "Smal" shows that a prefix of the
  // name does not match.
  const Case kCases[] = {
      {"exact size", u"Small", &SetupGuid, 4, EFI_SUCCESS, 4, true},
      {"larger buffer", u"Small", &SetupGuid, 16, EFI_SUCCESS, 4, true},
      {"buffer too small", u"Small", &SetupGuid, 3, EFI_BUFFER_TOO_SMALL, 4, false},
      {"empty buffer", u"Small", &SetupGuid, 0, EFI_BUFFER_TOO_SMALL, 4, false},
      {"other name", u"Smal", &SetupGuid, 16, EFI_NOT_FOUND, 16, false},
      {"other GUID", u"Small", &kUnknownGuid, 16, EFI_NOT_FOUND, 16, false},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    uint8_t Buffer[16];
    // 0xEE differs from all four data bytes, so a byte that still holds it was not written.
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    UINTN Size = C.SizeIn;
    UINT32 Attributes = 0;
    EXPECT_EQ(Variable->GetVariable(Variable, C.VariableName, C.Guid, &Attributes, &Size, Buffer),
              C.Expected);
    EXPECT_EQ(Size, C.SizeOut);
    EXPECT_EQ(Buffer[0], C.Copied ? 1 : 0xEE);
    EXPECT_EQ(Buffer[4], 0xEE);  // never past the variable
    // The attributes come with the data: they stay 0 even when the variable exists but the buffer
    // is too small.
    EXPECT_EQ(Attributes, C.Copied ? 0x3u : 0u);
  }

  // Large enough for the variable, so in the last call the null buffer is the one thing wrong.
  UINTN Size = 16;
  EXPECT_EQ(Variable->GetVariable(Variable, u"Small", &SetupGuid, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variable->GetVariable(Variable, nullptr, &SetupGuid, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variable->GetVariable(Variable, u"Small", &SetupGuid, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  // Refused calls are logged too: six cases and the three calls above make nine entries.
  EXPECT_EQ(PeiCalls(*Board.Machine, "GetVariable").size(), std::size(kCases) + 3);
}

// The defaults are a valid write of one byte to MCU register 0x20, so a case names just the fields
// it changes and {} is the plain write.
struct ExecuteCall {
  uint8_t Address = 0x5D;
  UINTN Command = 0x20;
  EFI_SMBUS_OPERATION Operation = EfiSmbusWriteByte;
  BOOLEAN Pec = FALSE;
  UINTN Length = 1;
  bool NullLength = false;
  bool NullBuffer = false;
};

// Makes one Execute call through a freshly located PPI. Length is a local copy, so a length the
// service writes back is dropped. The two null flags override Length and Buffer.
EFI_STATUS Execute(BootedBoard &Board, const ExecuteCall &Call, uint8_t *Buffer) {
  const auto *Smbus = Locate<EFI_PEI_SMBUS2_PPI>(Board, EFI_PEI_SMBUS2_PPI_GUID);
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  Address.SmbusDeviceAddress = Call.Address;
  UINTN Length = Call.Length;
  return Smbus->Execute(Smbus, Address, Call.Command, Call.Operation, Call.Pec,
                        Call.NullLength ? nullptr : &Length, Call.NullBuffer ? nullptr : Buffer);
}

// Counts transactions that reached the bus. The controller's port accesses ("io") and the service
// calls ("pei") are logged in other spaces and do not count.
size_t BusTransactions(const sim::Machine &Machine) {
  size_t Count = 0;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    Count += Entry.Space == "smbus";
  }
  return Count;
}

TEST(PeiFoundation, ExecuteRunsWriteAndReadOperationsOnTheBus) {
  BootedBoard Board = MakeBoard(sim::DefaultBoard());
  uint8_t Bytes[2] = {0x6B, 0x00};
  ASSERT_EQ(Execute(Board, {}, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Board.Machine->GetMcu().Registers()[0x20], 0x6B);
  // The driver's accesses, each tagged as the service's: the controller's base from its PCI
  // function, the claim, events cleared, the registers loaded and started, one status read a
  // microsecond until the 290 us write has ended, then every event bit and the claim cleared.
  std::vector<std::string> Accesses;
  // Repeated identical reads are folded into one entry, so the whole status poll shows as a single
  // "r8 EFA0". Writes are kept even when repeated, so an extra one would show.
  for (const sim::IoLogEntry &Entry : Board.Machine->IoLog()) {
    if (Entry.Space == "io") {
      EXPECT_EQ(Entry.Details.value("service", ""), "Execute");
      const std::string Text = Entry.Op + std::to_string(Entry.Width) + " " +
                               fmt::format("{:04X}", Entry.Address) +
                               (Entry.Op == "w" ? fmt::format("={:X}", Entry.Value) : "");
      if (Accesses.empty() || Accesses.back() != Text || Entry.Op == "w") {
        Accesses.push_back(Text);
      }
    }
  }
  // EFA4 takes the address shifted left by one (0x5D becomes 0xBA, bit 0 clear for a write), EFA3
  // the command and EFA5 the data. The last write, 0xFE, is the first clear's 0xBE plus 0x40, the
  // claim bit.
  EXPECT_EQ(Accesses, (std::vector<std::string>{
                          "w32 0CF8=8000FB20", "r32 0CFC", "r8 EFA0", "w8 EFA0=BE", "w8 EFA3=20",
                          "w8 EFA4=BA", "w8 EFA5=6B", "w8 EFA2=48", "r8 EFA0", "w8 EFA0=FE"}));
  // The unfolded count: eight accesses up to the start, 290 status reads and the final clear, 299
  // in all. It has to be checked before the next Execute adds to it.
  EXPECT_EQ(Board.Machine->Count().PortAccesses, 8u + 290 + 1);

  // A word goes low byte first: 0x34 lands in register 0x30 and 0x12 in 0x31, and the log shows it
  // as 0x1234.
  ExecuteCall WriteWord{.Command = 0x30, .Operation = EfiSmbusWriteWord, .Length = 2};
  Bytes[0] = 0x34;
  Bytes[1] = 0x12;
  ASSERT_EQ(Execute(Board, WriteWord, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Board.Machine->GetMcu().Registers()[0x30], 0x34);
  EXPECT_EQ(Board.Machine->GetMcu().Registers()[0x31], 0x12);

  ExecuteCall ReadByte{.Command = 0x31, .Operation = EfiSmbusReadByte};
  // Cleared so that the 0x12 checked below can come only from the read.
  Bytes[0] = 0;
  ASSERT_EQ(Execute(Board, ReadByte, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes[0], 0x12);

  std::vector<sim::IoLogEntry> Calls = PeiCalls(*Board.Machine, "Execute");
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Details["data"], "0x6B");
  EXPECT_EQ(Calls[1].Details["data"], "0x1234");
  EXPECT_EQ(Calls[2].Details["data"], "0x12");
  EXPECT_EQ(BusTransactions(*Board.Machine), 3u);
}

// One Execute call per case on a fresh board. Besides the returned status, each case checks
// whether the bus saw a transaction and whether the byte arrived, because a failure status alone
// does not tell. Three faults that the driver must overcome or wait out expect success.
TEST(PeiFoundation, ExecuteErrors) {
  struct Case {
    const char *Name;
    ExecuteCall Call;
    // Changes the configuration before the board is built from it. The lambdas capture nothing, so
    // they convert to this plain function pointer.
    void (*Prepare)(sim::BoardConfig &);
    EFI_STATUS Expected;
    bool ReachesBus;
    bool Written = false;  // the byte reached the MCU all the same
  };
  auto None = [](sim::BoardConfig &) {};
  // Command 0x120 would hit register 0x20 if it were cut to a byte. With only byte done reported,
  // the write reaches the MCU but the call still times out. The wait for another agent is about 10
  // ms (10,000 polls, one a microsecond), so a bus busy for 20 ms times out and one busy for 2 ms
  // does not.
  const Case kCases[] = {
      {"length 0", {.Length = 0}, None, EFI_INVALID_PARAMETER, false},
      {"length 2 for a byte", {.Length = 2}, None, EFI_INVALID_PARAMETER, false},
      {"no length", {.NullLength = true}, None, EFI_INVALID_PARAMETER, false},
      {"no buffer", {.NullBuffer = true}, None, EFI_INVALID_PARAMETER, false},
      {"command beyond a byte", {.Command = 0x120}, None, EFI_INVALID_PARAMETER, false},
      {"block write", {.Operation = EfiSmbusWriteBlock}, None, EFI_UNSUPPORTED, false},
      {"PEC asked for", {.Pec = TRUE}, None, EFI_UNSUPPORTED, false},
      {"no device at the address", {.Address = 0x11}, None, EFI_DEVICE_ERROR, true},
      {"MCU does not acknowledge",
       {},
       [](sim::BoardConfig &B) { B.Faults.NoAcknowledge.push_back(0x5D); },
       EFI_DEVICE_ERROR,
       true},
      {"bus error",
       {},
       [](sim::BoardConfig &B) { B.Faults.BusError = true; },
       EFI_DEVICE_ERROR,
       true},
      {"controller never completes",
       {},
       [](sim::BoardConfig &B) { B.Faults.ControllerNeverCompletes = true; },
       EFI_TIMEOUT,
       false},
      {"controller missing",
       {},
       [](sim::BoardConfig &B) { B.Faults.ControllerMissing = true; },
       EFI_DEVICE_ERROR,
       false},
      {"controller fails every start",
       {},
       [](sim::BoardConfig &B) { B.Faults.Completion = sim::SmbusCompletion::FailedOnly; },
       EFI_DEVICE_ERROR,
       false},
      {"controller reports only byte done",
       {},
       [](sim::BoardConfig &B) { B.Faults.Completion = sim::SmbusCompletion::ByteDoneOnly; },
       EFI_TIMEOUT,
       true,
       true},
      {"in use held by another agent",
       {},
       [](sim::BoardConfig &B) { B.Faults.SmbusInUse = true; },
       EFI_TIMEOUT,
       false},
      {"another agent's transaction outlasts the wait",
       {},
       [](sim::BoardConfig &B) { B.Faults.SmbusBusyUntilNs = 20'000'000; },
       EFI_TIMEOUT,
       false},
      {"another agent's transaction ends in time",
       {},
       [](sim::BoardConfig &B) { B.Faults.SmbusBusyUntilNs = 2'000'000; },
       EFI_SUCCESS,
       true,
       true},
      {"stale status bits are cleared first",
       {},
       [](sim::BoardConfig &B) { B.Faults.SmbusStaleStatus = 0xBE; },
       EFI_SUCCESS,
       true,
       true},
      {"forced status",
       {},
       [](sim::BoardConfig &B) { B.Pei.SmbusExecuteStatus = EFI_DEVICE_ERROR; },
       EFI_DEVICE_ERROR,
       false},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Config = sim::DefaultBoard();
    C.Prepare(Config);
    // Differs from the 0x01 that the cases write, so an untouched register can be told from a
    // written one.
    Config.Mcu.PowerOn[0x20] = 0x77;
    BootedBoard Board = MakeBoard(Config);
    // Two bytes, so that the length 2 case has a full buffer behind it.
    uint8_t Bytes[2] = {0x01, 0x02};
    EXPECT_EQ(Execute(Board, C.Call, Bytes), C.Expected);
    // At most one transaction per call: a failed one is not retried.
    EXPECT_EQ(BusTransactions(*Board.Machine), C.ReachesBus ? 1u : 0u);
    EXPECT_EQ(Board.Machine->GetMcu().Registers()[0x20], C.Written ? 0x01 : 0x77);
    std::vector<sim::IoLogEntry> Calls = PeiCalls(*Board.Machine, "Execute");
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Details["status"], hostpei::EfiStatusName(C.Expected));
    // Whatever happened, the driver gives its own claim back and leaves another agent's
    // alone, and waits no longer than its two bounded polls.
    EXPECT_EQ(Board.Machine->SmbusHost().Peek(0) & 0x40, Config.Faults.SmbusInUse ? 0x40 : 0);
    // The sum is 20,011: two accesses to find the controller's base, 10,000 for each poll and nine
    // for the rest. A plain write takes 299.
    EXPECT_LE(Board.Machine->Count().PortAccesses, 2u + 10'000 + 6 + 10'000 + 3);
  }
}

}  // namespace
