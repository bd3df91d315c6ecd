#include "Harness/Qemu/Ich9.h"

#include "Cpu/CpuAccess.h"

namespace flashboot {

namespace {

constexpr uint32_t PCI_ENABLE = 0x80000000;
constexpr uint32_t ICH9_LPC_ID = 0x29188086;  // device << 16 | vendor
constexpr uint32_t ICH9_SMBUS_ID = 0x29308086;

// Polls of the host status register. QEMU completes a transaction within the write that
// starts it, so a handful would do; the bound stands for about 100 ms on real hardware
// (a status read costs about 1 µs), far beyond a byte-data transfer at 100 kHz.
constexpr uint32_t SMBUS_POLL_LIMIT = 100000;

// Every event bit and the in-use claim: the stand-in's transactions leave nothing set.
constexpr uint8_t kClearAll = SMBUS_HOST_STATUS_EVENTS | SMBUS_HOST_STATUS_IN_USE;

// Reads of the PM timer while waiting to see it advance: a 3.58 MHz counter moves many times
// within this many port reads on any machine.
constexpr uint32_t TIMER_POLL_LIMIT = 10000;

uint32_t ConfigAddress(uint8_t Device, uint8_t Function, uint8_t Register) {
  return PCI_ENABLE | static_cast<uint32_t>(Device) << 11 | static_cast<uint32_t>(Function) << 8 |
         (Register & 0xFCu);
}

}  // namespace

uint32_t PciRead32(uint8_t Device, uint8_t Function, uint8_t Register) {
  CpuIoOut32(PCI_CONFIG_ADDRESS, ConfigAddress(Device, Function, Register));
  return CpuIoIn32(PCI_CONFIG_DATA);
}

void PciWrite32(uint8_t Device, uint8_t Function, uint8_t Register, uint32_t Value) {
  CpuIoOut32(PCI_CONFIG_ADDRESS, ConfigAddress(Device, Function, Register));
  CpuIoOut32(PCI_CONFIG_DATA, Value);
}

bool PrepareChipset(ChipsetState *State) {
  if (PciRead32(LPC_DEVICE, LPC_FUNCTION, 0x00) != ICH9_LPC_ID ||
      PciRead32(SMBUS_DEVICE, SMBUS_FUNCTION, 0x00) != ICH9_SMBUS_ID) {
    return false;
  }

  // ACPI block: base first, then the enable, so it never decodes at a stale base.
  PciWrite32(LPC_DEVICE, LPC_FUNCTION, LPC_PMBASE, ACPI_PM_BASE | 1u);
  const uint32_t Control = PciRead32(LPC_DEVICE, LPC_FUNCTION, LPC_ACPI_CNTL);
  PciWrite32(LPC_DEVICE, LPC_FUNCTION, LPC_ACPI_CNTL, Control | LPC_ACPI_CNTL_ACPI_EN);
  State->PmBase = PciRead32(LPC_DEVICE, LPC_FUNCTION, LPC_PMBASE);
  State->AcpiControl = static_cast<uint8_t>(PciRead32(LPC_DEVICE, LPC_FUNCTION, LPC_ACPI_CNTL));
  const uint32_t First = CpuIoIn32(ACPI_PM_TIMER) & 0xFFFFFF;
  State->TimerCounts = false;
  for (uint32_t Poll = 0; Poll < TIMER_POLL_LIMIT && !State->TimerCounts; Poll++) {
    State->TimerCounts = (CpuIoIn32(ACPI_PM_TIMER) & 0xFFFFFF) != First;
  }

  // SMBus: decode off while the base moves, then base, I/O decode and host enable.
  const uint32_t Command = PciRead32(SMBUS_DEVICE, SMBUS_FUNCTION, PCI_COMMAND);
  PciWrite32(SMBUS_DEVICE, SMBUS_FUNCTION, PCI_COMMAND, Command & ~uint32_t{PCI_COMMAND_IO});
  PciWrite32(SMBUS_DEVICE, SMBUS_FUNCTION, SMBUS_BASE_ADDRESS_REGISTER, SMBUS_PLATFORM_BASE | 1u);
  PciWrite32(SMBUS_DEVICE, SMBUS_FUNCTION, PCI_COMMAND, (Command & 0xFFFF) | PCI_COMMAND_IO);
  const uint32_t Hostc = PciRead32(SMBUS_DEVICE, SMBUS_FUNCTION, SMBUS_HOSTC);
  PciWrite32(SMBUS_DEVICE, SMBUS_FUNCTION, SMBUS_HOSTC, Hostc | SMBUS_HOSTC_HST_EN);
  State->SmbusBar =
      static_cast<uint16_t>(PciRead32(SMBUS_DEVICE, SMBUS_FUNCTION, SMBUS_BASE_ADDRESS_REGISTER));
  State->SmbusBase = State->SmbusBar & SMBUS_HOST_BASE_MASK;
  return true;
}

// The status bits are left as reset leaves them (clear): the stand-in runs once per power-on.
bool StartWatchdog() {
  PciWrite32(LPC_DEVICE, LPC_FUNCTION, LPC_RCBA, RCBA_BASE | RCBA_ENABLE);
  const uint32_t Gcs = RCBA_BASE + RCBA_GCS;
  CpuMemStore32(Gcs, CpuMemLoad32(Gcs) & ~GCS_NO_REBOOT);
  CpuIoOut16(TCO_TMR, WATCHDOG_TICKS);
  CpuIoOut16(TCO1_CNT, static_cast<uint16_t>(CpuIoIn16(TCO1_CNT) & ~TCO1_CNT_TMR_HLT));
  PetWatchdog();
  return (CpuMemLoad32(Gcs) & GCS_NO_REBOOT) == 0;
}

void PetWatchdog() {
  CpuIoOut16(TCO_RLD, 1);
}

void StopWatchdog() {
  CpuIoOut16(TCO1_CNT, static_cast<uint16_t>(CpuIoIn16(TCO1_CNT) | TCO1_CNT_TMR_HLT));
}

bool WatchdogExpired() {
  return (CpuIoIn16(TCO2_STS) & TCO2_STS_SECOND_TO) != 0;
}

SmbusResult SmbusTransaction(uint16_t Base, uint8_t Address7, uint8_t Command, bool Read, bool Word,
                             uint8_t *Data) {
  uint32_t Poll = 0;
  while ((CpuIoIn8(Base + SMBUS_HOST_STATUS) & SMBUS_HOST_STATUS_BUSY) && Poll < SMBUS_POLL_LIMIT) {
    Poll++;
  }
  if (Poll == SMBUS_POLL_LIMIT) {
    return SmbusResult::Timeout;
  }
  CpuIoOut8(Base + SMBUS_HOST_STATUS, kClearAll);
  CpuIoOut8(Base + SMBUS_HOST_COMMAND, Command);
  CpuIoOut8(Base + SMBUS_TRANSMIT_SLAVE_ADDRESS,
            static_cast<uint8_t>(Address7 << 1 | (Read ? SMBUS_ADDRESS_READ : 0)));
  if (!Read) {
    CpuIoOut8(Base + SMBUS_HOST_DATA0, Data[0]);
    if (Word) {
      CpuIoOut8(Base + SMBUS_HOST_DATA1, Data[1]);
    }
  }
  CpuIoOut8(Base + SMBUS_HOST_CONTROL, static_cast<uint8_t>((Word ? SMBUS_HOST_CONTROL_WORD_DATA
                                                                  : SMBUS_HOST_CONTROL_BYTE_DATA) |
                                                            SMBUS_HOST_CONTROL_START));
  uint8_t Status = 0;
  for (Poll = 0; Poll < SMBUS_POLL_LIMIT; Poll++) {
    Status = CpuIoIn8(Base + SMBUS_HOST_STATUS);
    if (Status & (SMBUS_HOST_STATUS_INTR | SMBUS_HOST_STATUS_ERRORS)) {
      break;
    }
  }
  SmbusResult Result = SmbusResult::Timeout;
  if (Status & SMBUS_HOST_STATUS_ERRORS) {
    Result = SmbusResult::DeviceError;
  } else if (Status & SMBUS_HOST_STATUS_INTR) {
    Result = SmbusResult::Done;
    if (Read) {
      Data[0] = CpuIoIn8(Base + SMBUS_HOST_DATA0);
      if (Word) {
        Data[1] = CpuIoIn8(Base + SMBUS_HOST_DATA1);
      }
    }
  }
  CpuIoOut8(Base + SMBUS_HOST_STATUS, kClearAll);
  return Result;
}

}  // namespace flashboot
