// The RTC and both CMOS banks.
#include "Sim/Cmos.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "Sim/Machine.h"

namespace sim {

namespace {

namespace chr = std::chrono;

// Clock registers of the standard bank.
constexpr uint8_t kSeconds = 0x00;
constexpr uint8_t kMinutes = 0x02;
constexpr uint8_t kHours = 0x04;
constexpr uint8_t kWeekday = 0x06;  // 1 = Sunday
constexpr uint8_t kDay = 0x07;
constexpr uint8_t kMonth = 0x08;
constexpr uint8_t kYear = 0x09;  // two digits; the century byte 0x32 is plain RAM
constexpr uint8_t kRegisterA = 0x0A;
constexpr uint8_t kRegisterAUpdateInProgress = 0x80;
constexpr uint8_t kRegisterB = 0x0B;
constexpr uint8_t kRegisterBBinary = 0x04;  // data mode: clock bytes in binary

// Zero point of the second counts kept in BaseSeconds_. ToSeconds and FromSeconds must use the
// same one, or a time would not survive the round trip.
constexpr chr::sys_days kEpoch = chr::sys_days(chr::year(2000) / 1 / 1);

// The date must exist, because nothing is checked here; Cmos::Set tests it before it reaches this
// point. 2000-01-02 00:01:05 gives 1 * 86400 + 60 + 5 = 86465.
int64_t ToSeconds(const RtcTime &Time) {
  const chr::sys_days Date{chr::year(Time.Year) / chr::month(Time.Month) / chr::day(Time.Day)};
  return (Date - kEpoch).count() * 86400 + Time.Hour * 3600 + Time.Minute * 60 + Time.Second;
}

// Inverse of ToSeconds: 86465 splits into day 1 and 65 s within it, so 2000-01-02 00:01:05.
// Seconds must not be negative, since / and % round toward zero.
RtcTime FromSeconds(int64_t Seconds) {
  const int64_t Days = Seconds / 86400;
  const int64_t InDay = Seconds % 86400;
  const chr::year_month_day Date{kEpoch + chr::days(Days)};
  return {static_cast<uint16_t>(static_cast<int>(Date.year())),
          static_cast<uint8_t>(static_cast<unsigned>(Date.month())),
          static_cast<uint8_t>(static_cast<unsigned>(Date.day())),
          static_cast<uint8_t>(InDay / 3600),
          static_cast<uint8_t>(InDay / 60 % 60),
          static_cast<uint8_t>(InDay % 60)};
}

// Holds for 0..99, one decimal digit per nibble: 59 becomes 0x59.
uint8_t ToBcd(unsigned Value) {
  return static_cast<uint8_t>((Value / 10) << 4 | (Value % 10));
}

// Out is written only on success. 0x59 gives 59, while 0x5A is refused because its low nibble is
// no decimal digit.
bool FromBcd(uint8_t Value, unsigned &Out) {
  if ((Value >> 4) > 9 || (Value & 0x0F) > 9) {
    return false;
  }
  Out = (Value >> 4) * 10u + (Value & 0x0Fu);
  return true;
}

// The gaps 0x01, 0x03 and 0x05 are the alarm bytes, which are stored as plain RAM.
bool IsClockByte(uint8_t Address) {
  return Address == kSeconds || Address == kMinutes || Address == kHours || Address == kWeekday ||
         Address == kDay || Address == kMonth || Address == kYear;
}

}  // namespace

// The time base is the owner's present virtual time, so the owner's clock must already be set when
// an Rtc is built.
Rtc::Rtc(Machine &Owner, const RtcTime &PowerOn)
    : Owner_(Owner), BaseSeconds_(ToSeconds(PowerOn)), BaseNs_(Owner.NowNs()) {}

RtcTime Rtc::Now() const {
  // Counts whole seconds: 2.9 s after the base reads as 2. The base itself does not move, so the
  // fraction is not lost between reads.
  const int64_t Elapsed = static_cast<int64_t>((Owner_.NowNs() - BaseNs_) / 1'000'000'000u);
  return FromSeconds(BaseSeconds_ + Elapsed);
}

// Moving both halves of the base together restarts the running second: the next tick comes a full
// second after this call.
void Rtc::Set(const RtcTime &Time) {
  BaseSeconds_ = ToSeconds(Time);
  BaseNs_ = Owner_.NowNs();
}

// Copies the base and not the current time. If Earlier was set at 5 s and this machine stands at
// 12 s, the clock reads 7 s past that setting. The owner's time must not lie before Earlier's
// base, as Now subtracts unsigned values.
void Rtc::Continue(const Rtc &Earlier) {
  BaseSeconds_ = Earlier.BaseSeconds_;
  BaseNs_ = Earlier.BaseNs_;
}

// Each bank may fill at most its 128-byte half, as std::copy checks no bounds. Clock bytes copied
// here are never read back, because Get computes them from Clock_.
Cmos::Cmos(Machine &Owner, const BoardConfig &Board) : Owner_(Owner), Clock_(Owner, Board.Rtc) {
  std::copy(Board.CmosStandard.begin(), Board.CmosStandard.end(), Bytes_.begin());
  std::copy(Board.CmosExtended.begin(), Board.CmosExtended.end(), Bytes_.begin() + 128);
}

uint8_t Cmos::Get(uint8_t Address) const {
  if (!IsClockByte(Address)) {
    if (Address == kRegisterA) {
      return Bytes_[Address] & ~kRegisterAUpdateInProgress;  // never caught mid-update
    }
    return Bytes_[Address];
  }
  const RtcTime Now = Clock_.Now();
  // Register B bit 2 (data mode) selects binary clock bytes instead of BCD.
  const bool Binary = (Bytes_[kRegisterB] & kRegisterBBinary) != 0;
  // Both data modes share this step, so a switch of register B changes how the next read is
  // encoded, not the time kept.
  const auto Encode = [Binary](unsigned Value) {
    return Binary ? static_cast<uint8_t>(Value) : ToBcd(Value);
  };
  switch (Address) {
    case kSeconds:
      return Encode(Now.Second);
    case kMinutes:
      return Encode(Now.Minute);
    case kHours:
      return Encode(Now.Hour);
    case kWeekday: {
      const chr::weekday Day{
          chr::sys_days(chr::year(Now.Year) / chr::month(Now.Month) / chr::day(Now.Day))};
      // c_encoding counts from Sunday = 0 and the register from 1. 2000-01-01, a Saturday, gives 6
      // + 1 = 7.
      return Encode(Day.c_encoding() + 1);
    }
    case kDay:
      return Encode(Now.Day);
    case kMonth:
      return Encode(Now.Month);
    default:
      return Encode(Now.Year % 100);
  }
}

void Cmos::Set(uint8_t Address, uint8_t Value) {
  if (!IsClockByte(Address)) {
    Bytes_[Address] = Value;
    return;
  }
  if (Address == kWeekday) {
    return;  // derived from the date
  }
  // A write changes one field of the running time. The whole result is checked before the clock
  // takes it.
  RtcTime Time = Clock_.Now();
  unsigned Decoded = Value;
  // In binary mode Decoded keeps the raw value. In BCD mode FromBcd replaces it or makes the write
  // invalid.
  bool Valid = (Bytes_[kRegisterB] & kRegisterBBinary) != 0 || FromBcd(Value, Decoded);
  switch (Address) {
    case kSeconds:
      // Time of day needs its own limits, because Date.ok() below sees only year, month and day.
      Valid = Valid && Decoded < 60;
      Time.Second = static_cast<uint8_t>(Decoded);
      break;
    case kMinutes:
      Valid = Valid && Decoded < 60;
      Time.Minute = static_cast<uint8_t>(Decoded);
      break;
    case kHours:
      Valid = Valid && Decoded < 24;
      Time.Hour = static_cast<uint8_t>(Decoded);
      break;
    case kDay:
      Time.Day = static_cast<uint8_t>(Decoded);
      break;
    case kMonth:
      Time.Month = static_cast<uint8_t>(Decoded);
      break;
    default:
      Time.Year = static_cast<uint16_t>(2000 + Decoded);
      break;
  }
  const chr::year_month_day Date{chr::year(Time.Year) / chr::month(Time.Month) /
                                 chr::day(Time.Day)};
  // Day and month are judged with the other date fields as they stand: on 31 January a write of
  // month 2 is refused, since 31 February does not exist.
  if (!Valid || !Date.ok()) {
    Owner_.RecordFault(
        fmt::format("rtc: write of 0x{:02X} to register 0x{:02X} ignored", Value, Address));
    return;
  }
  Clock_.Set(Time);
}

uint8_t Cmos::In(uint16_t Port) {
  switch (Port) {
    case 0x71:
      return Get(StandardIndex_);
    case 0x73:
      return Get(ExtendedIndex_);
    default:
      return 0xFF;  // the index ports are write-only
  }
}

void Cmos::Out(uint16_t Port, uint8_t Value) {
  switch (Port) {
    case 0x70:
      NmiMasked_ = (Value & 0x80) != 0;
      // The index stays until the next write to 0x70. Writing 0x8A masks the NMI and selects
      // register 0x0A.
      StandardIndex_ = Value & 0x7F;
      break;
    case 0x71:
      Set(StandardIndex_, Value);
      break;
    case 0x72:
      // Forces the index into the upper half of Bytes_: 0x10 and 0x90 both select byte 0x90.
      ExtendedIndex_ = Value | 0x80;
      break;
    case 0x73:
      Set(ExtendedIndex_, Value);
      break;
    default:
      break;
  }
}

std::array<uint8_t, 256> Cmos::Image() const {
  std::array<uint8_t, 256> Image = Bytes_;
  // Bytes_ holds no current clock values, so they are fetched through Get in the data mode of
  // register B. The alarm bytes in this range come back unchanged.
  for (unsigned Address = 0; Address < 0x0A; Address++) {
    Image[Address] = Get(static_cast<uint8_t>(Address));
  }
  return Image;
}

void Cmos::LoadImage(std::span<const uint8_t> Image) {
  // Checked before the first byte is copied, so a wrong size leaves the RAM as it was.
  if (Image.size() != Bytes_.size()) {
    throw std::runtime_error("a CMOS file holds 256 bytes, this one " +
                             std::to_string(Image.size()));
  }
  // The clock keeps its own time: the saved clock bytes are not loaded.
  for (size_t Address = 0; Address < Image.size(); Address++) {
    if (!IsClockByte(static_cast<uint8_t>(Address))) {
      Bytes_[Address] = Image[Address];
    }
  }
}

void Cmos::Save(const std::filesystem::path &Path) const {
  const std::array<uint8_t, 256> Bytes = Image();
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  if (!Out) {
    throw std::runtime_error(Path.string() + ": cannot write the CMOS file");
  }
}

void Cmos::Load(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw std::runtime_error(Path.string() + ": cannot read the CMOS file");
  }
  // One byte more than a CMOS file holds is enough to tell a wrong size.
  std::vector<uint8_t> Bytes(Bytes_.size() + 1);
  In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // A short file makes the read fail, which is expected; the count decides. 256 bytes pass, and a
  // longer file stops at 257 and is refused by LoadImage.
  Bytes.resize(static_cast<size_t>(In.gcount()));
  // LoadImage does not know the file, so its error gets the path here.
  try {
    LoadImage(Bytes);
  } catch (const std::runtime_error &Error) {
    throw std::runtime_error(Path.string() + ": " + Error.what());
  }
}

}  // namespace sim
