// The SMBus and the devices on it: the MCU and the DDR4 SPD EEPROMs.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Sim/IoLog.h"
#include "Sim/Machine.h"
#include "Sim/Smbus.h"

namespace sim {

namespace {

// EE1004 set-page-address: a write to 0x36 selects page 0, to 0x37 page 1, whatever the
// bytes; both are bus-wide, acknowledged by the EEPROMs on the bus (so not at all on a bus
// without one), and reads of them are not acknowledged.
constexpr uint8_t kSetPage0 = 0x36;
constexpr uint8_t kSetPage1 = 0x37;

constexpr uint64_t kBitNs = 10'000;  // 100 kHz

size_t DataBytes(SmbusProtocol Protocol) {
  switch (Protocol) {
    case SmbusProtocol::Quick:
      return 0;
    case SmbusProtocol::Byte:
    case SmbusProtocol::ByteData:
      return 1;
    case SmbusProtocol::WordData:
      return 2;
  }
  return 0;
}

bool HasCommand(SmbusProtocol Protocol) {
  return Protocol == SmbusProtocol::ByteData || Protocol == SmbusProtocol::WordData;
}

// A DDR4 SPD EEPROM: 512 bytes, of which the bus-wide page select shows 256.
class SpdEeprom : public SmbusDevice {
 public:
  SpdEeprom(const SpdConfig &Config, const uint8_t &Page)
      : Address_(Config.Address), Bytes_(Config.Bytes), Page_(Page) {
    Bytes_.resize(512, 0);
  }
  std::string Name() const override { return "spd"; }
  bool Answers(uint8_t Address7) const override { return Address7 == Address_; }
  bool Write(uint8_t, SmbusProtocol Protocol, uint8_t Command,
             std::span<const uint8_t> Data) override {
    if (Protocol == SmbusProtocol::Byte) {
      Pointer_ = Data.empty() ? 0 : Data[0];
      return true;
    }
    for (size_t Index = 0; Index < Data.size(); Index++) {
      Bytes_[Offset(static_cast<uint8_t>(Command + Index))] = Data[Index];
    }
    return true;
  }
  bool Read(uint8_t, SmbusProtocol Protocol, uint8_t Command, std::span<uint8_t> Data) override {
    const uint8_t Start = Protocol == SmbusProtocol::Byte ? Pointer_ : Command;
    for (size_t Index = 0; Index < Data.size(); Index++) {
      Data[Index] = Bytes_[Offset(static_cast<uint8_t>(Start + Index))];
    }
    if (Protocol == SmbusProtocol::Byte) {
      Pointer_++;
    }
    return true;
  }

