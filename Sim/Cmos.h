// The RTC and its CMOS RAM: the standard bank at 0x70/0x71 and the extended (upper) bank at
// 0x72/0x73, both battery-backed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "Sim/Board.h"

namespace sim {

class Machine;

// Index 0x00..0x7F of the standard bank; bytes 0x00..0x09 are the clock (BCD, 24-hour),
// 0x0A..0x0D its status registers.
class Rtc {
 public:
  Rtc(Machine &Owner, const RtcTime &PowerOn);
  RtcTime Now() const;            // the board's time plus the virtual time since it was set
  void Set(const RtcTime &Time);  // from now on the clock counts from Time
  // The clock of an earlier machine on the same virtual timeline runs on in this one, as a
  // board's RTC runs on battery between two boots.
  void Continue(const Rtc &Earlier);

 private:
  Machine &Owner_;
  int64_t BaseSeconds_;  // seconds since 2000-01-01 00:00:00 at BaseNs_
  uint64_t BaseNs_ = 0;
};

class Cmos {
 public:
  Cmos(Machine &Owner, const BoardConfig &Board);

  // Port side: 0x70/0x71 standard bank (index bit 7 is the NMI mask, not address),
  // 0x72/0x73 extended bank (index bit 7 ignored: 0x00..0x7F alias 0x80..0xFF).
  uint8_t In(uint16_t Port);
  void Out(uint16_t Port, uint8_t Value);

  // Byte Address of the 256 bytes: 0x00..0x7F standard bank, 0x80..0xFF extended bank.
  // Reads of the clock's bytes give the current time in BCD.
  uint8_t Get(uint8_t Address) const;
  void Set(uint8_t Address, uint8_t Value);
  bool NmiMasked() const { return NmiMasked_; }

  // The RAM as a 256-byte file: standard bank then extended bank. Load throws
  // std::runtime_error naming the file when it cannot be read or is not 256 bytes.
  void Save(const std::filesystem::path &Path) const;
  void Load(const std::filesystem::path &Path);
  // The same as bytes: the image Save writes, and the bytes Load takes (256, or it throws).
  std::array<uint8_t, 256> Image() const;
  void LoadImage(std::span<const uint8_t> Image);

  Rtc &Clock() { return Clock_; }
  const Rtc &Clock() const { return Clock_; }

 private:
  Machine &Owner_;
  Rtc Clock_;
  std::array<uint8_t, 256> Bytes_{};
  uint8_t StandardIndex_ = 0;
  uint8_t ExtendedIndex_ = 0x80;
  bool NmiMasked_ = false;
};

}  // namespace sim
