// The first instructions after reset, at the top of the flash. The processor starts in real
// mode at 0xFFFFFFF0 with CS base 0xFFFF0000, so everything until the switch lies in the top
// 64 KiB and is addressed through CS. The code loads a flat GDT, enters 32-bit protected mode
// (paging off, interrupts off), puts the stack in RAM, clears the stand-in's RAM data and
// calls StandInMain. Nothing here or later writes to flash: a write to QEMU's pflash (as to a
// board's NOR flash) switches it out of read mode.

  .set CODE_SELECTOR, 0x08
  .set DATA_SELECTOR, 0x10

  .section .text.reset16, "ax"
  .code16
  .globl ResetEntry16
ResetEntry16:  // placed at 0xFFFF0000, the CS base after reset (checked by Flash.ld)
  cli
  cld
  // 0x66: the 32-bit form, which loads all 32 bits of the GDT base (the 16-bit form, 24).
  lgdtl %cs:(GdtPointer - ResetEntry16)
  movl %cr0, %eax
  orl $0x00000001, %eax  // PE
  movl %eax, %cr0
  ljmpl $CODE_SELECTOR, $ProtectedEntry32

  .code32
ProtectedEntry32:
  movw $DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  // The stand-in's data and stack live in RAM (QEMU needs no memory set-up).
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorl %eax, %eax
  rep stosb
  movl $StandInStackTop, %esp
  call StandInMain
1:
  cli
  hlt
  jmp 1b

// The descriptors stay in flash, so their accessed bits are set already: loading a segment
// register with a descriptor whose accessed bit is clear makes the processor write it.
  .p2align 3
Gdt:
  .quad 0x0000000000000000
  .quad 0x00CF9B000000FFFF  // 0x08: code, base 0, 4 GiB, 32-bit, present, accessed
  .quad 0x00CF93000000FFFF  // 0x10: data, base 0, 4 GiB, writable, present, accessed
GdtEnd:
GdtPointer:
  .word GdtEnd - Gdt - 1
  .long Gdt

// The reset vector itself at 0xFFFFFFF0. A near jump wraps within the CS segment. The last of
// its 16 bytes is not part of the section (an ELF32 section cannot end at 4 GiB): objcopy pads
// the image to 4 GiB with 0xFF.
  .section .resetvector, "ax"
  .code16
  .globl ResetVector
ResetVector:
  jmp ResetEntry16
  .fill 15 - (. - ResetVector), 1, 0xF4  // hlt
