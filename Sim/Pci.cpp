// PCI configuration mechanism #1.
#include "Sim/Pci.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kEnable = 0x80000000u;

// Type 1 (PCI-to-PCI bridge) header fields.
constexpr uint8_t kHeaderType = 0x0E;
constexpr uint8_t kHeaderBridge = 0x01;
constexpr uint8_t kCommand = 0x04;
constexpr uint8_t kCommandIoEnable = 0x01;
constexpr uint8_t kSecondaryBus = 0x19;
constexpr uint8_t kBridgeIoBase = 0x1C;
constexpr uint8_t kBridgeIoLimit = 0x1D;
constexpr uint8_t kBridgeIoBaseUpper = 0x30;  // 0x30..0x31 base, 0x32..0x33 limit
constexpr uint8_t kBridgeIo32 = 0x01;         // low nibble of base and limit: 32-bit decode

// Which bits of a function's space the processor may change. Everything not listed is
// read-only (identification, class, status, unused BARs).
std::array<uint8_t, 256> WriteMaskFor(const PciFunction &Function, const BoardConfig &Board) {
  std::array<uint8_t, 256> Mask{};
  Mask[0x04] = 0xFF;  // command
  Mask[0x05] = 0x07;
  Mask[0x0C] = 0xFF;  // cache line size
  Mask[0x0D] = 0xFF;  // latency timer
  Mask[0x3C] = 0xFF;  // interrupt line
  for (unsigned Offset = 0x40; Offset < 0x100; Offset++) {
    Mask[Offset] = 0xFF;  // the device's own registers
  }
  if ((Function.HeaderType & 0x7F) == kHeaderBridge) {
    Mask[0x18] = Mask[0x19] = Mask[0x1A] = 0xFF;  // primary, secondary, subordinate bus
    // I/O base and limit: bits 7..4 are address bits 15..12, bits 3..0 say whether the
    // upper 16 bits at 0x30..0x33 take part (1) and are read-only.
    Mask[kBridgeIoBase] = Mask[kBridgeIoLimit] = 0xF0;
    for (unsigned Offset = kBridgeIoBaseUpper; Offset < kBridgeIoBaseUpper + 4; Offset++) {
      Mask[Offset] = 0xFF;
    }
  }
  const SmbusControllerConfig &Smbus = Board.SmbusController;
  if (Smbus.Present && Function.Bus == Smbus.Bus && Function.Device == Smbus.Device &&
      Function.Function == Smbus.Function) {
    // The I/O base register: aligned to the decoded size; bit 0 (I/O space) is hardwired.
    const uint32_t Writable = ~static_cast<uint32_t>(Smbus.IoSize - 1) & 0xFFFF;
    Mask[0x20] = static_cast<uint8_t>(Writable);
    Mask[0x21] = static_cast<uint8_t>(Writable >> 8);
  }
  return Mask;
}

}  // namespace

PciConfigSpace::PciConfigSpace(const BoardConfig &Board) {
  for (const PciFunction &Entry : Board.Pci) {
    const SmbusControllerConfig &Smbus = Board.SmbusController;
    if (Smbus.Present && Board.Faults.ControllerMissing && Entry.Bus == Smbus.Bus &&
        Entry.Device == Smbus.Device && Entry.Function == Smbus.Function) {
      continue;
    }
    Functions_[Key(Entry.Bus, Entry.Device, Entry.Function)] = {BuildPciConfigSpace(Entry),
                                                                WriteMaskFor(Entry, Board)};
  }
}

uint32_t PciConfigSpace::Key(uint8_t Bus, uint8_t Device, uint8_t Function) {
  return (static_cast<uint32_t>(Bus) << 8) | ((Device & 0x1Fu) << 3) | (Function & 7u);
}

// The address register's fields: bus 23..16, device 15..11, function 10..8, register 7..2.
// Bits 1..0 and 30..24 are ignored. A device number of 32 written as (32 << 11) is bit 16:
// bus 1, device 0.
uint32_t PciConfigSpace::DataIn(unsigned Lane, unsigned Width) const {
  if ((Address_ & kEnable) == 0) {
    return Width == 32 ? 0xFFFFFFFFu : (1u << Width) - 1;
  }
  return Read(static_cast<uint8_t>(Address_ >> 16), (Address_ >> 11) & 0x1F, (Address_ >> 8) & 7,
              static_cast<uint8_t>((Address_ & 0xFC) + Lane), Width);
}

