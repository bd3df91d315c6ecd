// The capture alone, as one static program for a small Linux system (the QEMU capture's
// initramfs), called as mcufw: `mcufw capture [--root DIR] [--smbus ADDR,...] [--output FILE]`.
#include <string>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/Version.h"
#include "Tools/Mcufw/Capture/CaptureCommand.h"

int main(int argc, char **argv) {
  cli::CommandLine Tool("mcufw",
                        "mcufw (capture only): a board file from this Linux "
                        "system's board",
                        std::string("mcufw ") + cli::kToolVersion + " (capture only)");
  mcufw::AddCaptureCommand(Tool, Tool.App());
  return Tool.Run(argc, argv);
}
