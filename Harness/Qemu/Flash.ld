/* The flash image of the QEMU run, MCU_FLASH_BASE up to 4 GiB (symbols given by the build):

     MCU_FLASH_BASE   erased (0xFF) where nothing is placed
     + MCU_VOLUMES_OFFSET  the firmware volumes (McuPei.fv at MCU_FV_BASE)
     0xFFFF0000       the stand-in: real-mode entry and GDT first, then its code and constants
     0xFFFF8000       erased: the image record's room (ImageRecord.h), written only when the
                      flash is assembled from a platform's image
     0xFFFFFF80       the platform record (112 bytes)
     0xFFFFFFF0       the reset vector (16 bytes)

   Its RAM data and stack are at 1 MiB. The image's last byte (0xFFFFFFFF) lies past the one
   output section, whose end may not be 4 GiB in a 32-bit ELF file; objcopy pads it. */
ENTRY(ResetVector)
SECTIONS
{
  .flash MCU_FLASH_BASE : {
    __flash_start = .;
    . = __flash_start + MCU_VOLUMES_OFFSET;
    __volume_start = .;
    KEEP(*(.volume))
    __volume_end = .;
    . = 0xFFFF0000;
    __standin_start = .;
    KEEP(*(.text.reset16))
    *(.text .text.*)
    *(.rodata .rodata.* .data.rel.ro .data.rel.ro.*)
    __standin_end = .;
    . = 0xFFFFFF80;
    KEEP(*(.platform))
    . = 0xFFFFFFF0;
    KEEP(*(.resetvector))
  } =0xFFFFFFFF

  .bss 0x00100000 (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    . += 0x4000;
    StandInStackTop = .;  /* 16 KiB for the stand-in itself; each module gets a stack of its own */
    __bss_end = .;
  }
  /* Writable data with an initial value would need a copy from flash; the stand-in has none. */
  .data : { *(.data .data.*) }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
ASSERT(__volume_end <= 0xFFFF0000, "the volume reaches into the stand-in's 64 KiB")
ASSERT(__volume_end > __volume_start, "no volume")
ASSERT(__standin_start == ResetEntry16, "the real-mode entry is not at the CS base 0xFFFF0000")
ASSERT(__standin_end <= 0xFFFF8000, "the stand-in reaches into the image record's room")
ASSERT(SIZEOF(.data) == 0, "the stand-in has initialised writable data")
