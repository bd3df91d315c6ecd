# Build settings shared by the host tree and the i386 images.

# The defaults of the build settings come from cmake/BuildSettings.mk, which the Makefile reads
# too: MCU_DEFAULT_<NAME> for each `NAME ?= VALUE` line there. Every name listed there must be
# declared below, so a setting cannot be added to one side only.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/BuildSettings.mk _setting_lines REGEX "^[A-Z_0-9]+ \\?= ")
set(MCU_BUILD_SETTINGS)
foreach(_line IN LISTS _setting_lines)
  string(REGEX MATCH "^([A-Z_0-9]+) \\?= (.*)$" _ "${_line}")
  list(APPEND MCU_BUILD_SETTINGS ${CMAKE_MATCH_1})
  set(MCU_DEFAULT_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

# The byte that disables the MCU's clear-CMOS function when written to its registers 0x0F and
# 0x10; its meaning belongs to the MCU firmware. Both modules receive the same value, each image
# carries it in its build record (Include/Build/BuildRecord.h), and mcufw judges a boot by it.
set(MCU_CONTROL_VALUE "${MCU_DEFAULT_MCU_CONTROL_VALUE}" CACHE STRING
    "MCU control byte written to MCU registers 0x0F and 0x10")
if(NOT MCU_CONTROL_VALUE MATCHES "^(0[xX][0-9a-fA-F][0-9a-fA-F]?|[0-9]+)$")
  message(FATAL_ERROR "MCU_CONTROL_VALUE must be one byte, decimal or 0x hex: '${MCU_CONTROL_VALUE}'")
endif()
math(EXPR _mcu_control "${MCU_CONTROL_VALUE}")
if(_mcu_control GREATER 255)
  message(FATAL_ERROR "MCU_CONTROL_VALUE must fit in one byte: '${MCU_CONTROL_VALUE}'")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/SizeBudgets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Sources.cmake)

# Where `make images` writes the images, the volume and the QEMU flash image, and where every
# test of the host trees (build/, build/asan/, any other) finds them: one directory for all.
set(MCU_IMAGE_DIR "${PROJECT_SOURCE_DIR}/build/images" CACHE PATH
    "Directory of the built images: written by the image tree, read by the host tests")

# Code generation of the firmware for i386, without the target triple: the images add
# i686-pc-windows-msvc (cmake/Images.cmake), the formatter's i386 test program i686 Linux
# (Tests/Debug). -mno-sse/-mno-mmx: a PEI module may run before the foundation enables SSE, so
# only general-purpose instructions are allowed. Function and data sections let the linker
# drop what nothing references (memcpy/memset when unused). -Oz and link-time optimisation
# (-flto: the objects are bitcode, the linker optimises the whole module at once) make the
# smallest image; with both, the deepest stack is also lower than with -Os alone, since the
# 256-byte text buffer of DebugMessage stays in its own frame (a size optimisation never
# inlines a function with this many callers). -mregparm=3: the first three arguments of every
# function in registers; the module entry and the PI services keep cdecl through EFIAPI
# (Include/Cpu/CallingConvention.h). -fno-jump-tables: a switch becomes compares and branches,
# where a table would cost 4 bytes and a base relocation per case; the switches here are short.
set(MCU_I386_CODE_OPTIONS
    -ffreestanding -fno-exceptions -fno-rtti -Oz -march=i686 -mno-sse -mno-mmx -mregparm=3
    -ffunction-sections -fdata-sections -fno-stack-protector -fno-unwind-tables
    -fno-asynchronous-unwind-tables -flto -fno-jump-tables)

# The code generation of link-time optimisation, for size, given to the linker (which generates
# the code of the whole module). These are the code generator's internal options, which a new
# toolchain may rename, drop or weigh differently: SizeBudget holds the images to their figures,
# so a change shows there, and `make figures` measures what each saves.
set(MCU_I386_LTO_CODEGEN_OPTIONS
    # Spill and reload code placed where it costs the fewest bytes, not the fewest cycles.
    -split-spill-mode=size
    # Invariants left in their loops: hoisted, they tie up i386's few registers (spills, stack).
    -disable-machine-licm
    # Blocks kept in source order: reordering them for the likely path adds jumps.
    -disable-block-placement
    # Identical tails of branches merged from one instruction on, not only from three.
    -tail-merge-size=1)

set(MCU_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers -Werror)

# Compile settings of firmware code, for either build: freestanding conventions, the project's
# headers, and the build setting.
#
# The firmware throws nothing: the i386 images are compiled with -fno-exceptions, so a throw
# there fails the build. On the host the same code is compiled with -fexceptions, which adds
# no code of its own but gives every frame unwind information and lets no call be assumed not
# to throw: the simulated machine stops a module that overran its virtual-time budget by
# throwing out of the CPU access it is making, through the module's frames, to the host PEI
# foundation (docs/host-pei.md).
function(mcu_firmware_settings target)
  if(MCU_TARGET_IMAGES)
    set(exceptions -fno-exceptions)
  else()
    set(exceptions -fexceptions -funwind-tables)
  endif()
  target_compile_options(${target} PRIVATE ${MCU_WARNINGS} ${exceptions} -fno-rtti
                         -fno-threadsafe-statics)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/Include)
  target_compile_definitions(${target} PUBLIC MCU_CONTROL_VALUE=${MCU_CONTROL_VALUE})
