// The firmware volume, placed where Flash.ld puts it (its flash base, MCU_FV_BASE).
  .section .volume, "a"
  .incbin MCU_FV_PATH
