// Board data helpers and the built-in default board.
#include "Sim/Board.h"

#include <cctype>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace sim {

std::string FormatGuid(const Guid &Value) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}-{:02X}", Value.Data1, Value.Data2, Value.Data3,
                     fmt::join(std::span(Value.Data4).first(2), ""),
                     fmt::join(std::span(Value.Data4).subspan(2), ""));
}

// Checks the shape of the whole text first and gathers its 32 hex digits without the dashes.
// Fields are then cut by digit position: Data2 starts at digit 8, though at character 9 of the
// text.
std::optional<Guid> ParseGuid(const std::string &Text) {
  if (Text.size() != 36) {
    return std::nullopt;
  }
  std::string Digits;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    const char C = Text[Index];
    const bool Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    // One comparison refuses both a dash in the wrong place and another character where a dash
    // belongs.
    if (Dash != (C == '-')) {
      return std::nullopt;
    }
    if (!Dash) {
      if (!std::isxdigit(static_cast<unsigned char>(C))) {
        return std::nullopt;
      }
      Digits += C;
    }
  }
  // stoul cannot throw here: it sees only checked hex digits, eight at most, which fit 32 bits.
  auto Hex = [&](size_t At, size_t Count) {
    return static_cast<uint32_t>(std::stoul(Digits.substr(At, Count), nullptr, 16));
  };
  Guid Value;
  Value.Data1 = Hex(0, 8);
  Value.Data2 = static_cast<uint16_t>(Hex(8, 4));
  Value.Data3 = static_cast<uint16_t>(Hex(12, 4));
  for (size_t Index = 0; Index < 8; Index++) {
    Value.Data4[Index] = static_cast<uint8_t>(Hex(16 + 2 * Index, 2));
  }
  return Value;
}

