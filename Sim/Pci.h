// PCI configuration space behind mechanism #1 (address at 0xCF8, data at 0xCFC..0xCFF).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "Sim/Board.h"

namespace sim {

class Machine;

class PciConfigSpace {
 public:
  explicit PciConfigSpace(const BoardConfig &Board);

  // Configuration access as the processor sees it through 0xCF8/0xCFC; no time, no log.
  uint32_t AddressRegister() const { return Address_; }
  void SetAddressRegister(uint32_t Value) { Address_ = Value; }
  // Data port access at 0xCFC + Lane (Lane + Width/8 <= 4). Floats (all ones) when bit 31 of
  // the address register is clear; an absent function reads all ones and drops writes.
  uint32_t DataIn(unsigned Lane, unsigned Width) const;
  void DataOut(unsigned Lane, uint32_t Value, unsigned Width);

  // Direct access for tests and tools. Read of an absent function: all ones.
  bool Present(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  uint32_t Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint8_t Register,
                unsigned Width) const;
  // Honours the writable bits of the register, as a processor write would.
  void Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint8_t Register, uint32_t Value,
             unsigned Width);
  // Whether an I/O cycle for Port reaches devices on Bus: always on bus 0; on any other bus
  // only through the PCI-to-PCI bridge whose secondary bus it is, with the bridge's I/O
  // enable set and Port inside its I/O window, and that bridge's own bus reached in turn.
  bool ForwardsIo(uint8_t Bus, uint16_t Port) const;
  // The whole space of a present function, or null; writes through it bypass the masks.
  std::array<uint8_t, 256> *Space(uint8_t Bus, uint8_t Device, uint8_t Function);
  const std::array<uint8_t, 256> *Space(uint8_t Bus, uint8_t Device, uint8_t Function) const;

 private:
  struct FunctionSpace {
    std::array<uint8_t, 256> Bytes;
    std::array<uint8_t, 256> WriteMask;
  };
  static uint32_t Key(uint8_t Bus, uint8_t Device, uint8_t Function);
  std::map<uint32_t, FunctionSpace> Functions_;
  uint32_t Address_ = 0;
};

}  // namespace sim
