// Why nobody claimed an access: what the board knows about the ports and addresses that no
// device decodes, for reports that name the cause rather than only count the accesses.
#include <fmt/format.h>

#include "Sim/Machine.h"
#include "Sim/Smbus.h"

namespace sim {
namespace {

// Names the cause when no device answers an access, as a sentence for a report. UnclaimedReason
// settles memory accesses first, then compares ports with the fixed ranges that have a cause of
// their own, and ends at the SMBus controller. NotDecodingReason checks the controller's
// conditions from its PCI function out to the bridges and gives the first that fails, so the order
// of the checks decides which cause is named.
constexpr uint8_t kPciCommand = 0x04;
constexpr uint8_t kPciIoBase = 0x20;
constexpr uint8_t kPciHostConfig = 0x40;

std::string Location(const SmbusControllerConfig &C) {
  return fmt::format("{:02X}:{:02X}.{}", C.Bus, C.Device, C.Function);
}

// Width is in bits, and both ranges exclude their end. A 16-bit access at 0xCFB ends before 0xCFD,
// so it overlaps the four ports at 0xCF8; one at 0xCFC does not.
bool Overlaps(uint64_t Address, unsigned Width, uint64_t First, uint64_t Count) {
  return Address < First + Count && Address + Width / 8 > First;
}

}  // namespace

std::string SmbusController::NotDecodingReason() const {
  const PciConfigSpace &Pci = Owner_.Pci();
  const std::string Where = Location(Config_);
  if (!Config_.Present) {
    return "the board has no SMBus controller (smbus_controller: null)";
  }
  if (!Pci.Present(Config_.Bus, Config_.Device, Config_.Function)) {
    return Owner_.Board().Faults.ControllerMissing
               ? fmt::format("its PCI function {} is absent (faults.controller_missing)", Where)
               : fmt::format("the board has no PCI function {} (smbus_controller)", Where);
  }
  const auto Read = [&](uint8_t Register, unsigned Width) {
    return Pci.Read(Config_.Bus, Config_.Device, Config_.Function, Register, Width);
  };
  if ((Read(kPciCommand, 8) & 0x01) == 0) {
    return fmt::format("I/O decode is off (PCI command bit 0 of {})", Where);
  }
  if ((Read(kPciHostConfig, 8) & 0x01) == 0) {
    return fmt::format("host enable is off (register 0x40 bit 0 of {})", Where);
  }
  const uint32_t Bar = Read(kPciIoBase, 32);
  if ((Bar & 0x01) == 0 || Base() == 0) {
    return fmt::format("its base register (0x20 of {}) holds 0x{:08X}, no I/O base", Where, Bar);
  }
  if (!Pci.ForwardsIo(Config_.Bus, Base())) {
    return fmt::format("no bridge forwards its base 0x{:04X} to bus {}", Base(), Config_.Bus);
  }
  return "";
}

std::string Machine::UnclaimedReason(const std::string &Space, uint64_t Address,
                                     unsigned Width) const {
  if (Space == "mem") {
    for (const MemoryRegion &Held : Board_.Memory) {
      if (Overlaps(Address, Width, Held.Base, Held.Size)) {
        return fmt::format("the access runs past the end of memory region {}", Held.Name);
      }
    }
    return "no memory region of the board holds these addresses";
  }
  // An access that also reaches the data ports gets no address port message: 32 bits at 0xCFA
  // cover 0xCFA-0xCFD and go on to the checks below.
  if (Overlaps(Address, Width, 0xCF8, 4) && !Overlaps(Address, Width, 0xCFC, 4)) {
    return "the PCI address port takes 32-bit accesses at 0xCF8 only";
  }
  if (Overlaps(Address, Width, 0x70, 4)) {
    // The start address alone picks the bank, so a 16-bit access at 0x71 gets the width message
    // even with the fault set.
    return Board_.Faults.CmosExtendedMissing && Address >= 0x72
               ? "the board has no extended CMOS bank (faults.cmos_extended_missing)"
               : "the RTC and CMOS ports take 8-bit accesses only";
  }
  if (Overlaps(Address, Width, kAcpiTimerPort, 4)) {
    return Board_.Faults.AcpiTimer == AcpiTimerState::NotDecoded
               ? "the ACPI timer is not decoded (faults.acpi_timer)"
               : "the access does not fit the ACPI timer's ports 0x1808-0x180B";
  }
  const SmbusController &Host = *SmbusHost_;
  if (Host.Decoding()) {
    // The last port is inclusive: base 0xEFA0 with 32 ports prints 0xEFA0-0xEFBF.
    return fmt::format(
        "no device decodes these ports (the SMBus controller decodes 0x{:04X}-0x{:04X})",
        Host.Base(), Host.Base() + Board_.SmbusController.IoSize - 1);
  }
  return fmt::format("no device decodes these ports (the SMBus controller decodes none: {})",
                     Host.NotDecodingReason());
}

}  // namespace sim
