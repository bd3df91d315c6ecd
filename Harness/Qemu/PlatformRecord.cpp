#include "Harness/Qemu/PlatformRecord.h"

#include "Cpu/CpuAccess.h"

namespace flashboot {

// Flash.ld places the .platform section at PLATFORM_RECORD_ADDRESS.
extern const PLATFORM_RECORD gPlatformRecord;
[[gnu::used, gnu::section(".platform")]] const PLATFORM_RECORD gPlatformRecord = {
    {'M', 'C', 'U', '_', 'P', 'L', 'A', 'T'},
    PLATFORM_PPI_SMBUS2 | PLATFORM_PPI_READ_ONLY_VARIABLE2,
    0xFFFFFFFF};

uint32_t PlatformPpis() {
  // Read from flash, not from what the compiler knows of the constant: the flash image may
  // carry another record than the one built here.
  for (uint32_t Index = 0; Index < sizeof(gPlatformRecord.Signature); Index++) {
    if (CpuMemLoad8(PLATFORM_RECORD_ADDRESS + Index) != gPlatformRecord.Signature[Index]) {
      return 0;
    }
  }
  return CpuMemLoad32(PLATFORM_RECORD_ADDRESS + offsetof(PLATFORM_RECORD, Ppis));
}

}  // namespace flashboot