 private:
  size_t Offset(uint8_t InPage) const { return Page_ * 256u + InPage; }
  uint8_t Address_;
  std::vector<uint8_t> Bytes_;
  const uint8_t &Page_;
  uint8_t Pointer_ = 0;
};

}  // namespace

const char *SmbusProtocolName(SmbusProtocol Protocol) {
  switch (Protocol) {
    case SmbusProtocol::Quick:
      return "quick";
    case SmbusProtocol::Byte:
      return "byte";
    case SmbusProtocol::ByteData:
      return "byte_data";
    case SmbusProtocol::WordData:
      return "word_data";
  }
  return "unknown";
}

const char *SmbusOutcomeName(SmbusOutcome Outcome) {
  switch (Outcome) {
    case SmbusOutcome::Ok:
      return "ok";
    case SmbusOutcome::NoAcknowledge:
      return "no_ack";
    case SmbusOutcome::BusError:
      return "bus_error";
  }
  return "unknown";
}

uint64_t SmbusBusTimeNs(SmbusProtocol Protocol, bool Read, bool Acknowledged) {
  constexpr uint64_t kStart = 1, kByte = 9, kStop = 1;  // a byte is 8 bits plus acknowledge
  if (!Acknowledged) {
    return (kStart + kByte + kStop) * kBitNs;
  }
  uint64_t Bits = kStart + kByte;  // address
  if (HasCommand(Protocol)) {
    Bits += kByte;
    if (Read) {
      Bits += kStart + kByte;  // repeated start and the address again, read direction
    }
  }
  Bits += kByte * DataBytes(Protocol) + kStop;
  return Bits * kBitNs;
}

Mcu::Mcu(Machine &Owner, const McuConfig &Config)
    : Owner_(Owner),
      Address_(Config.Address),
      PowerOn_(Config.PowerOn),
      Registers_(Config.PowerOn),
      NoAckRegisters_(Config.NoAckRegisters),
      ReadOnlyRegisters_(Config.ReadOnlyRegisters),
      BusErrorRegisters_(Config.BusErrorRegisters) {}

namespace {
bool Listed(const std::vector<uint8_t> &Registers, uint8_t Register) {
  return std::find(Registers.begin(), Registers.end(), Register) != Registers.end();
}
}  // namespace

bool Mcu::Refuses(SmbusProtocol Protocol, uint8_t Command) const {
  return HasCommand(Protocol) && Listed(NoAckRegisters_, Command);
}

bool Mcu::BusErrorOn(SmbusProtocol Protocol, uint8_t Command) const {
  return HasCommand(Protocol) && Listed(BusErrorRegisters_, Command);
}

bool Mcu::Write(uint8_t, SmbusProtocol Protocol, uint8_t Command, std::span<const uint8_t> Data) {
  if (Refuses(Protocol, Command)) {
    return false;
  }
  if (Protocol == SmbusProtocol::Byte) {
    Pointer_ = Data.empty() ? 0 : Data[0];
    return true;
  }
  for (size_t Index = 0; Index < Data.size(); Index++) {
    const uint8_t Register = static_cast<uint8_t>(Command + Index);
    if (Listed(ReadOnlyRegisters_, Register)) {
      KeptWrites_++;
      continue;
    }
    Registers_[Register] = Data[Index];
    if (Writes_.size() < kWritesKept) {
      Writes_.push_back({Register, Data[Index], Owner_.NowNs()});
    }
  }
  return true;
}

bool Mcu::Read(uint8_t, SmbusProtocol Protocol, uint8_t Command, std::span<uint8_t> Data) {
  if (Refuses(Protocol, Command)) {
    return false;
  }
  const uint8_t Start = Protocol == SmbusProtocol::Byte ? Pointer_ : Command;
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = Registers_[static_cast<uint8_t>(Start + Index)];
  }
  if (Protocol == SmbusProtocol::Byte) {
    Pointer_++;
  }
  return true;
}

SmbusBus::SmbusBus(Machine &Owner, const BoardConfig &Board)
    : Owner_(Owner), NoAcknowledge_(Board.Faults.NoAcknowledge), BusError_(Board.Faults.BusError) {
  auto TheMcu = std::make_unique<Mcu>(Owner, Board.Mcu);
  Mcu_ = TheMcu.get();
  Devices_.push_back(std::move(TheMcu));
  for (const SpdConfig &Spd : Board.Spd) {
    Devices_.push_back(std::make_unique<SpdEeprom>(Spd, SpdPage_));
  }
  HasSpd_ = !Board.Spd.empty();
}

