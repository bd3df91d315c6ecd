# Entry points. Every tree lives under BUILD (default build/): the host build in BUILD, the
# sanitizer build in BUILD/asan, the i386 images tree in BUILD/target writing BUILD/images, the
# build-type matrix in BUILD/matrix. Every target checks its Debian prerequisites first.
#
# Build settings (cmake/BuildSettings.mk: MCU_CONTROL_VALUE, the flash layout) are make
# variables: `make MCU_CONTROL_VALUE=0x5A boot`. Every tree a target builds is configured with
# the settings of that make command, and a tree that holds another value is configured again
# before it is built (cmake/configure-tree.sh), so the host report, the images and the QEMU
# flash image always carry the same values.
#
# Every variable below is checked as make reads this file (cmake/MakeVariables.mk) and reaches
# the recipes in its one spelling, quoted.

include cmake/BuildSettings.mk
include cmake/MakeVariables.mk
BUILD_SETTINGS := $(shell sed -n 's/^\([A-Z_0-9]*\) ?= .*/\1/p' cmake/BuildSettings.mk)

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_ARGS ?=
QEMU_ARGS ?=
FUZZ_SECONDS ?= 60
$(call mcu_check,byte,MCU_CONTROL_VALUE)
$(call mcu_check,block,MCU_FV_BASE MCU_FV_SIZE MCU_FLASH_SIZE)
$(call mcu_check,guid,MCU_FV_NAME_GUID)
$(call mcu_check,count,JOBS FUZZ_SECONDS)
FUZZ_JOBS ?= $(JOBS)
$(call mcu_check,count,FUZZ_JOBS)
$(call mcu_check,directory,BUILD)
$(call mcu_check,words,CMAKE_ARGS QEMU_ARGS)
# make qemu IMAGE=FILE: any file name, passed as one quoted argument.
IMAGE ?=
$(if $(call mcu_raw,IMAGE),$(call mcu_check,file,IMAGE))
$(if $(filter-out MCU_CONTROL_VALUE MCU_FV_BASE MCU_FV_SIZE MCU_FLASH_SIZE MCU_FV_NAME_GUID,$(BUILD_SETTINGS)),\
  $(error cmake/BuildSettings.mk sets $(filter-out MCU_CONTROL_VALUE MCU_FV_BASE MCU_FV_SIZE MCU_FLASH_SIZE MCU_FV_NAME_GUID,$(BUILD_SETTINGS)), which the Makefile does not check))
# A build setting has one way in, its make variable, which is checked and spelled once.
$(foreach setting,$(BUILD_SETTINGS),$(if $(filter -D$(setting)=% -D$(setting):% $(setting)=% $(setting):%,$(CMAKE_ARGS)),\
  $(error CMAKE_ARGS sets $(setting); give it as a make variable: make $(setting)=VALUE)))

# The quoted forms the recipes use.
Q_BUILD := $(call mcu_quote,$(BUILD))
Q_ABSBUILD := $(call mcu_quote,$(abspath $(BUILD)))
Q_JOBS := $(call mcu_quote,$(JOBS))
# The settings as CMake arguments, the image directory included: the host trees' tests read
# the images from there.
SETTINGS_ARGS := $(foreach setting,$(BUILD_SETTINGS),$(call mcu_quote,-D$(setting)=$($(setting)))) \
                 $(call mcu_quote,-DMCU_IMAGE_DIR=$(abspath $(BUILD))/images)
Q_CMAKE_ARGS := $(call mcu_quote_words,$(CMAKE_ARGS))
Q_QEMU_ARGS := $(call mcu_quote_words,$(QEMU_ARGS))
Q_IMAGE := $(call mcu_quote,$(IMAGE))
Q_SOURCE := $(call mcu_quote,$(CURDIR))
CMAKE_HOST = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SETTINGS_ARGS) $(Q_CMAKE_ARGS)
CMAKE_ASAN = $(CMAKE_HOST) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMCU_SANITIZE=ON
# The image tree packs with the host tree's ffspack (BUILD/bin/ffspack), which make images
# builds first.
CMAKE_TARGET = -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel $(SETTINGS_ARGS) $(Q_CMAKE_ARGS) \
               $(call mcu_quote,-DMCU_FFSPACK=$(abspath $(BUILD))/bin/ffspack) \
               $(call mcu_quote,-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-pe.toolchain.cmake)

HOST_PACKAGES = cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libfmt-dev nlohmann-json3-dev libcli11-dev liblzma-dev binutils clang-format
# The QEMU capture (make qemu-capture) boots Debian's kernel with a static busybox and kexec.
QEMU_PACKAGES = qemu-system-x86 linux-image-amd64 busybox-static kexec-tools
# Tools the tests run beside the build: sigrok-cli decodes the SMBus waveform files,
# uefitool-cli (UEFIExtract) reads the firmware volume as an independent parser, strace shows
# that mcufw capture opens nothing for writing.
TEST_PACKAGES = sigrok-cli uefitool-cli strace
# Every package any target needs, the test tools included. All of them are installed before
# the first configure of any tree, so no configure can record a tool as missing that a later
# target would install (a tree configured by `make boot` is the tree `make test` runs).
PACKAGES = $(HOST_PACKAGES) $(QEMU_PACKAGES) $(TEST_PACKAGES)

.PHONY: all boot test test-long images qemu qemu-capture capture-static fuzz bench figures docs \
        host asan matrix \
        prereqs packages configure configure-asan configure-target format clean

all: host

prereqs:
	@cmake/prereqs.sh $(PACKAGES)

packages:
	@echo $(PACKAGES)

# Each tree is configured with this command's settings; a tree configured by hand, or before
# this Makefile installed everything, may have cached something as not found: it is configured
# again without those entries.
configure: prereqs
	@cmake/configure-tree.sh $(Q_BUILD) $(CMAKE_HOST)
	@cmake/forget-missing.sh $(Q_BUILD)

