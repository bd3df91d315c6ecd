// SMBus host controller: discovery, one transaction per call, bounded status polls.
#include "McuCmosGuardPei/Hw/SmbusHost.h"

#include "Chipset/SmbusHostRegisters.h"
#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/Rtbl.h"

namespace {

// Pause after every transaction before the controller is used again. The controller reports
// completion at the STOP condition, and the SMBus needs at least 4.7 us of bus free time between
// a STOP and the next START (100 kHz); the next transaction often follows at once (a read right
// after its page select), so the pause keeps twice that margin.
constexpr uint32_t SMBUS_TRANSACTION_GAP_US = 10;

constexpr uint8_t PCI_LAST_DEVICE = 31;
constexpr uint8_t PCI_FUNCTIONS = 8;

uint8_t HostRead(uint16_t Base, uint8_t Register) {
  return CpuIoIn8(static_cast<uint16_t>(Base + Register));
}

void HostWrite(uint16_t Base, uint8_t Register, uint8_t Value) {
  CpuIoOut8(static_cast<uint16_t>(Base + Register), Value);
}

// One byte-data or word-data transaction at the masked base Base, from the claim of the
// controller to its release. A read loads the address in write form and then with the read
// bit, and fetches the data registers only after a good completion; a write loads both data
// registers whatever the width. A width other than WIDTH_8 and WIDTH_16 starts nothing, and
// both waits then run to their bounds. Returns the data read (0 for a write or a failure).
uint16_t SmbusTransaction(uint16_t Base, uint8_t SlaveAddress, uint16_t Command, uint16_t Value,
                          uint8_t Width, BOOLEAN Read) {
  (void)HostRead(Base, SMBUS_HOST_STATUS);  // claims the controller (sets in use)
  HostWrite(Base, SMBUS_HOST_STATUS, SMBUS_HOST_STATUS_EVENTS);
  HostWrite(Base, SMBUS_HOST_COMMAND, static_cast<uint8_t>(Command));
  HostWrite(Base, SMBUS_TRANSMIT_SLAVE_ADDRESS, SlaveAddress);
  if (Read) {
    HostWrite(Base, SMBUS_TRANSMIT_SLAVE_ADDRESS, SlaveAddress | SMBUS_ADDRESS_READ);
  } else {
    HostWrite(Base, SMBUS_HOST_DATA0, static_cast<uint8_t>(Value));
    HostWrite(Base, SMBUS_HOST_DATA1, static_cast<uint8_t>(Value >> 8));
  }

  uint8_t Protocol = 0;
  if (Width == WIDTH_8) {
    Protocol = SMBUS_HOST_CONTROL_BYTE_DATA;
  } else if (Width == WIDTH_16) {
    Protocol = SMBUS_HOST_CONTROL_WORD_DATA;
  }
  if (Protocol != 0) {
    HostWrite(Base, SMBUS_HOST_CONTROL, Protocol);
    HostWrite(Base, SMBUS_HOST_CONTROL, Protocol | SMBUS_HOST_CONTROL_START);
  }

  uint16_t Data = 0;
  if (SmbusWaitForCompletion(Base) == EFI_SUCCESS && Read) {
    Data = HostRead(Base, SMBUS_HOST_DATA0);
    if (Width == WIDTH_16) {
      Data |= static_cast<uint16_t>(HostRead(Base, SMBUS_HOST_DATA1) << 8);
    }
  }

  SmbusWaitAndClearStatus(Base);
  // The control byte written above never sets the interrupt enable, but a width that starts no
  // transaction writes no control byte, and the bit then holds whatever an earlier user left.
  // Clearing it on every path hands the controller on with its completion interrupt off: PEI
  // runs without interrupt handlers, so an interrupt raised later would find none.
  HostWrite(Base, SMBUS_HOST_CONTROL,
            HostRead(Base, SMBUS_HOST_CONTROL) & static_cast<uint8_t>(~SMBUS_HOST_CONTROL_INTREN));
  HostWrite(Base, SMBUS_HOST_STATUS, SMBUS_HOST_STATUS_IN_USE);  // releases the claim
  DelayMicroseconds(SMBUS_TRANSACTION_GAP_US);
  return Data;
}

}  // namespace

