# The multiboot loader of the QEMU run, included by cmake/Images.cmake: freestanding C++ for
# i686-elf, linked by ld.lld at 1 MiB with the multiboot header first. It shares the CPU access
# layer (Platform/Target) and the PI definitions (Include/Pi) with the images it starts.
file(GLOB _loader_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(McuQemuLoaderObjects OBJECT ${_loader_sources} ${MCU_TARGET_PLATFORM_SOURCES})
target_include_directories(McuQemuLoaderObjects PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/Include)
target_compile_options(McuQemuLoaderObjects PRIVATE
    ${MCU_WARNINGS} --target=i686-unknown-none-elf -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-pic -Os -march=i686 -mno-sse -mno-mmx -ffunction-sections
    -fdata-sections -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables)

set(_loader ${MCU_IMAGE_OUTPUT_DIR}/McuQemuLoader.elf)
set(_script ${CMAKE_CURRENT_LIST_DIR}/Loader.ld)
add_custom_command(
  OUTPUT ${_loader}
  COMMAND ${MCU_LD_LLD} -m elf_i386 -nostdlib -static --gc-sections -z max-page-size=4096
          -T ${_script} -o ${_loader} $<TARGET_OBJECTS:McuQemuLoaderObjects>
  DEPENDS McuQemuLoaderObjects $<TARGET_OBJECTS:McuQemuLoaderObjects> ${_script}
  COMMAND_EXPAND_LISTS
  COMMENT "Linking multiboot loader McuQemuLoader.elf")
add_custom_target(McuQemuLoader ALL DEPENDS ${_loader})
