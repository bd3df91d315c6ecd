# Entry points. The host build lives in build/, the sanitizer build in build/asan, the i386
# images in build/images. Every target checks its Debian prerequisites first.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
CMAKE_HOST = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
HOST_PACKAGES = cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libfmt-dev nlohmann-json3-dev libcli11-dev binutils clang-format
QEMU_PACKAGES = qemu-system-x86
# Tools the tests run beside the build: sigrok-cli decodes the SMBus waveform files.
TEST_PACKAGES = sigrok-cli

.PHONY: all boot test images fuzz bench host asan prereqs prereqs-all format clean

all: host

prereqs:
	@cmake/prereqs.sh $(HOST_PACKAGES)

prereqs-all:
	@cmake/prereqs.sh $(HOST_PACKAGES) $(QEMU_PACKAGES) $(TEST_PACKAGES)

build/build.ninja:
	cmake -S . -B build $(CMAKE_HOST)

host: prereqs build/build.ninja
	cmake --build build -j $(JOBS)

# Boot both modules on the built-in default board and print the boot report.
boot: host
	build/bin/mcufw boot

build/asan/build.ninja:
	cmake -S . -B build/asan $(CMAKE_HOST) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	      -DMCU_SANITIZE=ON

asan: prereqs build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)

# The i386 images, the FFS files and the QEMU loader in build/images (tree in build/target);
# prints the size table.
images: prereqs
	cmake -S . -B build/target -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel $(CMAKE_ARGS) \
	      -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-pe.toolchain.cmake \
	      -DMCU_IMAGE_OUTPUT_DIR=$(CURDIR)/build/images
	cmake --build build/target -j $(JOBS)

# Every test: the host tree, then the same tests built again with ASan and UBSan.
test: prereqs-all images host asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

bench: host
	cmake --build build --target mcu_bench -j $(JOBS)
	build/bin/mcu_bench

fuzz: prereqs build/asan/build.ninja
	cmake --build build/asan --target fuzz -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
