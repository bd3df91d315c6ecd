/* The loader runs where QEMU's multiboot loader puts it: at 1 MiB, with the multiboot header
   in the first bytes of the first segment (it must lie within the first 8 KiB of the file). */
ENTRY(_start)
SECTIONS
{
  . = 0x100000;
  .text : { KEEP(*(.multiboot)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