SmbusResult SmbusBus::Transfer(uint8_t Address7, uint8_t Command, SmbusProtocol Protocol, bool Read,
                               std::span<uint8_t> Data) {
  Address7 &= 0x7F;
  Owner_.MutableCount().SmbusTransactions++;
  const size_t Size = std::min(Data.size(), DataBytes(Protocol));
  const std::span<uint8_t> Bytes = Data.first(Size);

  SmbusOutcome Outcome = SmbusOutcome::NoAcknowledge;
  std::string DeviceName = "none";
  bool AddressAnswered = false;  // a device acknowledged its address, whatever came after
  const bool Refused =
      std::find(NoAcknowledge_.begin(), NoAcknowledge_.end(), Address7) != NoAcknowledge_.end();
  if (BusError_) {
    Outcome = SmbusOutcome::BusError;
  } else if (Refused) {
    Outcome = SmbusOutcome::NoAcknowledge;
  } else if ((Address7 == kSetPage0 || Address7 == kSetPage1) && HasSpd_) {
    // The EEPROMs themselves answer the page select: on a bus without one, nobody does.
    DeviceName = "spd_page";
    if (!Read) {
      SpdPage_ = Address7 == kSetPage1 ? 1 : 0;
      Outcome = SmbusOutcome::Ok;
    }
  } else {
    for (const auto &Device : Devices_) {
      if (Device->Answers(Address7)) {
        DeviceName = Device->Name();
        AddressAnswered = true;
        if (Device.get() == Mcu_ && Mcu_->BusErrorOn(Protocol, Command)) {
          Outcome = SmbusOutcome::BusError;
          break;
        }
        const bool Acked = Read ? Device->Read(Address7, Protocol, Command, Bytes)
                                : Device->Write(Address7, Protocol, Command, Bytes);
        Outcome = Acked ? SmbusOutcome::Ok : SmbusOutcome::NoAcknowledge;
        break;
      }
    }
  }
  if (Read && Outcome != SmbusOutcome::Ok) {
    std::fill(Bytes.begin(), Bytes.end(), 0xFF);  // nobody drives the bus: it floats high
  }

  uint64_t Value = 0;
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Value |= static_cast<uint64_t>(Bytes[Index]) << (8 * Index);
  }
  IoLogEntry Entry{.Space = "smbus",
                   .Op = Read ? "r" : "w",
                   .Width = static_cast<unsigned>(Size * 8),
                   .Address = Address7,
                   .Value = Value,
                   .Device = DeviceName};
  Entry.Details = {
      {"protocol", SmbusProtocolName(Protocol)},
      {"command",
       HasCommand(Protocol) ? nlohmann::json(fmt::format("0x{:02X}", Command)) : nullptr},
      {"ack", Outcome == SmbusOutcome::Ok},
      {"outcome", SmbusOutcomeName(Outcome)}};
  Owner_.AppendLog(std::move(Entry));
  // A device that took its address and refused the byte after it (a command it does not take)
  // ends the transaction there: start, address, that byte, stop.
  // A bus error on one of the MCU's registers comes at the same point: after the command byte.
  const bool RefusedAfterAddress =
      AddressAnswered && Outcome != SmbusOutcome::Ok &&
      (HasCommand(Protocol) || (Protocol == SmbusProtocol::Byte && !Read));
  const uint64_t BusTimeNs = RefusedAfterAddress
                                 ? SmbusBusTimeNs(SmbusProtocol::Byte, false, true)
                                 : SmbusBusTimeNs(Protocol, Read, Outcome == SmbusOutcome::Ok);
  if (KeepTransactions_) {
    SmbusTransaction Kept{.StartNs = Owner_.NowNs(),
                          .BusTimeNs = BusTimeNs,
                          .Address7 = Address7,
                          .Read = Read,
                          .Protocol = Protocol,
                          .Command = Command,
                          .DataBytes = static_cast<uint8_t>(Size),
                          .Outcome = Outcome};
    std::copy(Bytes.begin(), Bytes.end(), Kept.Data.begin());
    // Every byte the host sends is acknowledged once the address is; an address nobody takes
    // and a bus error end the transaction at the address byte, a refused command after it.
    if (RefusedAfterAddress) {
      Kept.Acknowledged = 1;
    } else if (Outcome == SmbusOutcome::Ok) {
      Kept.Acknowledged = static_cast<uint8_t>(1 + (HasCommand(Protocol) ? 1 + (Read ? 1 : 0) : 0) +
                                               (Read ? 0 : Size));
    }
    Transactions_.push_back(Kept);
  }
  return {Outcome, BusTimeNs};
}

}  // namespace sim
