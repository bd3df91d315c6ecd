// The SMBus: the bus with its devices, and the chipset's host controller that drives it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Sim/Board.h"

namespace sim {

class Machine;

// Bus protocols, as the host controller's protocol field (host control bits 4..2) numbers them.
enum class SmbusProtocol : uint8_t {
  Quick = 0,
  Byte = 1,      // send byte / receive byte
  ByteData = 2,  // write byte / read byte with a command
  WordData = 3,  // write word / read word with a command
};
const char *SmbusProtocolName(SmbusProtocol Protocol);  // "quick", "byte", "byte_data", ...

enum class SmbusOutcome : uint8_t {
  Ok,
  NoAcknowledge,  // no device answered the address (or it refused the byte)
  BusError,       // collision / bus fault switch
};
const char *SmbusOutcomeName(SmbusOutcome Outcome);  // "ok", "no_ack", "bus_error"

struct SmbusResult {
  SmbusOutcome Outcome = SmbusOutcome::Ok;
  uint64_t BusTimeNs = 0;  // time the transaction holds the bus at 100 kHz
  bool Ok() const { return Outcome == SmbusOutcome::Ok; }
};

// One transaction as the wires carried it, kept for waveform output (SmbusBus::KeepTransactions).
// The far side acknowledges bytes in order from the address byte; Acknowledged counts them,
// and the byte after them, when there is one, got no acknowledge and ended the transaction.
// For a read the host acknowledges every data byte but the last, which ends the read.
struct SmbusTransaction {
  uint64_t StartNs = 0;  // the start condition
  uint64_t BusTimeNs = 0;
  uint8_t Address7 = 0;
  bool Read = false;
  SmbusProtocol Protocol = SmbusProtocol::Quick;
  uint8_t Command = 0;
  std::array<uint8_t, 2> Data{};  // bytes written, or read when the read was acknowledged
  uint8_t DataBytes = 0;          // 0, 1 or 2
  uint8_t Acknowledged = 0;       // bytes acknowledged by the far side, address byte first
  SmbusOutcome Outcome = SmbusOutcome::Ok;
  bool operator==(const SmbusTransaction &) const = default;
};

// Bus time of one transaction at 100 kHz: 10 us per bit, counting start, each byte with its
// acknowledge bit, the repeated start of a read with a command, and stop. A transaction that
// is not acknowledged ends after the address byte.
uint64_t SmbusBusTimeNs(SmbusProtocol Protocol, bool Read, bool Acknowledged);

// A device on the bus. Command is ignored by protocols that send none.
class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  virtual std::string Name() const = 0;
  // Each returns false when the device does not acknowledge.
  virtual bool Write(uint8_t Address7, SmbusProtocol Protocol, uint8_t Command,
                     std::span<const uint8_t> Data) = 0;
  virtual bool Read(uint8_t Address7, SmbusProtocol Protocol, uint8_t Command,
                    std::span<uint8_t> Data) = 0;
  virtual bool Answers(uint8_t Address7) const = 0;
};

// The MCU: a register file; byte and word writes land at Command (and Command + 1) and are
// recorded in order.
class Mcu : public SmbusDevice {
 public:
  struct RegisterWrite {
    uint8_t Register;
    uint8_t Value;
    uint64_t TimeNs;
    bool operator==(const RegisterWrite &) const = default;
  };
  Mcu(Machine &Owner, const McuConfig &Config);
  std::string Name() const override { return "mcu"; }
  bool Write(uint8_t Address7, SmbusProtocol Protocol, uint8_t Command,
             std::span<const uint8_t> Data) override;
  bool Read(uint8_t Address7, SmbusProtocol Protocol, uint8_t Command,
            std::span<uint8_t> Data) override;
  bool Answers(uint8_t Address7) const override { return Address7 == Address_; }

  uint8_t Address() const { return Address_; }
  const std::array<uint8_t, 256> &Registers() const { return Registers_; }
  std::array<uint8_t, 256> &Registers() { return Registers_; }
  const std::array<uint8_t, 256> &PowerOn() const { return PowerOn_; }
  // The register writes in order, the first kWritesKept of them (a run that loops on the MCU
  // must not grow without bound).
  static constexpr size_t kWritesKept = 65536;
  const std::vector<RegisterWrite> &Writes() const { return Writes_; }
  // Bytes written to a register that keeps its value (McuConfig::ReadOnlyRegisters):
  // acknowledged, not stored, not in Writes().
  uint64_t KeptWrites() const { return KeptWrites_; }
  // Whether a transaction to this register ends in a bus error (McuConfig::BusErrorRegisters).
  bool BusErrorOn(SmbusProtocol Protocol, uint8_t Command) const;

 private:
  Machine &Owner_;
  uint8_t Address_;
  std::array<uint8_t, 256> PowerOn_;
  std::array<uint8_t, 256> Registers_;
  std::vector<uint8_t> NoAckRegisters_;
  std::vector<uint8_t> ReadOnlyRegisters_;
  std::vector<uint8_t> BusErrorRegisters_;
  std::vector<RegisterWrite> Writes_;
  uint64_t KeptWrites_ = 0;
  uint8_t Pointer_ = 0;  // register of the next receive byte
  bool Refuses(SmbusProtocol Protocol, uint8_t Command) const;
};

