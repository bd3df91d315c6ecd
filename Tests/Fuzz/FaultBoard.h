// The board of a fuzzer input: the default board with the faults that five input bytes
// choose, so that one input byte can reach every fault the simulated board can express.
#pragma once

#include <cstdint>

#include "Sim/Board.h"

namespace fuzzboard {

constexpr size_t kHeaderBytes = 5;

inline sim::PciFunction &SmbusFunction(sim::BoardConfig &Board) {
  return *Board.FindPci(0, 0x1F, 3);
}

inline void SetRegister(sim::PciFunction &Function, uint8_t Offset, uint8_t Width, uint32_t Value) {
  for (sim::PciRegister &Register : Function.Registers) {
    if (Register.Offset == Offset) {
      Register = {Offset, Width, Value};
      return;
    }
  }
  Function.Registers.push_back({Offset, Width, Value});
}

// The default board with the faults that the five header bytes choose:
//   Switches  bit 0 bus error, 1 controller never completes, 2 controller missing, 3 the MCU
//             does not acknowledge, 4 the SPD EEPROMs do not acknowledge, 5 no SPD EEPROM,
//             6 the timer starts Timer x 0x100 ticks before its wrap, 7 the MCU does not
//             acknowledge its register Timer
//   Timer     see bits 6 and 7
//   Smbus     bits 2..0 the controller's base register (default, 0, 1, 0xFFFF, or the ports of
//             the RTC, the PCI address register, the timer); 3 I/O decode off; 4 host enable
//             off; 7..5 where the controller is (default 00:1F.3, function 4, device 0x10,
//             behind the bridge on bus 1 whose window forwards its ports, 64 ports, behind
//             the bridge with no window)
//   Faults    bits 1..0 the timer running, stopped, not decoded, or running (Detail - 128) x
//             1,953 ppm off its rate (a quarter either way, so that delays stay near their
//             cost); 3..2 transactions complete normally, with byte done only, failed only, or
//             normally with MCU register Timer keeping its value and Timer ^ 1 ending in a bus
//             error; 4 the in-use bit held at start; 5 no extended CMOS bank; 6 another agent's
//             transaction runs until (Detail + 1) x 20 us; 7 the event bits Detail & 0xBE left set
//   Detail    see bits 6 and 7
inline sim::BoardConfig BoardForInput(const uint8_t *Header) {
  const uint8_t Switches = Header[0], Timer = Header[1], Smbus = Header[2], Faults = Header[3],
                Detail = Header[4];
  sim::BoardConfig Board = sim::DefaultBoard();
  sim::FaultSwitches &F = Board.Faults;
  F.BusError = (Switches & 0x01) != 0;
  F.ControllerNeverCompletes = (Switches & 0x02) != 0;
  F.ControllerMissing = (Switches & 0x04) != 0;
  if (Switches & 0x08) {
    F.NoAcknowledge.push_back(Board.Mcu.Address);
  }
  if (Switches & 0x10) {
    for (const sim::SpdConfig &Spd : Board.Spd) {
      F.NoAcknowledge.push_back(Spd.Address);
    }
  }
  if (Switches & 0x20) {
    Board.Spd.clear();
  }
  if (Switches & 0x40) {
    Board.AcpiTimerStart = 0xFFFFFF - Timer * 0x100u;
  }
  if (Switches & 0x80) {
    Board.Mcu.NoAckRegisters.push_back(Timer);
  }

  static constexpr sim::AcpiTimerState kTimer[4] = {
      sim::AcpiTimerState::Running, sim::AcpiTimerState::Stopped, sim::AcpiTimerState::NotDecoded,
      sim::AcpiTimerState::Running};
  static constexpr sim::SmbusCompletion kCompletion[4] = {
      sim::SmbusCompletion::Normal, sim::SmbusCompletion::ByteDoneOnly,
      sim::SmbusCompletion::FailedOnly, sim::SmbusCompletion::Normal};
  F.AcpiTimer = kTimer[Faults & 3];
  F.Completion = kCompletion[(Faults >> 2) & 3];
  if ((Faults & 3) == 3) {
    F.AcpiTimerPpm = (Detail - 128) * 1'953;
  }
  if (((Faults >> 2) & 3) == 3) {
    Board.Mcu.ReadOnlyRegisters.push_back(Timer);
    Board.Mcu.BusErrorRegisters.push_back(Timer ^ 1);
  }
  F.SmbusInUse = (Faults & 0x10) != 0;
  F.CmosExtendedMissing = (Faults & 0x20) != 0;
  if (Faults & 0x40) {
    F.SmbusBusyUntilNs = (Detail + 1u) * 20000u;
  }
  if (Faults & 0x80) {
    F.SmbusStaleStatus = Detail & 0xBE;
  }

  sim::PciFunction &Controller = SmbusFunction(Board);
  static constexpr uint32_t kBases[8] = {0xEFA1, 0x0000, 0x0001, 0xFFFF,
                                         0x0071, 0x0CF9, 0x1809, 0xEFA1};
  SetRegister(Controller, 0x20, 32, kBases[Smbus & 7]);
  if (Smbus & 0x08) {
    Controller.Command = 0;
  }
  if (Smbus & 0x10) {
    SetRegister(Controller, 0x40, 8, 0);
  }
  const uint8_t Place = Smbus >> 5;
  if (Place == 1) {
    Controller.Function = 4;
  } else if (Place == 2) {
    Controller.Device = 0x10;
    Controller.Function = 0;
  } else if (Place == 3 || Place == 5) {
    Controller.Bus = 1;
    Controller.Device = 0;
    Controller.Function = 0;
    if (Place == 3) {
      sim::PciFunction &Bridge = *Board.FindPci(0, 0x1C, 0);
      SetRegister(Bridge, 0x1C, 16, 0xE0E0);  // I/O window 0xE000..0xEFFF
    }
  } else if (Place == 4) {
    Board.SmbusController.IoSize = 64;
  }
  Board.SmbusController.Bus = Controller.Bus;
  Board.SmbusController.Device = Controller.Device;
  Board.SmbusController.Function = Controller.Function;
  return Board;
}

}  // namespace fuzzboard
