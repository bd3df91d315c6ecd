# Toolchain for the i386 PE32 images and the QEMU flash image: clang, lld-link and ld.lld.
#
# The system is "Generic" so that CMake adds no platform libraries or start-up files. CMake's
# own compiler checks run with the host's default target; every firmware target then sets its
# own --target (i686-pc-windows-msvc for the PE32 images, i686-elf for the stand-in of the QEMU
# flash image) and is linked by an explicit lld command in cmake/Images.cmake.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(MCU_LLD_LINK lld-link REQUIRED)
find_program(MCU_LD_LLD ld.lld REQUIRED)

# Tells the top-level CMakeLists.txt to build the images instead of the host tree.
set(MCU_TARGET_IMAGES ON)