// The bus: devices by address, the EE1004 page select shared by all SPD EEPROMs, the
// no-acknowledge and bus-error faults, and one "smbus" log entry per transaction.
class SmbusBus {
 public:
  SmbusBus(Machine &Owner, const BoardConfig &Board);
  // Runs one transaction: Data holds the bytes to write, or receives the bytes read (1 for
  // byte and byte-data, 2 for word-data, none for quick). Logged and counted; does not
  // advance virtual time (the caller owns the timing).
  SmbusResult Transfer(uint8_t Address7, uint8_t Command, SmbusProtocol Protocol, bool Read,
                       std::span<uint8_t> Data);

  Mcu &GetMcu() { return *Mcu_; }
  const Mcu &GetMcu() const { return *Mcu_; }
  uint8_t SpdPage() const { return SpdPage_; }  // 0 or 1
  void SetSpdPage(uint8_t Page) { SpdPage_ = Page & 1; }

  // Off by default, so that long runs do not grow a list nobody reads.
  void KeepTransactions(bool Keep) { KeepTransactions_ = Keep; }
  const std::vector<SmbusTransaction> &Transactions() const { return Transactions_; }

 private:
  Machine &Owner_;
  std::vector<uint8_t> NoAcknowledge_;
  bool BusError_;
  Mcu *Mcu_ = nullptr;
  std::vector<std::unique_ptr<SmbusDevice>> Devices_;
  uint8_t SpdPage_ = 0;
  bool HasSpd_ = false;  // at least one EE1004 EEPROM: they acknowledge the page select
  bool KeepTransactions_ = false;
  std::vector<SmbusTransaction> Transactions_;
};

// Host controller register offsets from its I/O base, and the host status bits. The model keeps
// its own names on purpose instead of the firmware's Include/Chipset/SmbusHostRegisters.h: it is
// written from the chipset's behaviour, so a wrong fact in the firmware's header fails a test
// instead of being agreed with.
namespace smbus_reg {
constexpr uint8_t kHostStatus = 0x00;
constexpr uint8_t kHostControl = 0x02;
constexpr uint8_t kHostCommand = 0x03;
constexpr uint8_t kTransmitSlaveAddress = 0x04;  // bit 0: 1 = read
constexpr uint8_t kHostData0 = 0x05;
constexpr uint8_t kHostData1 = 0x06;
constexpr uint8_t kAuxControl = 0x0D;  // bit 0: automatic PEC append (stored only)

constexpr uint8_t kStatusBusy = 0x01;       // read-only, set while a transaction runs
constexpr uint8_t kStatusInterrupt = 0x02;  // the transaction completed
constexpr uint8_t kStatusDeviceError = 0x04;
constexpr uint8_t kStatusBusError = 0x08;
constexpr uint8_t kStatusFailed = 0x10;  // killed, or a protocol this model lacks
constexpr uint8_t kStatusAlert = 0x20;
constexpr uint8_t kStatusInUse = 0x40;  // set by a read that finds it clear; write 1 clears
constexpr uint8_t kStatusByteDone = 0x80;
constexpr uint8_t kStatusWriteOneToClear = 0xFE;  // every bit but busy

constexpr uint8_t kControlInterruptEnable = 0x01;
constexpr uint8_t kControlKill = 0x02;
constexpr uint8_t kControlProtocolMask = 0x1C;  // bits 4..2
constexpr uint8_t kControlStart = 0x40;         // write-only: reads back 0
}  // namespace smbus_reg

// The chipset's SMBus host controller, at the I/O base of its PCI function's register 0x20.
// What the controller was asked to do, for a report on how the code driving it fared.
struct SmbusHostCounts {
  uint64_t Starts = 0;          // start bits written
  uint64_t IgnoredStarts = 0;   // written while a transaction ran (recorded as faults)
  uint64_t IgnoredForeign = 0;  // of those, while another agent's transaction ran
  uint64_t RefusedStarts = 0;   // ended at once with the failed bit, nothing on the bus
};

class SmbusController {
 public:
  SmbusController(Machine &Owner, const BoardConfig &Board);
  // Whether the controller decodes every port of Port .. Port + Count - 1 (the ports of one
  // access) now: PCI I/O enable, host enable, base.
  bool DecodesRange(uint16_t Port, unsigned Count) const;
  uint8_t In(uint16_t Port);
  void Out(uint16_t Port, uint8_t Value);

  // The masked I/O base, and whether it decodes at all.
  uint16_t Base() const;
  bool Decoding() const;
  // Why it decodes no port (function absent, a decode or enable bit off, no base, a bridge
  // that does not forward); "" while it decodes.
  std::string NotDecodingReason() const;
  bool Busy() const;  // a transaction is still on the bus
  // Register contents without the side effects of a processor read (offset from the base).
  uint8_t Peek(uint8_t Offset) const;
  const SmbusHostCounts &Counts() const { return Counts_; }

 private:
  void Start(uint8_t Control);
  void Settle();  // completes a transaction whose bus time has passed
  Machine &Owner_;
  SmbusControllerConfig Config_;
  bool NeverCompletes_;
  SmbusCompletion Completion_;
  uint8_t Status_ = 0;
  uint8_t Control_ = 0;
  uint8_t Command_ = 0;
  uint8_t SlaveAddress_ = 0;
  uint8_t Data0_ = 0;
  uint8_t Data1_ = 0;
  uint8_t AuxControl_ = 0;
  bool Running_ = false;
  uint64_t DoneAtNs_ = 0;
  uint8_t DoneStatus_ = 0;
  uint8_t ReadData0_ = 0;
  uint8_t ReadData1_ = 0;
  bool LoadData_ = false;
  bool Foreign_ = false;  // the running transaction is another agent's (faults.smbus_busy_until_ns)
  SmbusHostCounts Counts_;
};

}  // namespace sim
