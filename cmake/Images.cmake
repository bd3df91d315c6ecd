# The i386 deliverables, built with cmake/i386-pe.toolchain.cmake:
#   McuCmosGuardPei.efi, McuSetupPei.efi   PE32 images (clang, lld-link)
#   McuCmosGuardPei.te, McuSetupPei.te     their TE form (Tools/Flash/Te.cpp), as linked
#   McuCmosGuardPei.ffs, McuSetupPei.ffs   FFS files of type PEIM holding the TE images
#   McuPei.fv                              the firmware volume of both, rebased to run in place
#   McuCmosGuardPei.map, McuSetupPei.map   where each image lies in flash
#   McuQemuFlash.bin                       the flash image of the QEMU run (Harness/Qemu)
# and the size table with the volume's layout. The module sources are the ones the host build compiles; only the CPU
# access layer differs (Platform/Target instead of Platform/Host).

file(MAKE_DIRECTORY ${MCU_IMAGE_DIR})

# The PPIs McuSetupPei locates at its entry: EFI_PEI_SMBUS2_PPI AND
# EFI_PEI_READ_ONLY_VARIABLE2_PPI.
set(MCU_DEPEX_McuSetupPei 9CA93627-B65B-4324-A202-C0B461764543
    2AB86EF5-ECB5-4134-B556-3854CA1FE1B4)

# The packer runs on the build machine: the host tree's ffspack (BUILD/bin/ffspack), which
# `make images` builds before this tree. The image tree's own compiler targets i386.
set(MCU_FFSPACK "" CACHE FILEPATH "The host tree's ffspack, which packs the images (make images builds it)")
if(NOT MCU_FFSPACK)
  message(FATAL_ERROR "MCU_FFSPACK must name the host tree's ffspack (make images sets it to BUILD/bin/ffspack)")
endif()

# Code generation of every image object: the i386 code generation of cmake/Settings.cmake for
# a PE32 target (the firmware's i386 test programs get the same code generation for Linux).
set(MCU_PE_COMPILE_OPTIONS --target=i686-pc-windows-msvc ${MCU_I386_CODE_OPTIONS})

# memcpy and memset are ordinary objects, outside link-time optimisation: lld-link keeps a
# bitcode definition of a compiler helper whether or not anything calls it, while /opt:ref drops
# an unused function of an ordinary object.
set_source_files_properties(${PROJECT_SOURCE_DIR}/Platform/Target/Memory.cpp PROPERTIES
                            COMPILE_OPTIONS -fno-lto)

# The link-time code generation of cmake/Settings.cmake, in lld-link's spelling.
list(TRANSFORM MCU_I386_LTO_CODEGEN_OPTIONS PREPEND /mllvm: OUTPUT_VARIABLE MCU_PE_LTO_CODEGEN_OPTIONS)

# lld-link: PEI module image. /filealign:4 with /align:4: 4 bytes is the widest alignment the
# code's data needs, and section alignment below a page requires equal file alignment, which
# makes the file layout the memory layout, so the image can run in place. /driver only silences lld's
# warning about a section alignment below a page; it changes no byte of the image. .rdata is
# merged into .text: one read-only section and one section header less. /timestamp:0 makes the
# output reproducible without the debug directory entry that /Brepro adds.
set(MCU_PE_LINK_OPTIONS
    /nologo /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /nodefaultlib
    /fixed:no /dynamicbase /filealign:4 /align:4 /driver /merge:.rdata=.text /opt:ref
    /timestamp:0 /debug:none ${MCU_PE_LTO_CODEGEN_OPTIONS})

set(MCU_IMAGE_FILES)
set(MCU_VOLUME_FILES)

