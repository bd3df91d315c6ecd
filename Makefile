# Entry points. Every tree lives under BUILD (default build/): the host build in BUILD, the
# sanitizer build in BUILD/asan, the i386 images tree in BUILD/target writing BUILD/images, the
# build-type matrix in BUILD/matrix. Every target checks its Debian prerequisites first.
#
# Build settings (cmake/BuildSettings.mk: MCU_CONTROL_VALUE, the flash layout) are make
# variables: `make MCU_CONTROL_VALUE=0x5A boot`. Every tree a target builds is configured with
# the settings of that make command, and a tree that holds another value is configured again
# before it is built (cmake/configure-tree.sh), so the host report, the images and the QEMU
# flash image always carry the same values.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
include cmake/BuildSettings.mk
BUILD_SETTINGS := $(shell sed -n 's/^\([A-Z_0-9]*\) ?= .*/\1/p' cmake/BuildSettings.mk)
# The settings as CMake arguments, the image directory included: the host trees' tests read
# the images from there.
SETTINGS_ARGS = $(foreach setting,$(BUILD_SETTINGS),-D$(setting)=$($(setting))) \
                -DMCU_IMAGE_DIR=$(abspath $(BUILD))/images
CMAKE_ARGS ?=
CMAKE_HOST = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SETTINGS_ARGS) $(CMAKE_ARGS)
CMAKE_ASAN = $(CMAKE_HOST) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMCU_SANITIZE=ON
CMAKE_TARGET = -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel $(SETTINGS_ARGS) $(CMAKE_ARGS) \
               -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-pe.toolchain.cmake

HOST_PACKAGES = cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libfmt-dev nlohmann-json3-dev libcli11-dev binutils clang-format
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

.PHONY: all boot test test-long images qemu qemu-capture fuzz bench figures docs host asan matrix \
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
	@cmake/configure-tree.sh $(BUILD) $(CMAKE_HOST)
	@cmake/forget-missing.sh $(BUILD)

configure-asan: prereqs
	@cmake/configure-tree.sh $(BUILD)/asan $(CMAKE_ASAN)
	@cmake/forget-missing.sh $(BUILD)/asan

configure-target: prereqs
	@cmake/configure-tree.sh $(BUILD)/target $(CMAKE_TARGET)

host: configure
	cmake --build $(BUILD) -j $(JOBS)

# Boot both modules on the built-in default board and print the boot report. Builds only
# what the boot needs: mcufw, the module images it loads and their libraries.
boot: configure
	cmake --build $(BUILD) --target mcufw -j $(JOBS)
	$(BUILD)/bin/mcufw boot

asan: configure-asan
	cmake --build $(BUILD)/asan -j $(JOBS)

# The i386 images, the FFS files and the QEMU flash image in BUILD/images (tree in
# BUILD/target); prints the size table.
images: configure-target
	cmake --build $(BUILD)/target -j $(JOBS)

# The host tree in Debug, Release, RelWithDebInfo and MinSizeRel with g++ and clang, warnings
# as errors (docs/build.md).
matrix: prereqs
	cmake/build-matrix.sh $(BUILD)/matrix $(JOBS) $(SETTINGS_ARGS)

# The flash boot under QEMU by hand: console on standard output, the stand-in's verdict as the
# exit status (docs/qemu-run.md); QEMU_ARGS go to QEMU, e.g. QEMU_ARGS='-d in_asm -D asm.log'.
QEMU_ARGS ?=
qemu: images
	Harness/Qemu/boot-flash.sh $(BUILD)/images/McuQemuFlash.bin $(BUILD)/qemu $(QEMU_ARGS)

# mcufw capture inside Linux on QEMU's q35, the chipset set as the flash boot's stand-in sets it;
# the board file it prints goes to BUILD/qemu/q35-captured.json (docs/capture.md).
qemu-capture: configure
	cmake --build $(BUILD) --target mcufw-capture-static -j $(JOBS)
	Harness/Qemu/capture-linux.sh $(BUILD)/bin/mcufw-capture-static $(BUILD)/qemu/capture \
	    $(BUILD)/qemu/q35-captured.json $(QEMU_ARGS)

# Every test of the host tree, then the same tests built again with ASan and UBSan (the
# fuzzers among them for a few seconds each). The checks that take long run in test-long.
test: images host asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS)

# What CI runs after `make test` (.ci/run): the build-type matrix, every fuzzer for
# FUZZ_SECONDS, and a build with another control value from the Makefile to QEMU's bus.
test-long: prereqs
	$(MAKE) matrix
	$(MAKE) fuzz
	Tests/Build/control-value.sh $(BUILD)/control-value $(JOBS)

bench: host
	cmake --build $(BUILD) --target mcu_bench -j $(JOBS)
	$(BUILD)/bin/mcu_bench

# docs/figures.md: image sizes against their budgets, stack under QEMU, boot cost and the
# formatter's speed against snprintf and {fmt}, all measured on the current build.
figures: images host
	cmake --build $(BUILD) --target mcu_bench -j $(JOBS)
	cmake/figures.sh $(CURDIR) $(abspath $(BUILD))/images $(abspath $(BUILD))

# The output blocks of README.md and docs/ written again from the build (Tests/Docs/doc-examples.sh,
# whose CTest fails while one differs), after a change that moves an address or a figure.
docs: images host
	Tests/Docs/doc-examples.sh $(CURDIR) $(abspath $(BUILD)) $(abspath $(BUILD))/images --update

# Every fuzzer of the sanitizer tree (clang) for FUZZ_SECONDS each, FUZZ_JOBS at once; fails on
# any finding (docs/fuzzing.md). The work corpora and findings stay in BUILD/asan/fuzz/run.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
fuzz: configure-asan
	cmake --build $(BUILD)/asan --target fuzz -j $(JOBS)
	FUZZ_JOBS=$(FUZZ_JOBS) Tests/Fuzz/run-fuzzers.sh $(BUILD)/asan/fuzz/fuzzers.txt $(FUZZ_SECONDS) \
	    $(BUILD)/asan/fuzz/run

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
