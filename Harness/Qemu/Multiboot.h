// Multiboot (version 1): the header QEMU looks for in the loader, and the boot information it
// hands over in EBX. Only the fields the loader reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace loader {

constexpr uint32_t MULTIBOOT_HEADER_MAGIC = 0x1BADB002;
constexpr uint32_t MULTIBOOT_BOOT_MAGIC = 0x2BADB002;       // in EAX at the entry
constexpr uint32_t MULTIBOOT_FLAG_PAGE_ALIGN = 0x00000001;  // modules on 4 KiB boundaries
constexpr uint32_t MULTIBOOT_INFO_MODULES = 0x00000008;     // mods_count/mods_addr valid

struct MultibootHeader {
  uint32_t Magic;
  uint32_t Flags;
  uint32_t Checksum;  // Magic + Flags + Checksum == 0
};

struct MultibootInfo {
  uint32_t Flags;
  uint32_t MemLower;
  uint32_t MemUpper;
  uint32_t BootDevice;
  uint32_t CommandLine;
  uint32_t ModuleCount;
  uint32_t ModuleAddress;
};
static_assert(offsetof(MultibootInfo, ModuleCount) == 20);

// One module: the file's bytes at [Start, End) and its command line, a C string: QEMU gives
// the file name followed by the arguments written after it in -initrd.
struct MultibootModule {
  uint32_t Start;
  uint32_t End;
  uint32_t CommandLine;
  uint32_t Reserved;
};
static_assert(sizeof(MultibootModule) == 16);

}  // namespace loader
