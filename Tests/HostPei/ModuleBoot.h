// Test helpers: a machine for a board, one module image started on it, and views of the log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostPei/ModuleImage.h"
#include "HostPei/PeiFoundation.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace hostpei::test {

// MCU_MODULE_DIR is set by the build to build/modules.
inline std::string ModulePath(const std::string &Name) {
  return std::string(MCU_MODULE_DIR) + "/" + Name + ".so";
}

// One machine and its foundation; the board is whatever the test made of DefaultBoard().
struct BootedBoard {
  std::unique_ptr<sim::Machine> Machine;
  std::unique_ptr<PeiFoundation> Foundation;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The machine and foundation, ready for a test to prepare the hardware before Start.
inline BootedBoard MakeBoard(sim::BoardConfig Board) {
  BootedBoard Out;
  Out.Machine = std::make_unique<sim::Machine>(std::move(Board));
  Out.Foundation = std::make_unique<PeiFoundation>(*Out.Machine);
  return Out;
}

inline void StartModule(BootedBoard &Board, const std::string &Name) {
  ModuleImage Image(ModulePath(Name));
  Board.Status = Board.Foundation->Start(Image);
}

// The "pei" entries for one service, in order.
inline std::vector<sim::IoLogEntry> PeiCalls(const sim::Machine &Machine,
                                             const std::string &Service) {
  std::vector<sim::IoLogEntry> Out;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space == "pei" && Entry.Details.value("service", "") == Service) {
      Out.push_back(Entry);
    }
  }
  return Out;
}

}  // namespace hostpei::test
