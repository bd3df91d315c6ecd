#include "HostPei/SmbusPpi.h"

#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "HostPei/StatusName.h"

namespace hostpei {
namespace {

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
      return std::nullopt;
  }
}

std::string OperationName(EFI_SMBUS_OPERATION Operation) {
  static constexpr const char *kNames[] = {
      "QuickRead", "QuickWrite", "ReceiveByte", "SendByte",   "ReadByte",    "WriteByte",
      "ReadWord",  "WriteWord",  "ReadBlock",   "WriteBlock", "ProcessCall", "BWBRProcessCall"};
  auto Index = static_cast<unsigned>(Operation);
  return Index < std::size(kNames) ? kNames[Index] : std::to_string(Index);
}

EFI_STATUS Run(sim::Machine &Machine, uint8_t Address, EFI_SMBUS_DEVICE_COMMAND Command,
               EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, VOID *Buffer,
               nlohmann::json &Details) {
  const sim::BoardConfig &Board = Machine.Board();
  if (Board.Pei.SmbusExecuteStatus) {
    Details["forced"] = true;
    return *Board.Pei.SmbusExecuteStatus;
  }
  std::optional<BusOperation> Bus = ToBusOperation(Operation);
  if (!Bus || PecCheck) {
    return EFI_UNSUPPORTED;
  }
  if (Length == nullptr || *Length != Bus->Length || (Bus->Length != 0 && Buffer == nullptr) ||
      Command > 0xFF) {
    return EFI_INVALID_PARAMETER;
  }
  // The service drives the same controller a module would: a controller that never ends a
  // transfer costs the driver its own timeout, and a bus fault is a device error to it.
  if (Board.Faults.ControllerNeverCompletes) {
    return EFI_TIMEOUT;
  }
  if (Board.Faults.BusError) {
    return EFI_DEVICE_ERROR;
  }
  std::span<uint8_t> Data(static_cast<uint8_t *>(Buffer), Bus->Length);
  sim::SmbusResult Result = Machine.Smbus().Transfer(Address, static_cast<uint8_t>(Command),
                                                     Bus->Protocol, Bus->Read, Data);
  Machine.Advance(Result.BusTimeNs);
  Details["outcome"] = sim::SmbusOutcomeName(Result.Outcome);
  if (!Result.Ok()) {
    return EFI_DEVICE_ERROR;
  }
  if (Bus->Read && Bus->Length != 0) {
    uint32_t Value = Data[0] | (Bus->Length == 2 ? Data[1] << 8 : 0);
    Details["data"] = fmt::format("0x{:0{}X}", Value, Bus->Length * 2);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Execute(const EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                          EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                          BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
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
    if (Bus && !Bus->Read && Buffer != nullptr && *Length == Bus->Length && Bus->Length != 0) {
      const auto *Bytes = static_cast<const uint8_t *>(Buffer);
      uint32_t Value = Bytes[0] | (Bus->Length == 2 ? Bytes[1] << 8 : 0);
      Details["data"] = fmt::format("0x{:0{}X}", Value, Bus->Length * 2);
    }
  }
  EFI_STATUS Status =
      Run(*Self->Machine, Address, Command, Operation, PecCheck, Length, Buffer, Details);
  Details["status"] = EfiStatusName(Status);
  Self->Machine->LogPei("Execute", std::move(Details));
  return Status;
}

EFI_STATUS EFIAPI Refuse(const EFI_PEI_SMBUS2_PPI *This, const char *Service) {
  auto *Self = reinterpret_cast<const SmbusPpi *>(This);
  Self->Machine->LogPei(Service, {{"status", EfiStatusName(EFI_UNSUPPORTED)}});
  return EFI_UNSUPPORTED;
}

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
  Out.Machine = &Machine;
}

}  // namespace hostpei
