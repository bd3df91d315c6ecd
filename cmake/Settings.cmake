# Build settings shared by the host tree and the i386 images.

# The byte that disables the MCU's clear-CMOS function when written to its registers 0x0F and
# 0x10; its meaning belongs to the MCU firmware. Both modules receive the same value.
set(MCU_CONTROL_VALUE "0xA5" CACHE STRING "MCU control byte written to MCU registers 0x0F and 0x10")
if(NOT MCU_CONTROL_VALUE MATCHES "^(0[xX][0-9a-fA-F][0-9a-fA-F]?|[0-9]+)$")
  message(FATAL_ERROR "MCU_CONTROL_VALUE must be one byte, decimal or 0x hex: '${MCU_CONTROL_VALUE}'")
endif()
math(EXPR _mcu_control "${MCU_CONTROL_VALUE}")
if(_mcu_control GREATER 255)
  message(FATAL_ERROR "MCU_CONTROL_VALUE must fit in one byte: '${MCU_CONTROL_VALUE}'")
endif()

set(MCU_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers -Werror)

# Compile settings of firmware code, for either build: freestanding conventions, the project's
# headers, and the build setting.
function(mcu_firmware_settings target)
  target_compile_options(${target} PRIVATE ${MCU_WARNINGS} -fno-exceptions -fno-rtti
                         -fno-threadsafe-statics)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/Include)
  target_compile_definitions(${target} PUBLIC MCU_CONTROL_VALUE=${MCU_CONTROL_VALUE})
endfunction()
