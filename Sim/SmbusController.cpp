// The chipset's SMBus host controller: I/O registers at the base in its PCI function's
// register 0x20, a transaction started by the start bit of host control, and a busy bit that
// stays set for the transaction's bus time.
#include <limits>

#include "Sim/Machine.h"
#include "Sim/Smbus.h"

namespace sim {

using namespace smbus_reg;

namespace {
constexpr uint8_t kPciCommand = 0x04;
constexpr uint8_t kPciCommandIoEnable = 0x01;
constexpr uint8_t kPciIoBase = 0x20;
constexpr uint8_t kPciIoSpaceFlag = 0x01;
constexpr uint8_t kPciHostConfig = 0x40;
constexpr uint8_t kPciHostEnable = 0x01;
}  // namespace

SmbusController::SmbusController(Machine &Owner, const BoardConfig &Board)
    : Owner_(Owner),
      Config_(Board.SmbusController),
      NeverCompletes_(Board.Faults.ControllerNeverCompletes),
      Completion_(Board.Faults.Completion) {
  // What another agent left behind: its event bits, its claim, its transaction still running.
  Status_ = static_cast<uint8_t>((Board.Faults.SmbusStaleStatus & kStatusWriteOneToClear) |
                                 (Board.Faults.SmbusInUse ? kStatusInUse : 0));
  if (Board.Faults.SmbusBusyUntilNs != 0) {
    Running_ = true;
    Foreign_ = true;
    // Timed from power-on; a time past the end of the clock is a transaction that never ends.
    const uint64_t PowerOn = Owner.PowerOnNs();
    const uint64_t Until = Board.Faults.SmbusBusyUntilNs;
    DoneAtNs_ = Until > std::numeric_limits<uint64_t>::max() - PowerOn
                    ? std::numeric_limits<uint64_t>::max()
                    : PowerOn + Until;
    DoneStatus_ = kStatusInterrupt;
  }
}

bool SmbusController::Decoding() const {
  const PciConfigSpace &Pci = Owner_.Pci();
  if (!Config_.Present || !Pci.Present(Config_.Bus, Config_.Device, Config_.Function)) {
    return false;
  }
  const uint32_t Command = Pci.Read(Config_.Bus, Config_.Device, Config_.Function, kPciCommand, 8);
  const uint32_t HostConfig =
      Pci.Read(Config_.Bus, Config_.Device, Config_.Function, kPciHostConfig, 8);
  const uint32_t Bar = Pci.Read(Config_.Bus, Config_.Device, Config_.Function, kPciIoBase, 32);
  return (Command & kPciCommandIoEnable) != 0 && (HostConfig & kPciHostEnable) != 0 &&
         (Bar & kPciIoSpaceFlag) != 0 && Base() != 0 && Pci.ForwardsIo(Config_.Bus, Base());
}

uint16_t SmbusController::Base() const {
  const uint32_t Bar =
      Owner_.Pci().Read(Config_.Bus, Config_.Device, Config_.Function, kPciIoBase, 32);
  return static_cast<uint16_t>(Bar & ~static_cast<uint32_t>(Config_.IoSize - 1));
}

// One look at the PCI state for the whole access: the machine asks this on every port access
// that no fixed device claims, polls included.
bool SmbusController::DecodesRange(uint16_t Port, unsigned Count) const {
  if (!Decoding()) {
    return false;
  }
  const uint32_t First = Base();
  return Port >= First && Port + Count <= First + Config_.IoSize;
}

bool SmbusController::Busy() const {
  return Running_ && Owner_.NowNs() < DoneAtNs_;
}

void SmbusController::Settle() {
  if (Running_ && Owner_.NowNs() >= DoneAtNs_) {
    Running_ = false;
    Foreign_ = false;
    Status_ |= DoneStatus_;
    if (LoadData_) {
      Data0_ = ReadData0_;
      Data1_ = ReadData1_;
      LoadData_ = false;
    }
  }
}

uint8_t SmbusController::Peek(uint8_t Offset) const {
  switch (Offset) {
    case kHostStatus:
      return static_cast<uint8_t>(Status_ | (Busy() ? kStatusBusy : 0));
    case kHostControl:
      return static_cast<uint8_t>(Control_ & ~kControlStart);
    case kHostCommand:
      return Command_;
    case kTransmitSlaveAddress:
      return SlaveAddress_;
    case kHostData0:
      return Data0_;
    case kHostData1:
      return Data1_;
    case kAuxControl:
      return AuxControl_;
    default:
      return 0;  // registers this model does not implement read as 0
  }
}

uint8_t SmbusController::In(uint16_t Port) {
  Settle();
  const uint8_t Offset = static_cast<uint8_t>(Port - Base());
  const uint8_t Value = Peek(Offset);
  if (Offset == kHostStatus) {
    // The read that finds "in use" clear returns it clear and claims the controller.
    Status_ |= kStatusInUse;
  }
  return Value;
}

void SmbusController::Out(uint16_t Port, uint8_t Value) {
  Settle();
  switch (static_cast<uint8_t>(Port - Base())) {
    case kHostStatus:
      Status_ &= static_cast<uint8_t>(~(Value & kStatusWriteOneToClear));
      break;
    case kHostControl:
      Control_ = static_cast<uint8_t>(Value & ~kControlStart);
      if ((Value & kControlKill) != 0 && Running_) {
        Running_ = false;  // the transaction is abandoned: no data, the failed bit
        Foreign_ = false;
        LoadData_ = false;
        Status_ |= kStatusFailed;
      }
      if ((Value & kControlStart) != 0) {
        Start(Value);
      }
      break;
    case kHostCommand:
      Command_ = Value;
      break;
    case kTransmitSlaveAddress:
      SlaveAddress_ = Value;
      break;
    case kHostData0:
      Data0_ = Value;
      break;
    case kHostData1:
      Data1_ = Value;
      break;
    case kAuxControl:
      AuxControl_ = Value;
      break;
    default:
      break;
  }
}

void SmbusController::Start(uint8_t Control) {
  Counts_.Starts++;
  if (Running_) {
    Counts_.IgnoredStarts++;
    Counts_.IgnoredForeign += Foreign_ ? 1 : 0;
    Owner_.RecordFault("smbus host: start written while a transaction is running (ignored)");
    return;
  }
  const unsigned Code = (Control & kControlProtocolMask) >> 2;
  if (Code > static_cast<unsigned>(SmbusProtocol::WordData)) {
    Status_ |= kStatusFailed;  // block and process-call protocols are not modelled
    Counts_.RefusedStarts++;
    Owner_.RecordFault("smbus host: protocol code " + std::to_string(Code) + " not modelled");
    return;
  }
  Running_ = true;
  if (NeverCompletes_) {
    DoneAtNs_ = std::numeric_limits<uint64_t>::max();
    return;
  }
  if (Completion_ == SmbusCompletion::FailedOnly) {
    Running_ = false;
    Status_ |= kStatusFailed;  // refused at the start: nothing goes out on the bus
    Counts_.RefusedStarts++;
    return;
  }
  const auto Protocol = static_cast<SmbusProtocol>(Code);
  const bool Read = (SlaveAddress_ & 1) != 0;
  // A send byte carries the host command register as its data byte.
  uint8_t Data[2] = {Protocol == SmbusProtocol::Byte ? Command_ : Data0_, Data1_};
  const SmbusResult Result =
      Owner_.Smbus().Transfer(static_cast<uint8_t>(SlaveAddress_ >> 1), Command_, Protocol, Read,
                              std::span<uint8_t>(Data, 2));
  DoneAtNs_ = Owner_.NowNs() + Result.BusTimeNs;
  switch (Result.Outcome) {
    case SmbusOutcome::Ok:
      DoneStatus_ = kStatusInterrupt;
      break;
    case SmbusOutcome::NoAcknowledge:
      DoneStatus_ = kStatusDeviceError;
      break;
    case SmbusOutcome::BusError:
      DoneStatus_ = kStatusBusError;
      break;
  }
  if (Completion_ == SmbusCompletion::ByteDoneOnly) {
    DoneStatus_ = kStatusByteDone;  // the bytes moved, but the end is never reported
  }
  LoadData_ = Read && Result.Ok() && Protocol != SmbusProtocol::Quick;
  ReadData0_ = Data[0];
  ReadData1_ = Protocol == SmbusProtocol::WordData ? Data[1] : Data1_;
}

}  // namespace sim