// Later writes win, so an entry in Registers can replace a header field written before it. Bytes
// that nothing sets stay 0.
std::array<uint8_t, 256> BuildPciConfigSpace(const PciFunction &Function) {
  std::array<uint8_t, 256> Bytes{};
  auto Put = [&](uint8_t Offset, uint32_t Value, unsigned Width) {
    // Stores the low byte first, so 0x8086 at offset 0 becomes 0x86, 0x80. A value that would run
    // past byte 255 is cut off there.
    for (unsigned Byte = 0; Byte < Width / 8 && Offset + Byte < 256; Byte++) {
      Bytes[Offset + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
    }
  };
  Put(0x00, Function.VendorId, 16);
  Put(0x02, Function.DeviceId, 16);
  Put(0x04, Function.Command, 16);
  Put(0x08, Function.Revision, 8);
  Put(0x09, Function.ProgIf, 8);
  Put(0x0A, Function.ClassWord, 16);
  Put(0x0E, Function.HeaderType, 8);
  for (const PciRegister &Register : Function.Registers) {
    Put(Register.Offset, Register.Value, Register.Width);
  }
  return Bytes;
}

std::array<uint8_t, 256> DefaultMcuPowerOn() {
  std::array<uint8_t, 256> Registers{};
  Registers[0x00] = 0x4D;  // identification "MC"
  Registers[0x01] = 0x43;
  Registers[0x02] = 0x12;  // firmware revision 1.2
  Registers[0x0F] = 0x01;  // clear-CMOS control: armed until the control value is written
  Registers[0x10] = 0x01;
  Registers[0x20] = 0x00;  // option byte from Setup
  return Registers;
}

std::vector<uint8_t> DefaultSpdContents(uint8_t Address) {
  std::vector<uint8_t> Bytes(512, 0);
  // Page 0: the DDR4 base configuration.
  Bytes[0x000] = 0x23;  // 384 bytes used of 512
  Bytes[0x001] = 0x11;  // SPD revision 1.1
  Bytes[0x002] = 0x0C;  // DDR4 SDRAM
  Bytes[0x003] = 0x02;  // unbuffered DIMM
  Bytes[0x004] = 0x85;  // 8 Gb per die, 16 banks
  Bytes[0x005] = 0x21;
  // Page 1: the module part; the part number (bytes 329..348) tells the pages apart.
  Bytes[0x140] = 0x80;
  Bytes[0x141] = 0xCE;
  Bytes[0x145] = Address;  // serial number, distinct per slot
  const char PartNumber[] = "SIMDIMM-8G-2666     ";
  // Copies exactly 20 characters, blanks included, and leaves the string's terminator out.
  for (size_t Index = 0; Index < 20; Index++) {
    Bytes[329 + Index] = static_cast<uint8_t>(PartNumber[Index]);
  }
  return Bytes;
}

// Returns the first match as a pointer into Pci, which is valid only until that vector is changed.
const PciFunction *BoardConfig::FindPci(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  for (const PciFunction &Entry : Pci) {
    if (Entry.Bus == Bus && Entry.Device == Device && Entry.Function == Function) {
      return &Entry;
    }
  }
  return nullptr;
}

PciFunction *BoardConfig::FindPci(uint8_t Bus, uint8_t Device, uint8_t Function) {
  // as_const selects the const overload; without it this function would call itself for ever.
  // Dropping the const is allowed because this object is not const.
  return const_cast<PciFunction *>(std::as_const(*this).FindPci(Bus, Device, Function));
}

const UefiVariable *BoardConfig::FindVariable(const std::string &VariableName,
                                              const Guid &VendorGuid) const {
  for (const UefiVariable &Entry : Variables) {
    if (Entry.Name == VariableName && Entry.VendorGuid == VendorGuid) {
      return &Entry;
    }
  }
  return nullptr;
}

UefiVariable *BoardConfig::FindVariable(const std::string &VariableName, const Guid &VendorGuid) {
  return const_cast<UefiVariable *>(std::as_const(*this).FindVariable(VariableName, VendorGuid));
}

BoardConfig DefaultBoard() {
  BoardConfig Board;
  Board.Name = "default";

  PciFunction HostBridge{.Device = 0, .DeviceId = 0x3E0F, .ClassWord = 0x0600};
  PciFunction RootPort{.Device = 0x1C, .DeviceId = 0xA110, .ClassWord = 0x0604, .HeaderType = 0x01};
  // Primary bus 0, secondary and subordinate bus 1.
  RootPort.Registers = {{0x18, 8, 0x00}, {0x19, 8, 0x01}, {0x1A, 8, 0x01}};
  PciFunction Lpc{
      .Device = 0x1F, .Function = 0, .DeviceId = 0xA143, .ClassWord = 0x0601, .HeaderType = 0x80};
  PciFunction Sata{
      .Device = 0x1F, .Function = 2, .DeviceId = 0xA102, .ClassWord = 0x0106, .ProgIf = 0x01};
  // I/O space only; register 0x20 is the I/O base (bit 0 the I/O-space flag), register 0x40
  // bit 0 enables the host controller.
  PciFunction Smbus{
      .Device = 0x1F, .Function = 3, .DeviceId = 0xA123, .Command = 0x0001, .ClassWord = 0x0C05};
  Smbus.Registers = {{0x20, 32, 0xEFA1}, {0x40, 8, 0x01}};
  Board.Pci = {HostBridge, RootPort, Lpc, Sata, Smbus};

  Board.Mcu.PowerOn = DefaultMcuPowerOn();
  Board.Spd = {{0x50, DefaultSpdContents(0x50)}, {0x52, DefaultSpdContents(0x52)}};

  Board.CmosStandard[0x0A] = 0x26;  // register A: 32.768 kHz time base, 1024 Hz rate
  Board.CmosStandard[0x0B] = 0x02;  // register B: 24-hour, BCD
  Board.CmosStandard[0x0D] = 0x80;  // register D: RAM and time valid
  Board.CmosStandard[0x32] = 0x20;  // century
  Board.Rtc = {2025, 3, 14, 9, 26, 53};

  Board.Msrs = {{0x1B, 0xFEE00900}, {0x3A, 0x5}, {0x8B, 0}};
  MemoryRegion Apic{.Name = "local_apic", .Base = 0xFEE00000, .Size = 0x1000};
  // Bytes is given its full Size here, the same state ParseMemory leaves a region in.
  Apic.Bytes.assign(Apic.Size, 0);
  Apic.Bytes[0x30] = 0x14;  // version register: 0x00050014
  Apic.Bytes[0x32] = 0x05;
  Board.Memory = {Apic};

  UefiVariable Setup{.Name = "Setup", .VendorGuid = kSetupVariableGuid};
  Setup.Data.assign(kSetupVariableSize, 0);
  Setup.Data[kSetupMcuOptionOffset] = kDefaultSetupMcuOption;
  Board.Variables = {Setup};
  return Board;
}

// Counts a region by its Size, not by the bytes it holds so far. The 64-bit sum keeps several
// large regions from wrapping.
uint64_t BoardMemoryBytes(const BoardConfig &Board) {
  uint64_t Bytes = 0;
  for (const MemoryRegion &Region : Board.Memory) {
    Bytes += Region.Size;
  }
  for (const UefiVariable &Variable : Board.Variables) {
    Bytes += Variable.Data.size();
  }
  return Bytes;
}

}  // namespace sim
