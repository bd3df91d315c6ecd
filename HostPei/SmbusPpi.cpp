/*
 * Implements the SMBus PPI on top of the simulated host controller. Execute records the call's
 * arguments and passes them to Run, which applies a status forced by the board or checks the
 * arguments, and then lets DriveController carry out the transfer through the controller's I/O
 * registers. All three add to one JSON object, which Execute logs with the final status. The
 * controller is shared with modules that drive it directly, so DriveController has to claim it
 * before use and release it afterwards.
 */
#include "HostPei/SmbusPpi.h"

#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "HostPei/StatusName.h"

namespace hostpei {
namespace {

// Length is the exact count a caller must pass, not a maximum; Read becomes the low bit of the
// slave address byte.
struct BusOperation {
  sim::SmbusProtocol Protocol;
  bool Read;
  UINTN Length;  // bytes the operation moves
};

// The operations the simulated bus carries; block transfers and process calls are refused.
std::optional<BusOperation> ToBusOperation(EFI_SMBUS_OPERATION Operation) {
  switch (Operation) {
    case EfiSmbusQuickRead:
      return BusOperation{sim::SmbusProtocol::Quick, true, 0};
    case EfiSmbusQuickWrite:
      return BusOperation{sim::SmbusProtocol::Quick, false, 0};
    case EfiSmbusReceiveByte:
      return BusOperation{sim::SmbusProtocol::Byte, true, 1};
    case EfiSmbusSendByte:
      return BusOperation{sim::SmbusProtocol::Byte, false, 1};
    case EfiSmbusReadByte:
      return BusOperation{sim::SmbusProtocol::ByteData, true, 1};
    case EfiSmbusWriteByte:
      return BusOperation{sim::SmbusProtocol::ByteData, false, 1};
    case EfiSmbusReadWord:
      return BusOperation{sim::SmbusProtocol::WordData, true, 2};
    case EfiSmbusWriteWord:
      return BusOperation{sim::SmbusProtocol::WordData, false, 2};
    default:
      // Run turns the empty result into EFI_UNSUPPORTED before touching the controller.
      return std::nullopt;
  }
}

// The enumerator's value is the index, so the names must stay in the order of EFI_SMBUS_OPERATION.
// A value past the table is logged as its number, 12 as "12".
std::string OperationName(EFI_SMBUS_OPERATION Operation) {
  static constexpr const char *kNames[] = {
      "QuickRead", "QuickWrite", "ReceiveByte", "SendByte",   "ReadByte",    "WriteByte",
      "ReadWord",  "WriteWord",  "ReadBlock",   "WriteBlock", "ProcessCall", "BWBRProcessCall"};
  auto Index = static_cast<unsigned>(Operation);
  return Index < std::size(kNames) ? kNames[Index] : std::to_string(Index);
}

// The platform's SMBus driver: it runs each operation on the chipset's host controller
// through the controller's I/O registers, as a platform SMBus PEIM does, so that it shares the
// controller and its bus with a module that drives the controller directly.
constexpr unsigned kDriverPolls = kSmbusDriverPolls;

constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint8_t kPciIoBase = 0x20;
constexpr uint8_t kEndOfTransaction = 0x1E;  // interrupt, device error, bus error, failed
// kEndOfTransaction without the interrupt bit, 0x1E less 0x02: a transaction that ends with the
// interrupt bit alone has succeeded.
constexpr uint8_t kErrors = 0x1C;

// The controller's accesses are the service's, not the module's: each is logged with
// "service": "Execute".
class ServiceAccesses {
 public:
  explicit ServiceAccesses(sim::Machine &Machine) : Machine_(Machine) {
    Machine_.SetAccessService("Execute");
  }
  // Clearing the tag in the destructor covers every return of DriveController and an exception
  // thrown during an access, so later accesses by the module are not logged as the service's.
  ~ServiceAccesses() { Machine_.SetAccessService(""); }
  ServiceAccesses(const ServiceAccesses &) = delete;
  ServiceAccesses &operator=(const ServiceAccesses &) = delete;

