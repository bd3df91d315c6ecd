// McuCmosGuardPei's entry: two one-record SMBus tables built on the stack, run in turn.
#include "McuCmosGuardPei/McuCmosGuardPei.h"

#include "Build/BuildRecord.h"
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/Rtbl.h"

// The image's build record (Include/Build/BuildRecord.h). Nothing in the module reads it; "used"
// keeps it through link-time optimisation and the linker's removal of unreferenced data.
extern "C" const MCU_BUILD_RECORD gMcuBuildRecord;
[[gnu::used]] const MCU_BUILD_RECORD gMcuBuildRecord = McuBuildRecord(MCU_CONTROL_VALUE);

namespace {

// Fills a byte-wide Write And Or record (low op-code set) that sets one MCU register to
// MCU_CONTROL_VALUE: AND mask 0 drops whatever the register held. Expected is not looked at by
// a write op. The tables live on the stack because the engine needs them writable and the
// module runs in place from flash.
void BuildMcuControlRecord(RTBL_SMBUS_RECORD *Record, uint16_t Register) {
  Record->Flags = RTBL_KIND_SMBUS | WIDTH_8;
  Record->Op = RTBL_OP_WRITE_AND_OR;
  Record->SlaveAddress = MCU_SMBUS_ADDRESS_8BIT;
  Record->Command = Register;
  Record->AndMask = 0x0000;
  Record->OrValue = MCU_CONTROL_VALUE;
  Record->Expected = 0x0000;
  Record->ParamIndex = RTBL_PARAM_INDEX_NONE;
  // Each reserved byte by name: the compiler merges the stores, where a loop stays a loop
  // (12 bytes less in the image, `make figures`).
  static_assert(sizeof(Record->Reserved) == 5);
  Record->Reserved[0] = RTBL_RESERVED_FILL;
  Record->Reserved[1] = RTBL_RESERVED_FILL;
  Record->Reserved[2] = RTBL_RESERVED_FILL;
  Record->Reserved[3] = RTBL_RESERVED_FILL;
  Record->Reserved[4] = RTBL_RESERVED_FILL;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  DebugMessage(DEBUG_LEVEL_ALL, "aStatusCodePeiInit: Disable MCU Clear CMOS function\n");
  // One table per register, built afresh in the same stack slot and run before the next.
  RTBL_SMBUS_RECORD Table;
  for (uint16_t Register = MCU_REGISTER_CLEAR_CMOS_GUARD_0;
       Register <= MCU_REGISTER_CLEAR_CMOS_GUARD_1; Register++) {
    BuildMcuControlRecord(&Table, Register);
    RtblRunTable(reinterpret_cast<uint8_t *>(&Table), sizeof(Table));
  }
  return EFI_SUCCESS;
}
