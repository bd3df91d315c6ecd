// The loader's flow: prepare the chipset, build the PEI services, then load and start each
// module image handed over as a multiboot module, in the order given, each on a painted stack
// of its own; report every step on the debug console and leave through isa-debug-exit.
//
// Console lines the QEMU test reads (one per module):
//   module <name>: status 0x00000000, stack <bytes> bytes, services entered at depth <bytes>
#include <stddef.h>
#include <stdint.h>

#include "Harness/Qemu/Console.h"
#include "Harness/Qemu/Ich9.h"
#include "Harness/Qemu/Multiboot.h"
#include "Harness/Qemu/PeLoader.h"
#include "Harness/Qemu/PeiServices.h"

extern "C" uint32_t CallOnStack(uint32_t Entry, uint32_t FileHandle, uint32_t PeiServices,
                                uint32_t StackTop);

namespace {

using namespace loader;

constexpr uint32_t kMaxModules = 4;
constexpr uint32_t kSlotSize = 64 * 1024;         // largest image the loader accepts
constexpr uint32_t kModuleStackSize = 16 * 1024;  // far above any module's budget
constexpr uint32_t kStackPaint = 0x5AC3E1F0;      // unlikely to be stored by a module

// Exit values through isa-debug-exit (QEMU's status is value * 2 + 1).
constexpr uint8_t kExitSuccess = 0;       // every module loaded and returned EFI_SUCCESS
constexpr uint8_t kExitModuleFailed = 1;  // a module was rejected or returned an error
constexpr uint8_t kExitNoBoot = 2;        // no multiboot information, modules or chipset

struct alignas(4096) ModuleSlot {
  uint8_t Image[kSlotSize];
};
struct alignas(16) ModuleStack {
  uint32_t Words[kModuleStackSize / 4];
};
ModuleSlot gSlots[kMaxModules];
ModuleStack gStacks[kMaxModules];

// The module's name: the file name of the first word of its command line, without ".efi".
void PutModuleName(const char *CommandLine) {
  const char *Start = CommandLine;
  const char *End = CommandLine;
  for (const char *At = CommandLine; *At != 0 && *At != ' '; At++) {
    if (*At == '/') {
      Start = At + 1;
    }
    End = At + 1;
  }
  if (End - Start > 4 && End[-4] == '.' && End[-3] == 'e' && End[-2] == 'f' && End[-1] == 'i') {
    End -= 4;
  }
  char Name[64];
  size_t Length = 0;
  for (const char *At = Start; At < End && Length + 1 < sizeof(Name); At++) {
    Name[Length++] = *At;
  }
  Name[Length] = 0;
  Put(Name);
}

// Bytes between the top of the stack and the deepest word the module changed.
uint32_t StackUsed(const ModuleStack &Stack) {
  for (uint32_t Index = 0; Index < kModuleStackSize / 4; Index++) {
    if (Stack.Words[Index] != kStackPaint) {
      return kModuleStackSize - Index * 4;
    }
  }
  return 0;
}

bool RunModule(uint32_t Index, const MultibootModule &Module, const EFI_PEI_SERVICES **Services) {
  const char *CommandLine =
      reinterpret_cast<const char *>(static_cast<uintptr_t>(Module.CommandLine));
  Put("module ");
  PutModuleName(CommandLine);
  Put(": ");
  if (Module.End < Module.Start) {
    Put("bad module bounds\n");
    return false;
  }
  LoadedImage Image{};
  const char *Fault =
      LoadPeImage(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Module.Start)),
                  Module.End - Module.Start, gSlots[Index].Image, kSlotSize, &Image);
  if (Fault != nullptr) {
    Put("rejected: ");
    Put(Fault);
    Put("\n");
    return false;
  }
  Put("loaded at ");
  PutHex(Image.Base, 8);
  Put(", ");
  PutDecimal(Image.SizeOfImage);
  Put(" bytes, ");
  PutDecimal(Image.Relocations);
  Put(" relocations\n");

  ModuleStack &Stack = gStacks[Index];
  for (uint32_t &Word : Stack.Words) {
    Word = kStackPaint;
  }
  const uint32_t Top =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Stack.Words[kModuleStackSize / 4]));
  ResetServiceStackMark();
  PostCode(static_cast<uint8_t>(POST_MODULE_START + Index));
  // The file handle: the image's load address, the only identity this loader has for it.
  const uint32_t Status = CallOnStack(
      Image.Entry, Image.Base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Services)), Top);
  PostCode(static_cast<uint8_t>(POST_MODULE_END + Index));
  const uint32_t Lowest = LowestServiceStack();

  Put("module ");
  PutModuleName(CommandLine);
  Put(": status ");
  PutHex(Status, 8);
  Put(", stack ");
  PutDecimal(StackUsed(Stack));
  Put(" bytes, services entered at depth ");
  PutDecimal(Lowest == 0 ? 0 : Top - Lowest);
  Put("\n");
  return Status == 0;
}

}  // namespace

extern "C" [[noreturn]] void LoaderMain(uint32_t Magic, const MultibootInfo *Info) {
  Put("McuQemuLoader: multiboot loader standing in for the PEI foundation\n");
  if (Magic != MULTIBOOT_BOOT_MAGIC || (Info->Flags & MULTIBOOT_INFO_MODULES) == 0 ||
      Info->ModuleCount == 0) {
    Put("McuQemuLoader: no multiboot modules (pass the images with -initrd)\n");
    ExitQemu(kExitNoBoot);
  }
  ChipsetState Chipset{};
  if (!PrepareChipset(&Chipset)) {
    Put("McuQemuLoader: no ICH9 LPC bridge at 00:1F.0 or SMBus controller at 00:1F.3\n");
    ExitQemu(kExitNoBoot);
  }
  Put("chipset: PMBASE ");
  PutHex(Chipset.PmBase, 8);
  Put(", ACPI_CNTL ");
  PutHex(Chipset.AcpiControl, 2);
  Put(Chipset.TimerCounts ? ", PM timer at 0x1808 counts" : ", PM timer at 0x1808 does NOT count");
  Put("; SMBus base register ");
  PutHex(Chipset.SmbusBar, 4);
  Put(" (written ");
  PutHex(SMBUS_PLATFORM_BASE | 1u, 4);
  Put("), controller at ");
  PutHex(Chipset.SmbusBase, 4);
  Put("\n");
  PostCode(POST_CHIPSET_READY);

  const EFI_PEI_SERVICES **Services = InitializePeiServices(Chipset.SmbusBase);
  const auto *Modules =
      reinterpret_cast<const MultibootModule *>(static_cast<uintptr_t>(Info->ModuleAddress));
  uint32_t Count = Info->ModuleCount;
  if (Count > kMaxModules) {
    Put("McuQemuLoader: only the first 4 modules are started\n");
    Count = kMaxModules;
  }
  bool AllSucceeded = Chipset.TimerCounts;
  for (uint32_t Index = 0; Index < Count; Index++) {
    AllSucceeded = RunModule(Index, Modules[Index], Services) && AllSucceeded;
  }
  Put(AllSucceeded ? "McuQemuLoader: done, every module returned EFI_SUCCESS\n"
                   : "McuQemuLoader: done, with failures\n");
  ExitQemu(AllSucceeded ? kExitSuccess : kExitModuleFailed);
}
