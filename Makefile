# Entry points. The host build lives in build/, the sanitizer build in build/asan, the i386
# images in build/images, the build-type matrix in build/matrix. Every target checks its
# Debian prerequisites first.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
CMAKE_HOST = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
HOST_PACKAGES = cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libfmt-dev nlohmann-json3-dev libcli11-dev binutils clang-format
QEMU_PACKAGES = qemu-system-x86
# Tools the tests run beside the build: sigrok-cli decodes the SMBus waveform files,
# uefitool-cli (UEFIExtract) reads the firmware volume as an independent parser.
TEST_PACKAGES = sigrok-cli uefitool-cli
# Every package any target needs, the test tools included. All of them are installed before
# the first configure of any tree, so no configure can record a tool as missing that a later
# target would install (a tree configured by `make boot` is the tree `make test` runs).
PACKAGES = $(HOST_PACKAGES) $(QEMU_PACKAGES) $(TEST_PACKAGES)

.PHONY: all boot test images qemu fuzz bench figures host asan matrix prereqs configure format clean

all: host

prereqs:
	@cmake/prereqs.sh $(PACKAGES)

build/build.ninja:
	cmake -S . -B build $(CMAKE_HOST)

# A tree configured by hand, or before this Makefile installed everything, may have cached
# something as not found: it is configured again without those entries.
configure: prereqs build/build.ninja
	@cmake/forget-missing.sh build

host: configure
	cmake --build build -j $(JOBS)

# Boot both modules on the built-in default board and print the boot report. Builds only
# what the boot needs: mcufw, the module images it loads and their libraries.
boot: configure
	cmake --build build --target mcufw -j $(JOBS)
	build/bin/mcufw boot

build/asan/build.ninja:
	cmake -S . -B build/asan $(CMAKE_HOST) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      -DMCU_SANITIZE=ON

asan: prereqs build/asan/build.ninja
	@cmake/forget-missing.sh build/asan
	cmake --build build/asan -j $(JOBS)

# The i386 images, the FFS files and the QEMU flash image in build/images (tree in build/target);
# prints the size table.
images: prereqs
	cmake -S . -B build/target -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel $(CMAKE_ARGS) \
	      -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-pe.toolchain.cmake
	cmake --build build/target -j $(JOBS)

# The host tree in Debug, Release, RelWithDebInfo and MinSizeRel with g++ and clang, warnings
# as errors (docs/build.md).
matrix: prereqs
	cmake/build-matrix.sh build/matrix $(JOBS)

# The flash boot under QEMU by hand: console on standard output, the stand-in's verdict as the
# exit status (docs/qemu-run.md); QEMU_ARGS go to QEMU, e.g. QEMU_ARGS='-d in_asm -D asm.log'.
QEMU_ARGS ?=
qemu: prereqs images
	Harness/Qemu/boot-flash.sh build/images/McuQemuFlash.bin build/qemu $(QEMU_ARGS)

# Every test: the host tree, then the same tests built again with ASan and UBSan, then the
# build-type matrix.
test: prereqs images host asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)
	$(MAKE) matrix

bench: host
	cmake --build build --target mcu_bench -j $(JOBS)
	build/bin/mcu_bench

# docs/figures.md: image sizes against their budgets, stack under QEMU, boot cost and the
# formatter's speed against snprintf and {fmt}, all measured on the current build.
figures: images host
	cmake --build build --target mcu_bench -j $(JOBS)
	cmake/figures.sh $(CURDIR) $(CURDIR)/build/images $(CURDIR)/build

# Every fuzzer of the sanitizer tree (clang) for FUZZ_SECONDS each, FUZZ_JOBS at once; fails on
# any finding (docs/fuzzing.md). The work corpora and findings stay in build/asan/fuzz/run.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
fuzz: prereqs build/asan/build.ninja
	cmake --build build/asan --target fuzz -j $(JOBS)
	FUZZ_JOBS=$(FUZZ_JOBS) Tests/Fuzz/run-fuzzers.sh build/asan/fuzz/fuzzers.txt $(FUZZ_SECONDS) \
	    build/asan/fuzz/run

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
