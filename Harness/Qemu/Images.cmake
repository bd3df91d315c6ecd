# The flash image of the QEMU run, included by cmake/Images.cmake: the firmware volume
# McuPei.fv, the boot stand-in (reset vector, protected-mode entry and the stand-in for the PEI
# foundation: freestanding C++ and assembly for i686-elf, linked by ld.lld where it runs, at
# the top of the flash) and the platform record, in one file that QEMU maps below 4 GiB as its
# parallel flash. Layout: Harness/Qemu/Flash.ld and docs/qemu-run.md.
enable_language(ASM)

# MCU_FLASH_SIZE (cmake/Settings.cmake) ending at 4 GiB; the volume at its start (MCU_FV_BASE),
# the stand-in in its top 64 KiB.
math(EXPR MCU_FLASH_BASE "0x100000000 - ${MCU_FLASH_SIZE}" OUTPUT_FORMAT HEXADECIMAL)
set(_fv_base ${MCU_FV_BASE})
set(_volume ${MCU_VOLUME})  # cmake/Images.cmake builds it (McuPeiVolume)

set(_dir ${CMAKE_CURRENT_LIST_DIR})
set(_standin_sources
    ${_dir}/ResetVector.S ${_dir}/FlashVolume.S ${_dir}/CallOnStack.cpp ${_dir}/Console.cpp
    ${_dir}/Depex.cpp ${_dir}/Dispatcher.cpp ${_dir}/FirmwareVolume.cpp ${_dir}/Ich9.cpp
    ${_dir}/Main.cpp ${_dir}/PeiServices.cpp ${_dir}/PlatformRecord.cpp ${_dir}/PpiDatabase.cpp
    ${_dir}/TeImage.cpp)
add_library(McuQemuBootObjects OBJECT ${_standin_sources} ${MCU_TARGET_PLATFORM_SOURCES})
target_include_directories(McuQemuBootObjects PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/Include)
target_compile_options(McuQemuBootObjects PRIVATE
    --target=i686-unknown-none-elf -march=i686 -mno-sse -mno-mmx -fno-pic
    $<$<COMPILE_LANGUAGE:CXX>:${MCU_WARNINGS} -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -Os -ffunction-sections -fdata-sections -fno-stack-protector
    -fno-unwind-tables -fno-asynchronous-unwind-tables>)
set_source_files_properties(${_dir}/FlashVolume.S PROPERTIES
    COMPILE_DEFINITIONS "MCU_FV_PATH=\"${_volume}\"" OBJECT_DEPENDS ${_volume})

find_program(MCU_OBJCOPY objcopy REQUIRED)  # GNU objcopy: pads the image up to 4 GiB
set(_elf ${MCU_IMAGE_DIR}/McuQemuFlash.elf)
set(_flash ${MCU_IMAGE_DIR}/McuQemuFlash.bin)
set(_script ${_dir}/Flash.ld)
add_custom_command(
  OUTPUT ${_elf} ${_flash}
  COMMAND ${MCU_LD_LLD} -m elf_i386 -nostdlib -static --gc-sections -T ${_script}
          --defsym=MCU_FLASH_BASE=${MCU_FLASH_BASE} --defsym=MCU_FV_BASE=${_fv_base}
          -o ${_elf} $<TARGET_OBJECTS:McuQemuBootObjects>
  COMMAND ${MCU_OBJCOPY} -O binary --pad-to=0x100000000 --gap-fill=0xff ${_elf} ${_flash}
  DEPENDS McuQemuBootObjects $<TARGET_OBJECTS:McuQemuBootObjects> ${_script} ${_volume}
          McuPeiVolume
  COMMAND_EXPAND_LISTS
  COMMENT "Linking the QEMU flash image McuQemuFlash.bin (volume at ${_fv_base})")
add_custom_target(McuQemuFlash ALL DEPENDS ${_flash})
