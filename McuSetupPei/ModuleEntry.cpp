// The entry of McuSetupPei. It shares no code with McuCmosGuardPei; both write the same MCU.
#include "McuSetupPei/McuSetupPei.h"

#include "Build/BuildRecord.h"
#include "Chipset/SmbusHostRegisters.h"
#include "Cpu/CpuAccess.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"

// The image's build record (Include/Build/BuildRecord.h). Nothing in the module reads it; "used"
// keeps it through link-time optimisation and the linker's removal of unreferenced data.
extern "C" const MCU_BUILD_RECORD gMcuBuildRecord;
[[gnu::used]] const MCU_BUILD_RECORD gMcuBuildRecord = McuBuildRecord(MCU_CONTROL_VALUE);

namespace {

constexpr uint16_t SETUP_SMBUS_HOST_STATUS = SETUP_SMBUS_BASE + SMBUS_HOST_STATUS;
constexpr uint16_t SETUP_SMBUS_AUX_CONTROL = SETUP_SMBUS_BASE + SMBUS_AUX_CONTROL;
// The status clear writes busy with the event bits (0xBF); busy is read-only and ignores it.
constexpr uint8_t SETUP_SMBUS_STATUS_CLEAR = SMBUS_HOST_STATUS_EVENTS | SMBUS_HOST_STATUS_BUSY;

constexpr CHAR16 SETUP_VARIABLE_NAME[] = u"Setup";

struct SETUP_PORT_WRITE {
  uint16_t Port;
  uint8_t Value;
};

// The byte-data write of MCU_CONTROL_VALUE to MCU register 0x0F, loaded register by register;
// the last write starts it. Kept as data: one loop is smaller than four calls.
constexpr SETUP_PORT_WRITE SETUP_CONTROL_WRITE_LOAD[] = {
    {SETUP_SMBUS_BASE + SMBUS_HOST_COMMAND, MCU_REGISTER_CLEAR_CMOS_GUARD_0},
    {SETUP_SMBUS_BASE + SMBUS_TRANSMIT_SLAVE_ADDRESS, MCU_SMBUS_ADDRESS_8BIT},
    {SETUP_SMBUS_BASE + SMBUS_HOST_DATA0, MCU_CONTROL_VALUE},
    {SETUP_SMBUS_BASE + SMBUS_HOST_CONTROL,
     SMBUS_HOST_CONTROL_BYTE_DATA | SMBUS_HOST_CONTROL_START},
};

// Writes MCU_CONTROL_VALUE to MCU register 0x0F with a byte-data write. The registers are
// loaded and the transfer started at once, without claiming the controller first; the in-use
// bit is released at the end. The status that ends the poll is not examined: a failed write
// leaves the register as it was, which the module cannot mend.
void SetupWriteMcuControl() {
  for (const SETUP_PORT_WRITE &Write : SETUP_CONTROL_WRITE_LOAD) {
    CpuIoOut8(Write.Port, Write.Value);
  }

  for (uint32_t Poll = 0; Poll < SETUP_SMBUS_POLL_LIMIT; Poll++) {
    if ((CpuIoIn8(SETUP_SMBUS_HOST_STATUS) & SMBUS_HOST_STATUS_ENDED) != 0) {
      break;
    }
  }

  CpuIoOut8(SETUP_SMBUS_HOST_STATUS, SETUP_SMBUS_STATUS_CLEAR);
  // While automatic PEC is on, the controller appends a PEC byte to every transaction. The next
  // user is the platform's SMBus service, whose write byte to register 0x20 asks for no PEC, so
  // the MCU would receive a byte after the data that the write never meant to send: the module
  // hands the controller on with the bit clear, whatever an earlier user left in it.
  uint8_t Aux = CpuIoIn8(SETUP_SMBUS_AUX_CONTROL);
  CpuIoOut8(SETUP_SMBUS_AUX_CONTROL, static_cast<uint8_t>(Aux & ~SMBUS_AUX_CONTROL_AUTO_PEC));
  CpuIoOut8(SETUP_SMBUS_HOST_STATUS, SMBUS_HOST_STATUS_IN_USE);  // releases the controller
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;

  VOID *SmbusInterface = nullptr;
  VOID *VariableInterface = nullptr;
  EFI_STATUS SmbusStatus =
      (*PeiServices)->LocatePpi(PeiServices, &EFI_PEI_SMBUS2_PPI_GUID, 0, nullptr, &SmbusInterface);
  EFI_STATUS VariableStatus = (*PeiServices)
                                  ->LocatePpi(PeiServices, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0,
                                              nullptr, &VariableInterface);

  // Status of the option byte: EFI_SUCCESS once GetVariable has delivered it.
  EFI_STATUS Status = VariableStatus;
  uint8_t Setup[SETUP_VARIABLE_SIZE];
  if (!EfiError(VariableStatus)) {
    const auto *Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(VariableInterface);
    UINTN DataSize = SETUP_VARIABLE_SIZE;
    Status = Variable->GetVariable(Variable, SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr,
                                   &DataSize, Setup);
    if (!EfiError(Status) && DataSize <= SETUP_MCU_OPTION_OFFSET) {
      Status = SETUP_STATUS_VARIABLE_TOO_SHORT;
    }
  }

  SetupWriteMcuControl();

  if (EfiError(SmbusStatus)) {
    return SmbusStatus;
  }
  if (EfiError(Status)) {
    return Status;
  }

  // Execute's own status is not looked at: the byte has been handed to the platform's SMBus
  // service, and a failed transfer is the service's to report.
  const auto *Smbus = static_cast<const EFI_PEI_SMBUS2_PPI *>(SmbusInterface);
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  Address.SmbusDeviceAddress = MCU_SMBUS_ADDRESS_7BIT;
  UINTN Length = 1;
  uint8_t Option = Setup[SETUP_MCU_OPTION_OFFSET];
  Smbus->Execute(Smbus, Address, MCU_REGISTER_SETUP_OPTION, EfiSmbusWriteByte, FALSE, &Length,
                 &Option);
  return EFI_SUCCESS;
}
