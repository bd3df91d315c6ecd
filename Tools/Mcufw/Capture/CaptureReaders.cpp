/*
 * Turns raw text and bytes that Linux shows of a board into typed values: PCI names and
 * configuration space, I/O resource sizes, the ACPI table holding the PM timer, and the RTC time.
 * The functions open no files and keep no state, so each result depends on the arguments alone.
 * Input that does not parse is reported through an empty optional or, for the ACPI table, a
 * problem text. The PCI and RTC conversions go through the board model's own builder and parser,
 * which ties their results to what a board file can express.
 */
#include "Tools/Mcufw/Capture/CaptureReaders.h"

#include <linux/pci_regs.h>

#include <charconv>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Tools/Flash/ByteOrder.h"

namespace capture {

namespace {

// Requires exactly the given number of digits, so a shortened or padded field is refused.
std::optional<uint64_t> Hex(std::string_view Text, size_t Digits) {
  if (Text.size() != Digits) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (const char C : Text) {
    // sysfs writes lower-case hex; nothing else is a device name.
    if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) {
      return std::nullopt;
    }
  }
  // The result needs no error check: every character is a hex digit by now, and the callers ask
  // for at most four digits.
  std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
  return Value;
}

// FADT fields (ACPI): offsets in the table, header included.
constexpr size_t kFadtLengthField = 4;
constexpr size_t kFadtHeaderBytes = 36;
constexpr size_t kFadtPmTimerBlock = 76;  // 32-bit I/O port of the timer, 0: none
constexpr size_t kFadtPmTimerLength = 91;
constexpr size_t kFadtFlags = 112;
constexpr uint32_t kFadtFlagTimerExtended = 1u << 8;  // TMR_VAL_EXT: a 32-bit counter
constexpr uint32_t kFadtFlagHardwareReduced = 1u << 20;
// X_PM_TMR_BLK, a generic address: space (0 memory, 1 I/O), bit width, offset, access
// size, 64-bit address.
constexpr size_t kFadtExtendedPmTimer = 208;
constexpr size_t kGenericAddressBytes = 12;
constexpr uint8_t kAddressSpaceMemory = 0;
constexpr uint8_t kAddressSpaceIo = 1;

}  // namespace

// For example, "0000:00:1f.3" gives domain 0, bus 0, device 31, function 3. Two hex digits could
// name a device up to 255, so the PCI limits of 31 and 7 are checked separately.
std::optional<PciAddress> ParsePciName(std::string_view Name) {
  // DDDD:BB:DD.F
  if (Name.size() != 12 || Name[4] != ':' || Name[7] != ':' || Name[10] != '.') {
    return std::nullopt;
  }
  const auto Domain = Hex(Name.substr(0, 4), 4);
  const auto Bus = Hex(Name.substr(5, 2), 2);
  const auto Device = Hex(Name.substr(8, 2), 2);
  const auto Function = Hex(Name.substr(11, 1), 1);
  if (!Domain || !Bus || !Device || !Function || *Device > 31 || *Function > 7) {
    return std::nullopt;
  }
  return PciAddress{static_cast<uint32_t>(*Domain), static_cast<uint8_t>(*Bus),
                    static_cast<uint8_t>(*Device), static_cast<uint8_t>(*Function)};
}

// The domain is left out, so addresses that differ only in their domain give the same text.
std::string FormatPciAddress(const PciAddress &Address) {
  return fmt::format("{:02x}:{:02x}.{:x}", Address.Bus, Address.Device, Address.Function);
}

// A configuration read shorter than the full space is padded with zeros, so the fixed offsets
// below stay in bounds. Named fields are filled first; whatever they cannot reproduce goes into
// Registers.
sim::PciFunction PciFromConfig(const PciAddress &Address, std::span<const uint8_t> Config) {
  std::array<uint8_t, kPciConfigBytes> Bytes{};
  std::copy_n(Config.begin(), std::min(Config.size(), Bytes.size()), Bytes.begin());
  const std::span<const uint8_t> All(Bytes);

  sim::PciFunction Function;
  Function.Bus = Address.Bus;
  Function.Device = Address.Device;
  Function.Function = Address.Function;
  Function.VendorId = flash::Get16(&All[PCI_VENDOR_ID]);
  Function.DeviceId = flash::Get16(&All[PCI_DEVICE_ID]);
  Function.Command = flash::Get16(&All[PCI_COMMAND]);
  Function.Revision = Bytes[PCI_REVISION_ID];
  Function.ProgIf = Bytes[PCI_CLASS_PROG];
  Function.ClassWord = flash::Get16(&All[PCI_CLASS_DEVICE]);
  Function.HeaderType = Bytes[PCI_HEADER_TYPE];

  const std::array<uint8_t, kPciConfigBytes> Fields = sim::BuildPciConfigSpace(Function);
  // Starts after the vendor and device IDs, which the fields already carry, and compares one
  // 32-bit word at a time with the space built from those fields.
  for (size_t Offset = PCI_COMMAND; Offset < kPciConfigBytes; Offset += 4) {
    if (std::equal(Bytes.begin() + Offset, Bytes.begin() + Offset + 4, Fields.begin() + Offset)) {
      continue;
    }
    // The status word beside the command field: a 16-bit register, so that the command stays
    // the field's.
    const bool Status = Offset == PCI_COMMAND;
    const size_t At = Status ? PCI_STATUS : Offset;
    Function.Registers.push_back({static_cast<uint8_t>(At), static_cast<uint8_t>(Status ? 16 : 32),
                                  static_cast<uint32_t>(flash::GetLe(&All[At], Status ? 2 : 4))});
  }
  return Function;
}

