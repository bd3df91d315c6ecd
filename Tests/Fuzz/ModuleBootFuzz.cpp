// libFuzzer target for the two modules' inputs as a boot meets them: the hardware with its
// faults and the "Setup" variable. Each input boots the module images of this build on a fresh
// board through the host PEI foundation. The input is
//
//   byte 0       bit 0 McuCmosGuardPei is started, bit 1 McuSetupPei (neither: both, the
//                guard first); bit 2 no SMBus PPI, 3 no variable PPI, 4 Execute fails with
//                EFI_DEVICE_ERROR, 5 no "Setup" variable, 6 "Setup" under another GUID
//   bytes 1..5   the board's faults (FaultBoard.h)
//   bytes 6..7   the variable's size (little-endian, up to 0x1FFF; the data is the rest of the
//                input, cut or filled with zeros to that size)
//   the rest     the variable's data
//
// Checked: McuCmosGuardPei returns EFI_SUCCESS on any board; McuSetupPei returns EFI_SUCCESS
// exactly when both PPIs are there and "Setup" is found and holds the option byte (more than
// 0xD3F bytes, and no more than its 0xD89-byte buffer); the MCU is written only at 0x0F and
// 0x10 (the control value) and 0x20 (the option byte, only by McuSetupPei after a successful
// read of the variable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "HostPei/ModuleImage.h"
#include "HostPei/PeiFoundation.h"
#include "Sim/Machine.h"
#include "Tests/Fuzz/FaultBoard.h"

namespace {

constexpr size_t kHeaderBytes = 1 + fuzzboard::kHeaderBytes + 2;
constexpr size_t kSetupBuffer = 0xD89;  // McuSetupPei's buffer: the size of its "Setup"

// Loaded once: a load per input would register the image's coverage counters again each time.
const hostpei::ModuleImage &Image(const char *Name) {
  static const hostpei::ModuleImage Guard(MCU_MODULE_DIR "/McuCmosGuardPei.so");
  static const hostpei::ModuleImage Setup(MCU_MODULE_DIR "/McuSetupPei.so");
  return Name[3] == 'C' ? Guard : Setup;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Image("McuCmosGuardPei");
  Image("McuSetupPei");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) {
    return 0;
  }
  const uint8_t Choice = Data[0];
  const bool Both = (Choice & 3) == 0;
  const bool RunGuard = Both || (Choice & 1), RunSetup = Both || (Choice & 2);

  sim::BoardConfig Board = fuzzboard::BoardForInput(Data + 1);
  Board.Pei.SmbusPpiPresent = (Choice & 0x04) == 0;
  Board.Pei.VariablePpiPresent = (Choice & 0x08) == 0;
  if (Choice & 0x10) {
    Board.Pei.SmbusExecuteStatus = 0x80000007;  // EFI_DEVICE_ERROR
  }
  const size_t SetupSize = (Data[6] | Data[7] << 8) & 0x1FFF;
  std::vector<uint8_t> Setup(Data + kHeaderBytes, Data + Size);
  Setup.resize(SetupSize, 0);
  Board.Variables.clear();
  if ((Choice & 0x20) == 0) {
    sim::UefiVariable Variable{.Name = "Setup", .VendorGuid = sim::kSetupVariableGuid};
    if (Choice & 0x40) {
      Variable.VendorGuid.Data4[7] ^= 1;
    }
    Variable.Data = Setup;
    Board.Variables.push_back(Variable);
  }
  const bool OptionDelivered = Board.Pei.VariablePpiPresent && (Choice & 0x60) == 0 &&
                               SetupSize > sim::kSetupMcuOptionOffset && SetupSize <= kSetupBuffer;

  sim::Machine Machine(std::move(Board));
  Machine.SetIoLogEnabled(false);
  hostpei::PeiFoundation Foundation(Machine);
  if (RunGuard && Foundation.Start(Image("McuCmosGuardPei")) != EFI_SUCCESS) {
    std::abort();
  }
  if (RunSetup) {
    const EFI_STATUS Status = Foundation.Start(Image("McuSetupPei"));
    if ((Status == EFI_SUCCESS) != (Machine.Board().Pei.SmbusPpiPresent && OptionDelivered)) {
      std::abort();
    }
  }
  for (const sim::Mcu::RegisterWrite &Write : Machine.GetMcu().Writes()) {
    const bool Control =
        (Write.Register == 0x0F || Write.Register == 0x10) && Write.Value == MCU_CONTROL_VALUE;
    const bool Option = Write.Register == 0x20 && RunSetup && OptionDelivered &&
                        Write.Value == Setup[sim::kSetupMcuOptionOffset];
    if (!Control && !Option) {
      std::abort();
    }
  }
  return 0;
}
