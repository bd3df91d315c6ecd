// A fixture that runs the built mcufw binary as a user would, in a scratch directory of the
// test's own: exit status, standard output and standard error come back as text.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

class McufwRun : public testing::Test {
 protected:
  void SetUp() override {
    Dir_ = std::filesystem::temp_directory_path() /
           ("mcufw-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Dir_);
  }
  void TearDown() override { std::filesystem::remove_all(Dir_); }

  std::string File(const std::string &Name) const { return (Dir_ / Name).string(); }

  static std::string Slurp(const std::filesystem::path &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

  std::string Write(const std::string &Name, const std::string &Text) const {
    std::ofstream(File(Name), std::ios::binary) << Text;
    return File(Name);
  }

  // Arguments are the tests' own words and paths under the scratch directory, so they need no
  // quoting for the shell.
  ToolRun Mcu(const std::string &Arguments) const { return Run(MCUFW_PATH, Arguments); }

  ToolRun Run(const std::string &Tool, const std::string &Arguments) const {
    std::string Command = Tool + " " + Arguments + " >" + File("out") + " 2>" + File("err");
    int Status = std::system(Command.c_str());
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Slurp(File("out")), Slurp(File("err"))};
  }

  static std::vector<std::string> Lines(const std::string &Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      Out.push_back(Line);
    }
    return Out;
  }

  static size_t LineCount(const std::string &Text) {
    return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
  }

  std::filesystem::path Dir_;
};
