// PCI configuration records.
#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"

// Carries out one PCI configuration record. The offset is advanced first, then RtblBeginOp chooses
// the operation or settles the outcome. Bus, device, function and register are packed into one
// address, and the value read there is combined with the record's operands. A write op stores the
// result; a read op passes it with Expected to RtblEndRead32, whose return value becomes the
// record's.
static constexpr RTBL_OP_LINES RTBL_PCI_LINES = {{
    "RTBL: Pci Write Or Data : ",
    "RTBL: Pci Write And Data : ",
    "RTBL: Pci Write And Or Data",
    "RTBL: Pci Write And Or Param Data : ",
    "RTBL: Pci Read Data : ",
    "RTBL: Pci Or Data : ",
    "RTBL: Pci Read And Data : ",
    "RTBL: Pci Read And Or Data : ",
}};

BOOLEAN RtblExecutePci(uint8_t *Record, uint32_t *Offset, uint8_t OpSet, RTBL_RESULT *Result,
                       const uint64_t *ParamTable) {
  uint8_t Width = Record[0] & RTBL_FLAGS_WIDTH_MASK;
  *Offset += sizeof(RTBL_PCI_RECORD);

  BOOLEAN Outcome;
  RTBL_OPERATION Operation =
      RtblBeginOp(Record, OpSet, RTBL_PCI_LINES, ParamTable,
                  {offsetof(RTBL_PCI_RECORD, OrValue), 4, sizeof(RTBL_PCI_RECORD)}, &Outcome);
  // The target register has not been read or written by this function yet, and Outcome is the
  // record's final result.
  if (Operation == RtblOpNone) {
    return Outcome;
  }

  // Each primitive selects the register through 0xCF8 itself, so a write op selects it twice.
  uint32_t Address = PciPackedAddress(Record[offsetof(RTBL_PCI_RECORD, Bus)],
                                      Record[offsetof(RTBL_PCI_RECORD, Device)],
                                      Record[offsetof(RTBL_PCI_RECORD, Function)],
                                      RtblLoad16(Record + offsetof(RTBL_PCI_RECORD, Register)));
  // The operands are loaded as 32 bits whatever Width says; Width governs only the register
  // access.
  uint32_t Value = RtblCombine(Operation, PciReadWidth(Address, Width),
                               RtblLoad32(Record + offsetof(RTBL_PCI_RECORD, AndMask)),
                               RtblLoad32(Record + offsetof(RTBL_PCI_RECORD, OrValue)));
  // The write reuses the read's address and width, so it goes back to the same register.
  if (RtblIsWrite(Operation)) {
    PciWriteWidth(Address, Value, Width);
    RtblTraceEnd();
    return TRUE;
  }
  return RtblEndRead32(Value, RtblLoad32(Record + offsetof(RTBL_PCI_RECORD, Expected)), Result,
                       false);
}