void PciConfigSpace::DataOut(unsigned Lane, uint32_t Value, unsigned Width) {
  if ((Address_ & kEnable) == 0) {
    return;
  }
  Write(static_cast<uint8_t>(Address_ >> 16), (Address_ >> 11) & 0x1F, (Address_ >> 8) & 7,
        static_cast<uint8_t>((Address_ & 0xFC) + Lane), Value, Width);
}

bool PciConfigSpace::Present(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  return Functions_.contains(Key(Bus, Device, Function));
}

uint32_t PciConfigSpace::Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint8_t Register,
                              unsigned Width) const {
  const auto Found = Functions_.find(Key(Bus, Device, Function));
  uint32_t Value = 0;
  for (unsigned Byte = 0; Byte < Width / 8; Byte++) {
    const unsigned Offset = Register + Byte;
    const uint8_t Part =
        (Found == Functions_.end() || Offset > 0xFF) ? 0xFF : Found->second.Bytes[Offset];
    Value |= static_cast<uint32_t>(Part) << (8 * Byte);
  }
  return Value;
}

void PciConfigSpace::Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint8_t Register,
                           uint32_t Value, unsigned Width) {
  const auto Found = Functions_.find(Key(Bus, Device, Function));
  if (Found == Functions_.end()) {
    return;
  }
  for (unsigned Byte = 0; Byte < Width / 8 && Register + Byte <= 0xFF; Byte++) {
    const unsigned Offset = Register + Byte;
    const uint8_t Mask = Found->second.WriteMask[Offset];
    uint8_t &Target = Found->second.Bytes[Offset];
    Target = static_cast<uint8_t>((Target & ~Mask) | ((Value >> (8 * Byte)) & Mask));
  }
}

bool PciConfigSpace::ForwardsIo(uint8_t Bus, uint16_t Port) const {
  // Each step goes one bridge up; more steps than buses means the bus numbers form a loop.
  for (unsigned Steps = 0; Bus != 0; Steps++) {
    if (Steps == 256) {
      return false;
    }
    const auto Parent = std::find_if(Functions_.begin(), Functions_.end(), [&](const auto &Entry) {
      const std::array<uint8_t, 256> &B = Entry.second.Bytes;
      return (B[kHeaderType] & 0x7F) == kHeaderBridge && B[kSecondaryBus] == Bus;
    });
    if (Parent == Functions_.end()) {
      return false;
    }
    const std::array<uint8_t, 256> &B = Parent->second.Bytes;
    const auto Upper = [&](uint8_t Low, uint8_t Offset) -> uint32_t {
      return (B[Low] & 0x0F) == kBridgeIo32 ? (B[Offset] | B[Offset + 1] << 8) << 16 : 0;
    };
    const uint32_t First = Upper(kBridgeIoBase, kBridgeIoBaseUpper) | (B[kBridgeIoBase] & 0xF0u)
                                                                          << 8;
    const uint32_t Last =
        Upper(kBridgeIoLimit, kBridgeIoBaseUpper + 2) | (B[kBridgeIoLimit] & 0xF0u) << 8 | 0xFFF;
    if ((B[kCommand] & kCommandIoEnable) == 0 || Port < First || Port > Last) {
      return false;
    }
    Bus = static_cast<uint8_t>(Parent->first >> 8);
  }
  return true;
}

std::array<uint8_t, 256> *PciConfigSpace::Space(uint8_t Bus, uint8_t Device, uint8_t Function) {
  const auto Found = Functions_.find(Key(Bus, Device, Function));
  return Found == Functions_.end() ? nullptr : &Found->second.Bytes;
}

const std::array<uint8_t, 256> *PciConfigSpace::Space(uint8_t Bus, uint8_t Device,
                                                      uint8_t Function) const {
  const auto Found = Functions_.find(Key(Bus, Device, Function));
  return Found == Functions_.end() ? nullptr : &Found->second.Bytes;
}

}  // namespace sim
