// Readers of what a running Linux system shows of the board, each on bytes already read: the
// name and configuration space of a PCI function in sysfs, a sysfs resource table, the FADT's
// PM timer, the RTC's date and time. None of them does I/O, so each can be fed anything (they
// are fuzzed); none of them throws on bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Sim/Board.h"

namespace capture {

// A sysfs PCI device name, "DDDD:BB:DD.F" in lower-case hex.
struct PciAddress {
  uint32_t Domain = 0;
  uint8_t Bus = 0;
  uint8_t Device = 0;
  uint8_t Function = 0;
  auto operator<=>(const PciAddress &) const = default;
};
std::optional<PciAddress> ParsePciName(std::string_view Name);
std::string FormatPciAddress(const PciAddress &Address);  // "00:1f.3", as lspci writes it

// The header of a configuration space: the bytes a function needs to be a function at all.
constexpr size_t kPciHeaderBytes = 0x10;
constexpr size_t kPciConfigBytes = 256;

// The board file's function for a configuration space of at least kPciHeaderBytes (bytes past
// its end count as 0): the header fields, and one register for every dword the fields leave
// different, so that sim::BuildPciConfigSpace gives these bytes back.
sim::PciFunction PciFromConfig(const PciAddress &Address, std::span<const uint8_t> Config);

// The size of BAR Index from a sysfs "resource" file (one "start end flags" line per
// resource), when the BAR is an I/O BAR that has a size; nothing otherwise.
std::optional<uint64_t> IoResourceSize(std::string_view Resource, unsigned Index);

// The ACPI PM timer as the FADT describes it.
struct FadtTimer {
  bool Usable = false;  // false: Problem says why, the other fields mean nothing
  std::string Problem;
  uint64_t Address = 0;              // 0: the FADT names no timer
  bool MemorySpace = false;          // the extended block is in memory space, not I/O
  std::optional<bool> Counts32Bits;  // TMR_VAL_EXT; nothing when the table ends before its flags
  bool HardwareReduced = false;      // HW_REDUCED_ACPI: the platform has no PM timer
};
FadtTimer ParseFadt(std::span<const uint8_t> Table);

// The RTC's time from sysfs "date" (YYYY-MM-DD) and "time" (HH:MM:SS), when it is a valid
// time the board file can hold (years 2000..2099).
std::optional<sim::RtcTime> ParseRtcTime(std::string_view Date, std::string_view Time);

}  // namespace capture
