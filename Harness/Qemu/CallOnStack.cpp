// Calls a module entry with cdecl arguments (FileHandle, PeiServices) on the stack whose top
// is StackTop, and returns to the stand-in's own stack afterwards. The callee-saved registers
// are saved here as well, so a module that broke the convention could not corrupt the caller.
#include <stdint.h>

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
