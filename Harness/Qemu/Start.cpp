// The first instructions: QEMU's multiboot loader enters _start in 32-bit protected mode with
// paging off, flat segments, interrupts disabled, EAX = the boot magic and EBX = the boot
// information. The loader sets up its own stack and never returns.
#include <stdint.h>

#include "Harness/Qemu/Multiboot.h"

namespace {

constexpr uint32_t kHeaderFlags = loader::MULTIBOOT_FLAG_PAGE_ALIGN;

}  // namespace

extern "C" {

[[gnu::used, gnu::section(".multiboot")]] const loader::MultibootHeader gMultibootHeader = {
    loader::MULTIBOOT_HEADER_MAGIC, kHeaderFlags,
    static_cast<uint32_t>(0u - loader::MULTIBOOT_HEADER_MAGIC - kHeaderFlags)};

constexpr uint32_t kLoaderStackSize = 16 * 1024;
alignas(16) uint8_t gLoaderStack[kLoaderStackSize];

[[noreturn]] void LoaderMain(uint32_t Magic, const loader::MultibootInfo *Info);

[[gnu::naked, noreturn]] void _start() {
  __asm__ __volatile__(
      "cld\n"
      "movl $gLoaderStack + 16384, %esp\n"
      "pushl %ebx\n"
      "pushl %eax\n"
      "call LoaderMain\n"
      "1: cli\n"
      "hlt\n"
      "jmp 1b\n");
}
}

// Calls a module entry with cdecl arguments (FileHandle, PeiServices) on the stack whose top is
// StackTop, and returns to the loader's own stack afterwards. The callee-saved registers are
// saved here as well, so a module that broke the convention could not corrupt the loader.
extern "C" [[gnu::naked]] uint32_t CallOnStack(uint32_t Entry, uint32_t FileHandle,
                                               uint32_t PeiServices, uint32_t StackTop) {
  __asm__ __volatile__(
      "pushl %ebp\n"
      "movl %esp, %ebp\n"
      "pushl %ebx\n"
      "pushl %esi\n"
      "pushl %edi\n"
      "movl 8(%ebp), %eax\n"
      "movl 12(%ebp), %ecx\n"
      "movl 16(%ebp), %edx\n"
      "movl 20(%ebp), %esp\n"
      "pushl %edx\n"
      "pushl %ecx\n"
      "call *%eax\n"
      "leal -12(%ebp), %esp\n"
      "popl %edi\n"
      "popl %esi\n"
      "popl %ebx\n"
      "popl %ebp\n"
      "ret\n");
}