# Builds NAME.efi from SOURCES, converts it to NAME.te and packs that as NAME.ffs; the packer
# checks the image first (PE32, i386, subsystem 11, no imports, relocations present, no
# writable data, a file layout that is its memory layout). The files go to MCU_IMAGE_DIR and
# into McuPei.fv; with DIRECTORY they go there instead and into no volume of this build (the
# PEIMs of the QEMU platform image, Harness/Qemu/PlatformFlash.cmake).
function(mcu_pe_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  set(dir ${MCU_IMAGE_DIR})
  if(arg_DIRECTORY)
    set(dir ${arg_DIRECTORY})
    file(MAKE_DIRECTORY ${dir})
  endif()
  add_library(${name}Objects OBJECT ${sources} ${MCU_TARGET_PLATFORM_SOURCES})
  mcu_firmware_settings(${name}Objects)
  target_compile_options(${name}Objects PRIVATE ${MCU_PE_COMPILE_OPTIONS})

  set(efi ${dir}/${name}.efi)
  set(te ${dir}/${name}.te)
  set(ffs ${dir}/${name}.ffs)
  # The linker's map (symbols by RVA) goes into the image's map in the volume; writing it
  # changes no byte of the image.
  set(link_map ${CMAKE_CURRENT_BINARY_DIR}/${name}.lld.map)
  add_custom_command(
    OUTPUT ${efi}
    BYPRODUCTS ${link_map}
    COMMAND ${MCU_LLD_LINK} ${MCU_PE_LINK_OPTIONS} /out:${efi} /map:${link_map}
            $<TARGET_OBJECTS:${name}Objects>
    DEPENDS ${name}Objects $<TARGET_OBJECTS:${name}Objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking PE32 image ${name}.efi")

  set(depex)
  foreach(guid IN LISTS MCU_DEPEX_${name})
    list(APPEND depex --depends-on ${guid})
  endforeach()
  add_custom_command(
    OUTPUT ${ffs} ${te}
    COMMAND ${MCU_FFSPACK} pack --pe ${efi} --guid ${MCU_FILE_GUID_${name}} --name ${name}
            ${depex} --output ${ffs} --te ${te}
    DEPENDS ${efi} ${MCU_FFSPACK}
    COMMENT "Packing FFS file ${name}.ffs")

  add_custom_target(${name}Image ALL DEPENDS ${efi} ${te} ${ffs})
  if(arg_DIRECTORY)
    return()
  endif()
  set(MCU_IMAGE_FILES ${MCU_IMAGE_FILES} ${efi} ${te} ${ffs} PARENT_SCOPE)
  set(MCU_VOLUME_FILES ${MCU_VOLUME_FILES} ${ffs} PARENT_SCOPE)
  set(MCU_VOLUME_MAPS ${MCU_VOLUME_MAPS} ${MCU_IMAGE_DIR}/${name}.map PARENT_SCOPE)
  set(MCU_VOLUME_SYMBOLS ${MCU_VOLUME_SYMBOLS} --symbols ${name}=${link_map} PARENT_SCOPE)
endfunction()

# The module sources of cmake/Sources.cmake, the same files the host tree builds.
mcu_pe_image(McuCmosGuardPei ${MCU_GUARD_ENTRY_SOURCES} ${MCU_GUARD_CORE_SOURCES})
mcu_pe_image(McuSetupPei ${MCU_SETUP_SOURCES})

# The firmware volume: the modules' FFS files in the order they are defined above
# (McuCmosGuardPei, then McuSetupPei), each image rebased to run where it lies in flash at
# MCU_FV_BASE, and a map file per image.
set(MCU_VOLUME ${MCU_IMAGE_DIR}/McuPei.fv)
add_custom_command(
  OUTPUT ${MCU_VOLUME} ${MCU_VOLUME_MAPS}
  COMMAND ${MCU_FFSPACK} volume --base ${MCU_FV_BASE} --size ${MCU_FV_SIZE}
          --name ${MCU_FV_NAME_GUID} --output ${MCU_VOLUME} --map-dir ${MCU_IMAGE_DIR} ${MCU_VOLUME_SYMBOLS}
          ${MCU_VOLUME_FILES}
  DEPENDS ${MCU_VOLUME_FILES} ${MCU_FFSPACK}
  COMMENT "Building firmware volume McuPei.fv at ${MCU_FV_BASE}"
  VERBATIM)
add_custom_target(McuPeiVolume ALL DEPENDS ${MCU_VOLUME})
list(APPEND MCU_IMAGE_FILES ${MCU_VOLUME})

# The flash image of the QEMU run: the volume, the reset vector and the PEI stand-in.
include(${PROJECT_SOURCE_DIR}/Harness/Qemu/Images.cmake)

# The size table, printed by every build: file size and each section's size per image, then
# the volume's layout.
add_custom_target(ImageSizes ALL
  COMMAND ${MCU_FFSPACK} sizes --budget McuCmosGuardPei.te=${MCU_TE_BUDGET_McuCmosGuardPei}
          --budget McuSetupPei.te=${MCU_TE_BUDGET_McuSetupPei} ${MCU_IMAGE_FILES}
  COMMAND ${MCU_FFSPACK} layout --base ${MCU_FV_BASE} ${MCU_VOLUME}
  DEPENDS ${MCU_IMAGE_FILES} ${MCU_FFSPACK}
  COMMENT "Image sizes and volume layout"
  VERBATIM)
