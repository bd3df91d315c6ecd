#include "Tools/Mcufw/Run/SmbusWaveform.h"

#include <algorithm>

namespace mcufw {
namespace {

constexpr uint64_t kQuarterBitNs = kSmbusBitNs / 4;
constexpr uint64_t kHalfBitNs = kSmbusBitNs / 2;

// The two wires' level changes in time order, written as VCD value changes.
class Wires {
 public:
  explicit Wires(std::ostream &Out) : Out_(Out) {}

  void Set(uint64_t TimeNs, bool Scl, bool Sda) {
    if (Scl == Scl_ && Sda == Sda_) {
      return;
    }
    Stamp(TimeNs);
    if (Scl != Scl_) {
      Out_ << (Scl ? '1' : '0') << "c\n";
      Scl_ = Scl;
    }
    if (Sda != Sda_) {
      Out_ << (Sda ? '1' : '0') << "d\n";
      Sda_ = Sda;
    }
  }
  void Scl(uint64_t TimeNs, bool Level) { Set(TimeNs, Level, Sda_); }
  void Sda(uint64_t TimeNs, bool Level) { Set(TimeNs, Scl_, Level); }
  void Stamp(uint64_t TimeNs) {
    if (TimeNs != StampNs_) {
      Out_ << '#' << TimeNs << '\n';
      StampNs_ = TimeNs;
    }
  }

 private:
  std::ostream &Out_;
  bool Scl_ = true;
  bool Sda_ = true;
  uint64_t StampNs_ = 0;
};

// Draws one transaction bit time by bit time from its start.
class TransactionDrawing {
 public:
  TransactionDrawing(Wires &Lines, uint64_t StartNs) : Lines_(Lines), Ns_(StartNs) {}

  uint64_t EndNs() const { return Ns_; }

  // Both lines high (the bus is idle), then SDA falls in the middle of the bit.
  void Start() {
    Lines_.Set(Ns_, true, true);
    Lines_.Sda(Ns_ + kHalfBitNs, false);
    Ns_ += kSmbusBitNs;
  }
  void RepeatedStart() {
    Lines_.Scl(Ns_, false);
    Lines_.Sda(Ns_ + kQuarterBitNs, true);
    Lines_.Scl(Ns_ + kHalfBitNs, true);
    Lines_.Sda(Ns_ + kHalfBitNs + kQuarterBitNs, false);
    Ns_ += kSmbusBitNs;
  }
  void Stop() {
    Lines_.Scl(Ns_, false);
    Lines_.Sda(Ns_ + kQuarterBitNs, false);
    Lines_.Scl(Ns_ + kHalfBitNs, true);
    Lines_.Sda(Ns_ + kHalfBitNs + kQuarterBitNs, true);
    Ns_ += kSmbusBitNs;
  }
  // Eight bits, most significant first, then the acknowledge bit (low = acknowledged).
  void Byte(uint8_t Value, bool Acknowledged) {
    for (int Bit = 7; Bit >= 0; Bit--) {
      DataBit(((Value >> Bit) & 1) != 0);
    }
    DataBit(!Acknowledged);
  }

 private:
  void DataBit(bool Level) {
    Lines_.Scl(Ns_, false);
    Lines_.Sda(Ns_ + kQuarterBitNs, Level);
    Lines_.Scl(Ns_ + kHalfBitNs, true);
    Ns_ += kSmbusBitNs;
  }
  Wires &Lines_;
  uint64_t Ns_;
};

bool HasCommand(sim::SmbusProtocol Protocol) {
  return Protocol == sim::SmbusProtocol::ByteData || Protocol == sim::SmbusProtocol::WordData;
}

// Returns the end of the transaction's last bit.
uint64_t Draw(Wires &Lines, uint64_t StartNs, const sim::SmbusTransaction &T) {
  TransactionDrawing Bus(Lines, StartNs);
  const uint8_t Address = static_cast<uint8_t>(T.Address7 << 1);
  unsigned FarSideBytes = 0;  // bytes sent to the device so far
  // A byte the device is to acknowledge; false when it did not, which ends the transaction.
  auto ToDevice = [&](uint8_t Value) {
    const bool Acknowledged = FarSideBytes++ < T.Acknowledged;
    Bus.Byte(Value, Acknowledged);
    return Acknowledged;
  };
  auto Body = [&] {
    const bool CommandFirst = HasCommand(T.Protocol);
    const bool ReadBit = T.Read && !CommandFirst;  // a read with a command starts as a write
    if (!ToDevice(static_cast<uint8_t>(Address | (ReadBit ? 1 : 0)))) {
      return;
    }
    if (CommandFirst && !ToDevice(T.Command)) {
      return;
    }
    if (!T.Read) {
      for (unsigned Index = 0; Index < T.DataBytes; Index++) {
        if (!ToDevice(T.Data[Index])) {
          return;
        }
      }
      return;
    }
    if (CommandFirst) {
      Bus.RepeatedStart();
      if (!ToDevice(static_cast<uint8_t>(Address | 1))) {
        return;
      }
    }
    // The host acknowledges each byte it reads but the last, which tells the device to stop.
    for (unsigned Index = 0; Index < T.DataBytes; Index++) {
      Bus.Byte(T.Data[Index], Index + 1 < T.DataBytes);
    }
  };
  Bus.Start();
  Body();
  Bus.Stop();
  return Bus.EndNs();
}

}  // namespace

void WriteSmbusVcd(std::ostream &Out, const std::vector<sim::SmbusTransaction> &Transactions) {
  Out << "$version mcufw SMBus waveform $end\n"
         "$timescale 1 ns $end\n"
         "$scope module smbus $end\n"
         "$var wire 1 c scl $end\n"
         "$var wire 1 d sda $end\n"
         "$upscope $end\n"
         "$enddefinitions $end\n"
         "#0\n"
         "$dumpvars\n1c\n1d\n$end\n";
  Wires Lines(Out);
  uint64_t FreeNs = 0;
  for (const sim::SmbusTransaction &T : Transactions) {
    FreeNs = Draw(Lines, std::max(T.StartNs, FreeNs), T);
  }
  // One idle bit after the last stop, so that a viewer shows the bus released.
  Lines.Stamp(FreeNs + kSmbusBitNs);
}

}  // namespace mcufw