 private:
  sim::Machine &Machine_;
};

// Finds the controller's I/O base, claims the controller, loads its registers, starts the
// transaction, polls for its end and releases the claim. Data must hold exactly Bus.Length bytes,
// which Run ensures: its size sets how many data registers are moved.
EFI_STATUS DriveController(sim::Machine &Machine, uint8_t Address, uint8_t Command,
                           const BusOperation &Bus, std::span<uint8_t> Data,
                           nlohmann::json &Details) {
  using namespace sim::smbus_reg;
  ServiceAccesses Tagged(Machine);
  // The platform knows which function its controller is and reads the base it programmed.
  const sim::SmbusControllerConfig &Where = Machine.Board().SmbusController;
  // Selects a configuration register: enable bit, bus, device, function, offset. Bus 0, device 31,
  // function 3 would give 0x8000FB20.
  Machine.Out(kPciAddressPort,
              0x80000000u | Where.Bus << 16 | Where.Device << 11 | Where.Function << 8 | kPciIoBase,
              32);
  const uint32_t Bar = Machine.In(kPciDataPort, 32);
  // Drops the flag bits below the window size, which must be a power of two: with IoSize 32,
  // 0xEFA1 gives 0xEFA0.
  const auto Base = static_cast<uint16_t>(Bar & ~static_cast<uint32_t>(Where.IoSize - 1));
  // All ones is what a read of an absent function returns, a clear bit 0 means the register does
  // not describe I/O space, and base 0 means no address was assigned.
  if (Bar == 0xFFFFFFFFu || (Bar & 1) == 0 || Base == 0) {
    Details["outcome"] = "no_controller";
    return EFI_DEVICE_ERROR;
  }
  const auto In = [&](uint8_t Offset) {
    return static_cast<uint8_t>(Machine.In(static_cast<uint16_t>(Base + Offset), 8));
  };
  const auto Out = [&](uint8_t Offset, uint8_t Value) {
    Machine.Out(static_cast<uint16_t>(Base + Offset), Value, 8);
  };

  // Claim the controller: the status read that finds in-use clear takes it; then wait for a
  // transaction still on the bus (another user's) to end.
  bool Owned = false;
  // Owned has to be remembered across polls, because the read that takes the claim also sets
  // in-use for the reads after it. For example, in-use and busy, then busy alone (claimed), then
  // in-use alone ends the loop with the controller ours and idle. Both waits share one limit of
  // kDriverPolls reads.
  uint8_t Status = 0;
  for (unsigned Poll = 0; Poll < kDriverPolls; Poll++) {
    Status = In(kHostStatus);
    Owned = Owned || (Status & kStatusInUse) == 0;
    if (Owned && (Status & kStatusBusy) == 0) {
      break;
    }
  }
  if (!Owned || (Status & kStatusBusy) != 0) {
    if (Owned) {
      // Writing the in-use bit releases the claim, so this is done only when the claim is ours;
      // otherwise it would free the controller under its current user.
      Out(kHostStatus, kStatusInUse);
    }
    Details["outcome"] = Owned ? "busy" : "in_use";
    return EFI_TIMEOUT;
  }

  // In-use is left out of the mask because writing it would give up the claim just taken. An old
  // event bit left set would end the completion poll below at once.
  Out(kHostStatus, kStatusWriteOneToClear & ~kStatusInUse);  // events an earlier user left
  if (Bus.Protocol == sim::SmbusProtocol::Byte && !Bus.Read) {
    Out(kHostCommand, Data[0]);  // a send byte's data goes in the command register
  } else if (Bus.Protocol == sim::SmbusProtocol::ByteData ||
             Bus.Protocol == sim::SmbusProtocol::WordData) {
    Out(kHostCommand, Command);
  }
  // The 7-bit address moves up one and the direction goes into bit 0: address 0x50 becomes 0xA1
  // for a read and 0xA0 for a write.
  Out(kTransmitSlaveAddress, static_cast<uint8_t>(Address << 1 | (Bus.Read ? 1 : 0)));
  // Send byte is excluded since its data is already in the command register. A word goes low byte
  // first, Data[0] to kHostData0 and Data[1] to the register after it.
  if (!Bus.Read && Bus.Protocol != sim::SmbusProtocol::Byte) {
    for (size_t Index = 0; Index < Data.size(); Index++) {
      Out(static_cast<uint8_t>(kHostData0 + Index), Data[Index]);
    }
  }
  // Must come last: the start bit launches the transaction with whatever the address, command and
  // data registers hold.
  Out(kHostControl, static_cast<uint8_t>(static_cast<uint8_t>(Bus.Protocol) << 2 | kControlStart));

  for (unsigned Poll = 0; Poll < kDriverPolls; Poll++) {
    Status = In(kHostStatus);
    if ((Status & kEndOfTransaction) != 0) {
      break;
    }
  }
  EFI_STATUS Result = EFI_SUCCESS;
  if ((Status & kEndOfTransaction) == 0) {
    // The second write takes the kill bit away again, so that it does not stay set for the next
    // transaction.
    Out(kHostControl, kControlKill);  // abandon it, so the next user finds the bus free
    Out(kHostControl, 0);
    Details["outcome"] = "timeout";
    Result = EFI_TIMEOUT;
  } else if ((Status & kErrors) != 0) {
    // The device error is tested first, so it names the outcome when several error bits are set.
    Details["outcome"] = (Status & kStatusDeviceError) != 0 ? "no_ack"
                         : (Status & kStatusBusError) != 0  ? "bus_error"
                                                            : "failed";
    Result = EFI_DEVICE_ERROR;
  } else {
    Details["outcome"] = "ok";
    if (Bus.Read) {
      // The data registers are read while the claim is still held, before another user can
      // overwrite them. On an error or timeout the caller's buffer is left unchanged.
      for (size_t Index = 0; Index < Data.size(); Index++) {
        Data[Index] = In(static_cast<uint8_t>(kHostData0 + Index));
      }
    }
  }
  // Success, error and timeout all pass here; the early returns above either never held the claim
  // or released it themselves.
  Out(kHostStatus, kStatusWriteOneToClear);  // every event bit, and the claim released
  return Result;
}

EFI_STATUS Run(sim::Machine &Machine, uint8_t Address, EFI_SMBUS_DEVICE_COMMAND Command,
               EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, VOID *Buffer,
               nlohmann::json &Details) {
  const sim::BoardConfig &Board = Machine.Board();
  // A forced status comes before any check of the arguments and causes no bus traffic; even a
  // forced EFI_SUCCESS on a read leaves Buffer unfilled.
  if (Board.Pei.SmbusExecuteStatus) {
    Details["forced"] = true;
    return *Board.Pei.SmbusExecuteStatus;
  }
  std::optional<BusOperation> Bus = ToBusOperation(Operation);
  if (!Bus || PecCheck) {
    return EFI_UNSUPPORTED;
  }
  // Length must be given even for quick operations, where it has to be 0 and Buffer may be null.
  // Command is limited to 0xFF because it is cut to the controller's 8-bit register below.
  if (Length == nullptr || *Length != Bus->Length || (Bus->Length != 0 && Buffer == nullptr) ||
      Command > 0xFF) {
    return EFI_INVALID_PARAMETER;
  }
  std::span<uint8_t> Data(static_cast<uint8_t *>(Buffer), Bus->Length);
  const EFI_STATUS Status =
      DriveController(Machine, Address, static_cast<uint8_t>(Command), *Bus, Data, Details);
  if (Status == EFI_SUCCESS && Bus->Read && Bus->Length != 0) {
    // The low byte comes first: 0x34, 0x12 is logged as 0x1234. The width is two digits per byte,
    // so a byte 0x05 appears as 0x05.
    uint32_t Value = Data[0] | (Bus->Length == 2 ? Data[1] << 8 : 0);
    Details["data"] = fmt::format("0x{:0{}X}", Value, Bus->Length * 2);
  }
  return Status;
}

EFI_STATUS EFIAPI Execute(const EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                          EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                          BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
  // The cast relies on This being the Ppi inside a SmbusPpi set up by InitSmbusPpi; a copied
  // interface structure would not lead to the Machine pointer.
  auto *Self = reinterpret_cast<const SmbusPpi *>(This);
  uint8_t Address = static_cast<uint8_t>(SlaveAddress.SmbusDeviceAddress);
  nlohmann::json Details = {{"address", fmt::format("0x{:02X}", Address)},
                            {"command", fmt::format("0x{:02X}", Command)},
                            {"operation", OperationName(Operation)},
                            {"pec", PecCheck != FALSE}};
  if (Length != nullptr) {
    Details["length"] = *Length;
    // The bytes a write hands over, as the caller gave them.
    std::optional<BusOperation> Bus = ToBusOperation(Operation);
    // Buffer is read only when the length is the one the operation needs. A write byte with a
    // length of 4 is logged without data, and Run then rejects it unless the board forces a
    // status.
    if (Bus && !Bus->Read && Buffer != nullptr && *Length == Bus->Length && Bus->Length != 0) {
      const auto *Bytes = static_cast<const uint8_t *>(Buffer);
      uint32_t Value = Bytes[0] | (Bus->Length == 2 ? Bytes[1] << 8 : 0);
      Details["data"] = fmt::format("0x{:0{}X}", Value, Bus->Length * 2);
    }
  }
  EFI_STATUS Status =
      Run(*Self->Machine, Address, Command, Operation, PecCheck, Length, Buffer, Details);
  Details["status"] = EfiStatusName(Status);
  // Logged once Run is done, so this entry can carry the outcome, the data read and the status.
  Self->Machine->LogPei("Execute", std::move(Details));
  return Status;
}

EFI_STATUS EFIAPI Refuse(const EFI_PEI_SMBUS2_PPI *This, const char *Service) {
  auto *Self = reinterpret_cast<const SmbusPpi *>(This);
  Self->Machine->LogPei(Service, {{"status", EfiStatusName(EFI_UNSUPPORTED)}});
  return EFI_UNSUPPORTED;
}

// The variable arguments of the three refused services are not read; This is enough to log the
// call.
EFI_STATUS EFIAPI ArpDevice(const EFI_PEI_SMBUS2_PPI *This, ...) {
  return Refuse(This, "ArpDevice");
}
EFI_STATUS EFIAPI GetArpMap(const EFI_PEI_SMBUS2_PPI *This, ...) {
  return Refuse(This, "GetArpMap");
}
EFI_STATUS EFIAPI Notify(const EFI_PEI_SMBUS2_PPI *This, ...) {
  return Refuse(This, "Notify");
}

}  // namespace

void InitSmbusPpi(SmbusPpi &Out, sim::Machine &Machine) {
  Out.Ppi.Execute = Execute;
  Out.Ppi.ArpDevice = ArpDevice;
  Out.Ppi.GetArpMap = GetArpMap;
  Out.Ppi.Notify = Notify;
  Out.Ppi.Identifier = EFI_PEI_SMBUS2_PPI_GUID;
  // Only the address is kept, so the machine must outlive the PPI.
  Out.Machine = &Machine;
}

}  // namespace hostpei
