// The capture alone, as one static program for a small Linux system (the QEMU capture's
// initramfs), called as mcufw: `mcufw capture [--root DIR] [--smbus ADDR,...] [--output FILE]`.
#include <string>

#include "Tools/Common/CommandLine.h"
#include "Tools/Common/Version.h"
#include "Tools/Mcufw/CaptureCommand.h"

int main(int argc, char **argv) {
  toolfiles::CommandLine Tool("mcufw",
                              "mcufw (capture only): a board file from this Linux "
                              "system's board",
                              std::string("mcufw ") + toolfiles::kToolVersion + " (capture only)");
  mcufw::AddCaptureCommand(Tool, Tool.App());
  return Tool.Run(argc, argv);
}