uint16_t SmbusFindHostBase(void) {
  // The probe: a 16-bit Read And of the class word (AND mask 0xFFFF, Expected 0) of bus 0; the
  // scan sets its device and function. Filled field by field, the reserved bytes by name: as
  // small as copying it from a constant record (0 bytes more in the image, `make figures`),
  // and without that copy's memcpy call.
  RTBL_PCI_RECORD Probe;
  Probe.Flags = RTBL_KIND_PCI | WIDTH_16;
  Probe.Op = RtblOpHigh(RTBL_OP_READ_AND);
  Probe.Bus = 0;
  Probe.Register = PCI_CLASS_WORD_REGISTER;
  Probe.AndMask = 0x0000FFFF;
  Probe.OrValue = 0;
  Probe.Expected = 0;
  Probe.ParamIndex = RTBL_PARAM_INDEX_NONE;
  Probe.Reserved[0] = RTBL_RESERVED_FILL;
  Probe.Reserved[1] = RTBL_RESERVED_FILL;
  Probe.Reserved[2] = RTBL_RESERVED_FILL;
  Probe.Reserved[3] = RTBL_RESERVED_FILL;
  Probe.Reserved[4] = RTBL_RESERVED_FILL;
  RTBL_RESULT Result = {0, 0};

  // The runner's BOOLEAN only says whether the word read was 0 (Expected): the scan looks at
  // the value alone, which the record stores before it compares (High is always 0).
  for (int Device = PCI_LAST_DEVICE; Device >= 0; Device--) {
    Probe.Device = static_cast<uint8_t>(Device);
    for (uint8_t Function = 0; Function < PCI_FUNCTIONS; Function++) {
      Probe.Function = Function;
      RtblRunTableChecked(reinterpret_cast<uint8_t *>(&Probe), sizeof(Probe), &Result);
      if (Result.Low == PCI_CLASS_BRIDGE_P2P) {
        break;
      }
      if (Result.Low == PCI_CLASS_SMBUS) {
        Probe.Register = SMBUS_BASE_ADDRESS_REGISTER;
        RtblRunTableChecked(reinterpret_cast<uint8_t *>(&Probe), sizeof(Probe), &Result);
        return static_cast<uint16_t>(Result.Low);
      }
    }
  }
  return SMBUS_HOST_NOT_FOUND;
}

EFI_STATUS SmbusWaitForCompletion(uint16_t Base) {
  uint8_t Status = 0;
  for (uint32_t Poll = 0; Poll < SMBUS_COMPLETION_POLLS; Poll++) {
    Status = HostRead(Base, SMBUS_HOST_STATUS);
    if ((Status & SMBUS_HOST_STATUS_ENDED_OR_BYTE) != 0) {
      break;
    }
  }
  // Byte done without the completion bit is no end of a byte-data or word-data transaction.
  if ((Status & SMBUS_HOST_STATUS_INTR) == 0 || (Status & SMBUS_HOST_STATUS_ERRORS) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

void SmbusWaitAndClearStatus(uint16_t Base) {
  for (uint32_t Poll = 0; Poll < SMBUS_SETTLE_POLLS; Poll++) {
    if ((HostRead(Base, SMBUS_HOST_STATUS) & SMBUS_HOST_STATUS_ENDED) != 0) {
      break;
    }
  }
  HostWrite(Base, SMBUS_HOST_STATUS, SMBUS_HOST_STATUS_EVENTS);
}

// Both transactions find the controller afresh: the module runs in place from flash with no
// writable data, so a base found once would have nowhere to live beyond the call that found it,
// and a discovery costs a few PCI reads (the controller usually sits at device 31, scanned
// first).
uint16_t SmbusReadData(uint8_t SlaveAddress, uint16_t Command, uint8_t Width) {
  uint16_t Base = SmbusFindHostBase() & SMBUS_HOST_BASE_MASK;
  if (Base == 0) {
    return 0;
  }
  // Every read first points the SPD EEPROMs at the page that holds Command, whatever device
  // is addressed, so a read of an EEPROM byte at 0x100 or above reaches the second page.
  SmbusWriteData(Command < SMBUS_SPD_PAGE_BYTES ? SMBUS_SPD_SET_PAGE0 : SMBUS_SPD_SET_PAGE1, 0, 0,
                 WIDTH_8);
  return SmbusTransaction(Base, SlaveAddress, Command, 0, Width, TRUE);
}

void SmbusWriteData(uint8_t SlaveAddress, uint16_t Command, uint32_t Value, uint8_t Width) {
  uint16_t Base = SmbusFindHostBase() & SMBUS_HOST_BASE_MASK;
  if (Base != 0) {
    SmbusTransaction(Base, SlaveAddress, Command, static_cast<uint16_t>(Value), Width, FALSE);
  }
  HwTraceWrite(Command, Value & 0xFFFF);
}