configure-asan: prereqs
	@cmake/configure-tree.sh $(Q_BUILD)/asan $(CMAKE_ASAN)
	@cmake/forget-missing.sh $(Q_BUILD)/asan

configure-target: prereqs
	@cmake/configure-tree.sh $(Q_BUILD)/target $(CMAKE_TARGET)

host: configure
	cmake --build $(Q_BUILD) -j $(Q_JOBS)

# Boot both modules on the built-in default board and print the boot report. Builds only
# what the boot needs: mcufw, the module images it loads and their libraries.
boot: configure
	cmake --build $(Q_BUILD) --target mcufw -j $(Q_JOBS)
	$(Q_BUILD)/bin/mcufw boot

asan: configure-asan
	cmake --build $(Q_BUILD)/asan -j $(Q_JOBS)

# The i386 images, the FFS files and the QEMU flash image in BUILD/images (tree in
# BUILD/target), packed by the host tree's BUILD/bin/ffspack; prints the size table.
images: configure configure-target
	cmake --build $(Q_BUILD) --target ffspack -j $(Q_JOBS)
	cmake --build $(Q_BUILD)/target -j $(Q_JOBS)

# The host tree in Debug, Release, RelWithDebInfo and MinSizeRel with g++ and clang, warnings
# as errors (docs/build.md).
# g++ RelWithDebInfo is the host tree itself, built once for both.
matrix: configure
	HOST_TREE=$(Q_BUILD) cmake/build-matrix.sh $(Q_BUILD)/matrix $(Q_JOBS) $(SETTINGS_ARGS)

# The flash boot under QEMU by hand: console on standard output, the stand-in's verdict as the
# exit status (docs/qemu-run.md); QEMU_ARGS go to QEMU, e.g. QEMU_ARGS='-d in_asm -D asm.log'.
# With IMAGE=FILE, our modules are booted from that platform flash image instead
# (Harness/Qemu/boot-image.sh, docs/qemu-run.md).
ifeq ($(IMAGE),)
qemu: images
	Harness/Qemu/boot-flash.sh $(Q_BUILD)/images/McuQemuFlash.bin $(Q_BUILD)/qemu $(Q_QEMU_ARGS)
else
qemu: images configure
	cmake --build $(Q_BUILD) --target mcu-qemu-image -j $(Q_JOBS)
	Harness/Qemu/boot-image.sh $(Q_BUILD)/bin/mcu-qemu-image $(Q_IMAGE) $(Q_BUILD)/qemu/image
endif

# The capture as one static program, BUILD/bin/mcufw-capture-static: the one file to copy to a
# board running Linux (docs/capture.md).
capture-static: configure
	cmake --build $(Q_BUILD) --target mcufw-capture-static -j $(Q_JOBS)

# mcufw capture inside Linux on QEMU's q35, the chipset set as the flash boot's stand-in sets it;
# the board file it prints goes to BUILD/qemu/q35-captured.json (docs/capture.md).
qemu-capture: configure
	cmake --build $(Q_BUILD) --target mcufw-capture-static -j $(Q_JOBS)
	Harness/Qemu/capture-linux.sh $(Q_BUILD)/bin/mcufw-capture-static $(Q_BUILD)/qemu/capture \
	    $(Q_BUILD)/qemu/q35-captured.json $(Q_QEMU_ARGS)

# Every test of the host tree and the same tests built again with ASan and UBSan (named asan.*,
# the fuzzers among them for a few seconds each), in one CTest run from BUILD/tests. The checks
# that take long run in test-long.
test: images host asan
	cmake/run-tests.sh $(Q_BUILD)/tests $(Q_JOBS) $(Q_BUILD) $(Q_BUILD)/asan

# What CI runs after `make test` (.ci/run): the build-type matrix, every fuzzer for
# FUZZ_SECONDS, and a build with another control value from the Makefile to QEMU's bus.
test-long: prereqs
	$(MAKE) matrix
	$(MAKE) fuzz
	Tests/Build/control-value.sh $(Q_BUILD)/control-value $(Q_JOBS)

bench: host
	cmake --build $(Q_BUILD) --target mcu_bench board_bench -j $(Q_JOBS)
	$(Q_BUILD)/bin/mcu_bench
	$(Q_BUILD)/bin/board_bench

# docs/figures.md: image sizes against their budgets, stack under QEMU, boot cost and the
# formatter's speed against snprintf and {fmt}, all measured on the current build.
figures: images host
	cmake --build $(Q_BUILD) --target mcu_bench -j $(Q_JOBS)
	cmake/figures.sh $(Q_SOURCE) $(Q_ABSBUILD)/images $(Q_ABSBUILD)

# The output blocks of README.md and docs/ written again from the build (Tests/Docs/doc-examples.sh,
# whose CTest fails while one differs), after a change that moves an address or a figure.
docs: images host
	Tests/Docs/doc-examples.sh $(Q_SOURCE) $(Q_ABSBUILD) $(Q_ABSBUILD)/images --update

# Every fuzzer of the sanitizer tree (clang) for FUZZ_SECONDS each, FUZZ_JOBS at once; fails on
# any finding (docs/fuzzing.md). The work corpora and findings stay in BUILD/asan/fuzz/run.
fuzz: configure-asan
	cmake --build $(Q_BUILD)/asan --target fuzz -j $(Q_JOBS)
	FUZZ_JOBS=$(FUZZ_JOBS) Tests/Fuzz/run-fuzzers.sh $(Q_BUILD)/asan/fuzz/fuzzers.txt \
	    $(FUZZ_SECONDS) $(Q_BUILD)/asan/fuzz/run

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(Q_BUILD)