endfunction()

# Where the firmware volume McuPei.fv lies in flash and how large it is. The PEI modules in it
# are rebased to run in place at these addresses, so a volume built for one base runs only
# there. Default: the start of a 256 KiB flash ending at 4 GiB (0xFFFC0000..0xFFFFFFFF), 64 KiB.
set(MCU_FV_BASE "${MCU_DEFAULT_MCU_FV_BASE}" CACHE STRING
    "Flash address of the firmware volume McuPei.fv")
set(MCU_FV_SIZE "${MCU_DEFAULT_MCU_FV_SIZE}" CACHE STRING
    "Size in bytes of the firmware volume McuPei.fv")
# The QEMU flash image (Harness/Qemu/Images.cmake) ends at 4 GiB; the volume lies at its start.
set(MCU_FLASH_SIZE "${MCU_DEFAULT_MCU_FLASH_SIZE}" CACHE STRING
    "Size of the QEMU flash image, which ends at 4 GiB")
# The volume's name (FvName of its extended header), by which a platform's flash layout and
# `ffspack insert --volume` refer to it. This project's own, fixed.
set(MCU_FV_NAME_GUID "${MCU_DEFAULT_MCU_FV_NAME_GUID}" CACHE STRING
    "Name GUID of the firmware volume McuPei.fv (its extended header)")
# CMake's regular expressions have no {n}: the digit groups are spelled out.
string(REPEAT "[0-9A-Fa-f]" 4 _hex4)
if(NOT MCU_FV_NAME_GUID MATCHES "^${_hex4}${_hex4}-${_hex4}-${_hex4}-${_hex4}-${_hex4}${_hex4}${_hex4}$")
  message(FATAL_ERROR "MCU_FV_NAME_GUID must be a GUID of the form 8-4-4-4-12: '${MCU_FV_NAME_GUID}'")
endif()
foreach(_setting MCU_FV_BASE MCU_FV_SIZE MCU_FLASH_SIZE)
  if(NOT ${_setting} MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${_setting} must be a number, decimal or 0x hex: '${${_setting}}'")
  endif()
endforeach()
# CMake's arithmetic is 64-bit signed, so addresses up to 4 GiB are plain numbers.
math(EXPR _fv_base "${MCU_FV_BASE}")
math(EXPR _fv_size "${MCU_FV_SIZE}")
math(EXPR _fv_base_blocks "${_fv_base} % 4096")
math(EXPR _fv_size_blocks "${_fv_size} % 4096")
math(EXPR _fv_end "${_fv_base} + ${_fv_size}")
if(NOT _fv_base_blocks EQUAL 0 OR NOT _fv_size_blocks EQUAL 0 OR _fv_size EQUAL 0
   OR _fv_end GREATER 4294967296)
  message(FATAL_ERROR "MCU_FV_BASE and MCU_FV_SIZE must be multiples of 4 KiB (the flash block) "
                      "with the volume below 4 GiB: ${MCU_FV_BASE}, ${MCU_FV_SIZE}")
endif()

# Every number reaches the compilers, the linker and ffspack in one spelling, 0x and upper-case
# hex digits (a byte as two), whatever the cache holds: decimal `010` is ten to the Makefile, to
# CMake and to the tools, while C and the linker would read it as octal eight. A normal
# variable of the setting's name shadows the cache entry for the rest of the configure.
function(mcu_hex_spelling name digits)
  math(EXPR _value "${${name}}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${_value}" 2 -1 _digits)
  string(TOUPPER "${_digits}" _digits)
  string(LENGTH "${_digits}" _length)
  while(_length LESS digits)
    string(PREPEND _digits 0)
    math(EXPR _length "${_length} + 1")
  endwhile()
  set(${name} "0x${_digits}" PARENT_SCOPE)
endfunction()
mcu_hex_spelling(MCU_CONTROL_VALUE 2)
foreach(_setting MCU_FV_BASE MCU_FV_SIZE MCU_FLASH_SIZE)
  mcu_hex_spelling(${_setting} 1)
endforeach()
string(TOUPPER "${MCU_FV_NAME_GUID}" MCU_FV_NAME_GUID)

foreach(_setting IN LISTS MCU_BUILD_SETTINGS)
  if(NOT DEFINED CACHE{${_setting}})
    message(FATAL_ERROR "cmake/BuildSettings.mk sets ${_setting}, which no cache entry declares")
  endif()
endforeach()

# FFS file names. Each module has its own fixed GUID (docs/images.md); a firmware volume, a
# PEI foundation and the progress trace identify the module by it, and mcufw names the
# progress trace's digests with them.
set(MCU_FILE_GUID_McuCmosGuardPei 12FAFB62-CADB-40F6-AF37-75F70986566E)
set(MCU_FILE_GUID_McuSetupPei 7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7)
