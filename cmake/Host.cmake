# Host tree: simulated board, host PEI foundation, tools, tests.

option(MCU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(MCU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # With clang the sanitizer tree also builds the fuzzers (Tests/Fuzz): every object carries
  # the coverage instrumentation that guides them, so that libraries are fuzzed by coverage too.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Debug information of every host object, after the build type's own flags: line tables only
# by default, which is what the sanitizers' reports and a backtrace use; variable locations
# (-g) cost a quarter of the compile time of the heaviest files. -g for a debugger session,
# -g0 in the build-type matrix, which only looks for warnings.
set(MCU_DEBUG_INFO -g1 CACHE STRING "Debug information of the host objects: -g1, -g or -g0")
add_compile_options(${MCU_DEBUG_INFO})

# Every test of the sanitizer tree is named asan.NAME, so that one CTest run over both trees
# (make test) tells them apart.
set(MCU_TEST_PREFIX "")
if(MCU_SANITIZE)
  set(MCU_TEST_PREFIX "asan.")
endif()

# Host code (Sim, HostPei, Tools, Tests): warnings as errors.
function(mcu_host_settings target)
  target_compile_options(${target} PRIVATE ${MCU_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/Include)
endfunction()

# A module image for the host: a shared object that the host PEI foundation loads, exporting
# only _ModuleEntryPoint and binding its own symbols to itself, as a separate image would.
function(mcu_host_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
  mcu_firmware_settings(${name})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module-exports.map)
  target_link_libraries(${name} PRIVATE McuHostCpu)
endfunction()

# A GoogleTest executable registered with CTest: mcu_add_test(NAME [COST SECONDS] SOURCE...).
# COST, the seconds a case takes, lets CTest start the long cases first on a tree that has not
# run them yet (later runs use the times CTest recorded), so a run does not end waiting on them.
function(mcu_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COST" "")
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  mcu_host_settings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  # A skipped test shows as skipped in CTest's summary, not as passed. Parameterised tests
  # carry names of their own (NO_PRETTY_VALUES keeps the printed parameter out of the CTest
  # name, where it would hold bytes and addresses that change from build to build).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       TEST_PREFIX "${MCU_TEST_PREFIX}"
                       PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" COST ${arg_COST})
endfunction()
