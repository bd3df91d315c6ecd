// mcufw capture [--root DIR] [--smbus ADDR,...] [--output FILE]: registered by mcufw and by the
// static capture tool of the QEMU run (CaptureMain.cpp), so both take the same arguments.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}
namespace cli {
class CommandLine;
}

namespace mcufw {

struct CaptureCommandOptions {
  std::string Root = "/";
  std::vector<std::string> Smbus;  // 7-bit addresses; empty: the default list
  std::string Output;              // empty: standard output
};

void AddCaptureCommand(cli::CommandLine &Tool, CLI::App &Parent);
int RunCapture(const CaptureCommandOptions &Options);

}  // namespace mcufw
