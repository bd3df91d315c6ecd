# The build settings, each with its default: the one place they are set. The Makefile includes
# this file (so `make NAME=VALUE ...` or NAME in the environment overrides a default) and hands
# every setting to every tree it builds; cmake/Settings.cmake reads the same lines as the
# defaults of its cache entries, so a tree configured by hand starts from the same values.
# One setting per line, `NAME ?= VALUE`; what each one means is in cmake/Settings.cmake.
MCU_CONTROL_VALUE ?= 0xA5
MCU_FV_BASE ?= 0xFFFC0000
MCU_FV_SIZE ?= 0x10000
MCU_FV_NAME_GUID ?= F592998E-6C1C-4227-B91E-1C4D93ADA261
MCU_FLASH_SIZE ?= 0x40000
