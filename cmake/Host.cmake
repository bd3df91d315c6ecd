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

# A GoogleTest executable registered with CTest.
function(mcu_add_test name)
  add_executable(${name} ${ARGN})
  mcu_host_settings(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  # A skipped test shows as skipped in CTest's summary, not as passed. Parameterised tests
  # carry names of their own (NO_PRETTY_VALUES keeps the printed parameter out of the CTest
  # name, where it would hold bytes and addresses that change from build to build).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
