// The work directory of a QEMU test suite: removed once every test of the suite passed, kept
// (and named) otherwise, so that the flash files, consoles and traces of a failure can be read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace qemutest {

inline void EndSuiteWorkDir(const std::filesystem::path &Work, const char *What) {
  const auto *Suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  if (Suite != nullptr && Suite->Passed()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Work, Ignored);
  } else {
    std::printf("%s kept in %s\n", What, Work.c_str());
  }
}

}  // namespace qemutest