// Index is the zero-based line number. A line whose start is 0xf000 and end 0xf01f, with the I/O
// flag set, gives 0x20, because the end address is inclusive.
std::optional<uint64_t> IoResourceSize(std::string_view Resource, unsigned Index) {
  constexpr uint64_t kIoResource = 0x100;  // IORESOURCE_IO
  std::istringstream In{std::string(Resource)};
  std::string Line;
  for (unsigned At = 0; std::getline(In, Line); At++) {
    if (At != Index) {
      continue;
    }
    std::istringstream Fields(Line);
    std::string StartText, EndText, FlagsText;
    if (!(Fields >> StartText >> EndText >> FlagsText)) {
      return std::nullopt;
    }
    // At most 18 characters means "0x" and 16 digits, which fits 64 bits. The prefix is skipped
    // because from_chars does not accept it.
    const auto Number = [](const std::string &Text) -> std::optional<uint64_t> {
      if (Text.size() < 3 || Text.size() > 18 || Text[0] != '0' || Text[1] != 'x') {
        return std::nullopt;
      }
      uint64_t Value = 0;
      const auto [End, Error] =
          std::from_chars(Text.data() + 2, Text.data() + Text.size(), Value, 16);
      if (Error != std::errc() || End != Text.data() + Text.size()) {
        return std::nullopt;
      }
      return Value;
    };
    const auto First = Number(StartText), Last = Number(EndText), Kind = Number(FlagsText);
    // An all-zero line lacks the I/O flag and so yields no size. The last test keeps the + 1 below
    // from wrapping to 0 for a full 64-bit range.
    if (!First || !Last || !Kind || !(*Kind & kIoResource) || *Last < *First ||
        *Last - *First == UINT64_MAX) {
      return std::nullopt;
    }
    return *Last - *First + 1;
  }
  return std::nullopt;
}

// The checks run from the header inwards, and each failure returns with Problem set before Usable
// becomes true.
FadtTimer ParseFadt(std::span<const uint8_t> Table) {
  FadtTimer Timer;
  if (Table.size() < kFadtHeaderBytes || Table[0] != 'F' || Table[1] != 'A' || Table[2] != 'C' ||
      Table[3] != 'P') {
    Timer.Problem = fmt::format("not a FADT ({} bytes, no \"FACP\" header)", Table.size());
    return Timer;
  }
  const uint32_t Length = flash::Get32(&Table[kFadtLengthField]);
  // Must come before the checksum loop, which indexes the table up to Length. Bytes in the file
  // past Length are ignored.
  if (Length > Table.size()) {
    Timer.Problem =
        fmt::format("its header says {} bytes, the file holds {}", Length, Table.size());
    return Timer;
  }
  if (Length < kFadtHeaderBytes) {
    Timer.Problem = fmt::format("its header says {} bytes, less than the header", Length);
    return Timer;
  }
  // An ACPI table's bytes, its checksum byte included, add up to 0 modulo 256.
  uint8_t Sum = 0;
  for (size_t At = 0; At < Length; At++) {
    Sum = static_cast<uint8_t>(Sum + Table[At]);
  }
  if (Sum != 0) {
    Timer.Problem =
        fmt::format("checksum wrong (its {} bytes sum to 0x{:02X}, not 0)", Length, Sum);
    return Timer;
  }
  if (Length < kFadtPmTimerLength + 1) {
    Timer.Problem = fmt::format("{} bytes, too short to hold the PM timer block", Length);
    return Timer;
  }
  // Usable says that the table could be read, not that it names a timer: Address can still be 0 at
  // the end.
  Timer.Usable = true;
  Timer.Address = flash::Get32(&Table[kFadtPmTimerBlock]);
  // The flags take bytes 112 to 115, so a table under 116 bytes leaves both flag results at their
  // defaults.
  if (Length >= kFadtFlags + 4) {
    const uint32_t Flags = flash::Get32(&Table[kFadtFlags]);
    Timer.Counts32Bits = (Flags & kFadtFlagTimerExtended) != 0;
    Timer.HardwareReduced = (Flags & kFadtFlagHardwareReduced) != 0;
  }
  // The 64-bit block, when the 32-bit one is 0.
  if (Timer.Address == 0 && Length >= kFadtExtendedPmTimer + kGenericAddressBytes) {
    const uint8_t Space = Table[kFadtExtendedPmTimer];
    const uint64_t Address = flash::Get64(&Table[kFadtExtendedPmTimer + 4]);
    // Another address space, or a zero address, leaves Address at 0.
    if (Address != 0 && (Space == kAddressSpaceIo || Space == kAddressSpaceMemory)) {
      Timer.Address = Address;
      Timer.MemorySpace = Space == kAddressSpaceMemory;
    }
  }
  return Timer;
}

std::optional<sim::RtcTime> ParseRtcTime(std::string_view Date, std::string_view Time) {
  // The board file's own reader checks the text, so the capture takes exactly the times a
  // board file can hold.
  try {
    const sim::BoardConfig Board =
        sim::ParseBoardJson(nlohmann::json{{"rtc", fmt::format("{}T{}", Date, Time)}});
    return Board.Rtc;
  } catch (const sim::BoardError &) {
    // Only the board reader's refusal becomes an empty result; other exceptions pass to the
    // caller.
    return std::nullopt;
  }
}

}  // namespace capture
