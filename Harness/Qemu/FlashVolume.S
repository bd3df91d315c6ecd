// The firmware volumes, placed where Flash.ld puts them (MCU_VOLUMES_OFFSET in the flash).
  .section .volume, "a"
  .incbin MCU_FV_PATH
